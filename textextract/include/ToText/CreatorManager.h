#pragma once

#include "Base/Singleton.h"
#include "ToText/Creator.h"
#include "ToText/Processor.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace ToText {

// The process-wide registry from file type to creator. Filled on the start-up
// thread (loadPugins, addCreator), then only read. Creators are never deleted.
class CreatorManager : public Base::Singleton<CreatorManager>
{
public:
    CreatorManager();
    ~CreatorManager();

    // Registers the creator under its file type; a later one replaces an
    // earlier one (which is not deleted).
    void addCreator(Creator* creator);
    // A new processor for the type exactly as passed, or empty.
    boost::shared_ptr<Processor> createProcessor(const std::wstring& fileType);
    // Whether the lower-cased extension of the path is registered.
    bool canRead(const std::wstring& path);
    // Text of the path through its creator; empty when none is registered.
    std::wstring text(const std::wstring& path);
    // Loads the plug-in libraries listed in the file (one path a line, UTF-8)
    // and runs their "install".
    void loadPugins(const std::wstring& listFile);

private:
    std::map<std::wstring, Creator*> m_creators;
};

} // namespace ToText

BASE_SINGLETON_DECLARE(ToText::CreatorManager)

// Plug-in libraries export these, unmangled.
#define TOTEXT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

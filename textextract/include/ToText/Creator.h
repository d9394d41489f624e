#pragma once

#include "ToText/Processor.h"

#include <string>

namespace ToText {

// Makes processors for one file type (lower-case extension without the dot).
class Creator
{
public:
    explicit Creator(const std::wstring& fileType);
    Creator(const Creator& other);
    Creator& operator=(const Creator& other);
    virtual ~Creator();

    const std::wstring& getFileType() const;
    // A new processor on the heap; the caller owns it.
    virtual Processor* createProcessor() = 0;

private:
    std::wstring m_fileType;
};

} // namespace ToText

/*
 * Process-wide settings reached through the singleton: a work directory and a theme path set by
 * callers, plus the running executable's folder.
 */
#pragma once

#include "Base/Singleton.h"

#include <mutex>
#include <string>

namespace Base {

class GlobalEnv : public Singleton<GlobalEnv>
{
public:
    GlobalEnv() = default;

    void setWorkDirectory(const std::wstring& dir);
    const std::wstring& getWorkDirectory() const { return m_workDirectory; }
    void setThemePath(const std::wstring& path);
    const std::wstring& getThemePath() const { return m_themePath; }

    // Folder of the running executable (no trailing separator).
    static std::wstring applicationDirectory();

private:
    std::wstring m_workDirectory;
    std::wstring m_themePath;
};

} // namespace Base

// The instance pointer is defined in GlobalEnv.cpp, so every module shares one object.
BASE_SINGLETON_DECLARE(Base::GlobalEnv)

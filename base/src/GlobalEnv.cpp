/*
 * Stores GlobalEnv's settings and finds the executable's folder through the Linux /proc/self/exe
 * link.
 */
#include "Base/GlobalEnv.h"
#include "Base/StringUtil.h"

#include <climits>
#include <unistd.h>

BASE_SINGLETON_DEFINE(Base::GlobalEnv)

namespace Base {

void GlobalEnv::setWorkDirectory(const std::wstring& dir)
{
    m_workDirectory = dir;
}

void GlobalEnv::setThemePath(const std::wstring& path)
{
    m_themePath = path;
}

std::wstring GlobalEnv::applicationDirectory()
{
    char buf[PATH_MAX];
    // readlink does not add a terminator, so the string is built from n. A failure gives ".".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return L".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // A file directly under the root, such as "/app", keeps "/" instead of an empty path.
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    return StringUtil::fromUtf8(path);
}

} // namespace Base

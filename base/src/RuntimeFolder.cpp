/*
 * Returns the runtime folder, taken from TAMSEL_RUNTIME_DIR or /run/user/<euid>, only if it is an
 * absolute directory owned by the effective user with mode exactly 0700; otherwise empty.
 */
#include "Base/RuntimeFolder.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace Base {

bool isPrivateFolder(const std::string& path)
{
    struct stat st {};
    // lstat, so a symbolic link to a directory is rejected.
    if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

std::string privateRuntimeFolder()
{
    std::string folder;
    if (const char* given = std::getenv("TAMSEL_RUNTIME_DIR"))
        folder = given;
    else
        folder = "/run/user/" + std::to_string(::geteuid());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return isPrivateFolder(folder) ? folder : std::string();
}

} // namespace Base

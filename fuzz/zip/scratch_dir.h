#pragma once

// A private scratch folder for one fuzzing process, removed at exit; in
// memory (/dev/shm) where the system has it, so that file work stays cheap.

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace fuzzscratch {

inline char folder[] = "/dev/shm/office-fuzz-XXXXXX";

inline int removeOne(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

inline void removeAll(const std::string& path)
{
    nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

inline void removeFolder()
{
    removeAll(folder);
}

// Path of a name inside the scratch folder.
inline std::string path(const char* name)
{
    static const bool made = [] {
        if (!mkdtemp(folder)) {
            std::strcpy(folder, "/tmp/office-fuzz-XXXXXX");
            if (!mkdtemp(folder))
                std::abort();
        }
        std::atexit(removeFolder);
        return true;
    }();
    (void)made;
    return std::string(folder) + "/" + name;
}

} // namespace fuzzscratch

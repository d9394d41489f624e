#pragma once

#include <string>

namespace Base {

// The user's private runtime folder, the same for every start of this user
// whatever its environment: TAMSEL_RUNTIME_DIR when set (tests give each run
// a folder of its own), else /run/user/<effective uid>. Empty when that
// folder is not private: a directory (not a link) owned by the user with
// mode 0700, where no other user can put or replace a file.
std::string privateRuntimeFolder();

// Whether `path` is such a private folder.
bool isPrivateFolder(const std::string& path);

} // namespace Base

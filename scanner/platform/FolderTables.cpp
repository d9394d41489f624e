// The change feed's folder tables.

#include "FolderTables.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace UsnJournal {

FolderTables::FolderTables(std::string mountPoint)
    : m_mountPoint(std::move(mountPoint))
{
}

// Names are gathered from the node up to the root, then appended root-first. For example, folder b
// in folder a under the root at /mnt/v gives /mnt/v/a/b, and the root alone gives the mount point.
std::string FolderTables::folderPath(const DirNode* node) const
{
    std::vector<const std::string*> names;
    for (; node && node != m_root; node = node->parent)
        names.push_back(&node->name);
    std::string path = m_mountPoint;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += '/' + **it;
    return path;
}

std::string FolderTables::entryPath(const DirNode* node, const std::string& name) const
{
    return folderPath(node) + '/' + name;
}

// Found names are appended to `out`, which is not cleared first.
bool FolderTables::list(const std::string& path, std::vector<Listed>& out)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    while (dirent* d = ::readdir(dir)) {
        Listed listed;
        listed.name = d->d_name;
        if (listed.name == "." || listed.name == "..")
            continue;
        listed.dir = d->d_type == DT_DIR;
        listed.ino = d->d_ino;
        // When the file system leaves the type unknown, the entry is looked at without following
        // links; an entry gone meanwhile is skipped.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            listed.dir = S_ISDIR(st.st_mode);
            listed.ino = st.st_ino;
        }
        out.push_back(std::move(listed));
    }
    ::closedir(dir);
    return true;
}

DirNode* FolderTables::byIno(uint64_t ino) const
{
    auto it = m_byIno.find(ino);
    return it == m_byIno.end() ? nullptr : it->second;
}

DirNode* FolderTables::byWd(int wd) const
{
    auto it = m_byWd.find(wd);
    return it == m_byWd.end() ? nullptr : it->second.get();
}

// The order follows the watch table, which is unordered.
std::vector<DirNode*> FolderTables::all() const
{
    std::vector<DirNode*> nodes;
    nodes.reserve(m_byWd.size());
    for (const auto& [wd, node] : m_byWd)
        nodes.push_back(node.get());
    return nodes;
}

DirNode* FolderTables::add(int wd, DirNode* parent, const std::string& name, uint64_t ino, uint16_t seq)
{
    auto node = std::make_unique<DirNode>();
    node->wd = wd;
    node->parent = parent;
    node->name = name;
    node->ino = ino;
    node->seq = seq;
    // A folder watched again after the volume came back starts from the entries it had, and its
    // kept table is used up.
    auto previous = m_previous.find(ino);
    if (previous != m_previous.end()) {
        node->entries = std::move(previous->second);
        m_previous.erase(previous);
    }
    DirNode* raw = node.get();
    // The node added without a parent becomes the root.
    if (!parent)
        m_root = raw;
    // `m_byWd` owns the node; `m_byIno` only points at it.
    m_byIno[ino] = raw;
    m_byWd[wd] = std::move(node);
    // The count is stored atomically so that `count` reads it without the tables.
    counted();
    return raw;
}

void FolderTables::forget(uint64_t ino, int inotify)
{
    auto found = m_byIno.find(ino);
    // An unknown inode is ignored, and the root is never forgotten.
    if (found == m_byIno.end() || found->second == m_root)
        return;
    DirNode* node = found->second;
    // Subfolders go first, depth-first; a folder entry without a watch stops at the lookup above.
    for (auto& [name, entry] : node->entries) {
        if (entry.dir)
            forget(entry.ino, inotify);
    }
    // The watch is copied here because erasing from `m_byWd` destroys the node.
    const int wd = node->wd;
    ::inotify_rm_watch(inotify, wd);
    m_byIno.erase(found);
    m_byWd.erase(wd);
    counted();
}

// Unlike `forget`, this neither removes a watch, since the kernel already dropped it, nor touches
// the folders below.
void FolderTables::dropWatch(int wd)
{
    auto found = m_byWd.find(wd);
    if (found == m_byWd.end())
        return;
    m_byIno.erase(found->second->ino);
    m_byWd.erase(found);
    counted();
}

void FolderTables::keepForLater()
{
    // Each folder's entries move under its inode, and clearing the watch table then destroys the
    // nodes themselves.
    for (auto& [wd, node] : m_byWd)
        m_previous[node->ino] = std::move(node->entries);
    m_byWd.clear();
    m_byIno.clear();
    m_root = nullptr;
    counted();
}

} // namespace UsnJournal

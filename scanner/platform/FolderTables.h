#pragma once

// The change feed's mirror of the watched folders: each folder's entries by
// name, the folders by watch and by inode, listing a folder, forgetting one
// with everything below it, and the tables kept while the volume is away.

#include "EntryRecords.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace UsnJournal {

using Folder = std::unordered_map<std::string, Entry>;

struct DirNode
{
    int wd = -1;
    DirNode* parent = nullptr;
    std::string name;
    uint64_t ino = 0;
    uint16_t seq = 0;
    Folder entries;
};

// A name in a folder as a listing found it.
struct Listed
{
    std::string name;
    uint64_t ino = 0;
    bool dir = false;
};

class FolderTables
{
public:
    explicit FolderTables(std::string mountPoint);

    const std::string& mountPoint() const { return m_mountPoint; }
    DirNode* root() const { return m_root; }
    // Folders watched now.
    size_t count() const { return m_count.load(); }

    std::string folderPath(const DirNode* node) const;
    std::string entryPath(const DirNode* node, const std::string& name) const;
    static uint64_t reference(const DirNode* node) { return fileReference(node->ino, node->seq); }

    // The names in a folder now; false when it cannot be read.
    static bool list(const std::string& path, std::vector<Listed>& out);
    bool list(const DirNode* node, std::vector<Listed>& out) const { return list(folderPath(node), out); }

    DirNode* byIno(uint64_t ino) const;
    DirNode* byWd(int wd) const;
    bool watches(uint64_t ino) const { return m_byIno.count(ino) > 0; }
    bool hasWatch(int wd) const { return m_byWd.count(wd) > 0; }
    std::vector<DirNode*> all() const;

    // A folder watched through `wd`, with the table it had before the volume
    // went away, if any. The root has no parent.
    DirNode* add(int wd, DirNode* parent, const std::string& name, uint64_t ino, uint16_t seq);
    // Drops a folder and everything below it, with their watches on
    // `inotify`; never the root.
    void forget(uint64_t ino, int inotify);
    // A watch the kernel dropped.
    void dropWatch(int wd);
    // The volume went away: every table is kept, by folder inode, for the
    // next add of that folder.
    void keepForLater();
    void dropKept() { m_previous.clear(); }

private:
    void counted() { m_count.store(m_byWd.size()); }

    const std::string m_mountPoint;
    DirNode* m_root = nullptr;
    std::unordered_map<int, std::unique_ptr<DirNode>> m_byWd;
    std::unordered_map<uint64_t, DirNode*> m_byIno;
    // Folder tables by folder inode, kept while the volume is away.
    std::unordered_map<uint64_t, Folder> m_previous;
    std::atomic<size_t> m_count{0};
};

} // namespace UsnJournal

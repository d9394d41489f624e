// The change feed of a mount point (inotify) and the journals by mount point.

#include "UsnJournalLinux.h"

#include "NtfsLayout.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using NtfsLayout::le32;

namespace UsnJournal {

namespace {

constexpr uint32_t ReasonHardLinkChange = 0x00010000;

uint64_t fileReference(uint64_t record, uint16_t sequence)
{
    return (static_cast<uint64_t>(sequence) << 48) | (record & NtfsLayout::RecordNumberMask);
}

std::u16string utf16(const std::string& utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// Whether a file system other than its parent's is mounted at the folder.
bool isMountPoint(const std::string& path)
{
    struct stat self;
    struct stat parent;
    return ::stat(path.c_str(), &self) == 0 && ::stat((path + "/..").c_str(), &parent) == 0
        && (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

std::string trimmedMountPoint(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

// --- the change feed of a mount point ------------------------------------

class ChangeFeed
{
public:
    ChangeFeed(std::string mountPoint, std::shared_ptr<Journal> journal, SequenceReaderFactory sequences,
               MountCheck mounted)
        : m_mountPoint(std::move(mountPoint))
        , m_journal(std::move(journal))
        , m_sequences(std::move(sequences))
        , m_mounted(std::move(mounted))
    {
    }

    ~ChangeFeed()
    {
        if (m_thread.joinable()) {
            m_stop.store(true);
            wake();
            m_thread.join();
        }
        if (m_inotify >= 0)
            ::close(m_inotify);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        if (m_mountInfo >= 0)
            ::close(m_mountInfo);
    }

    // Watches every folder of the mount point and starts the thread; records
    // begin with the changes after this returns. 0 or a Windows error number.
    uint32_t start()
    {
        struct stat st;
        if (::stat(m_mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return ErrorNotSupported;
        if (m_mounted && !m_mounted())
            return ErrorNotReady;
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wakeFd < 0 || !arm(false))
            return ErrorNotSupported;
        // Readable for changes of the mount table (POLLPRI), without a busy wait.
        m_mountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        m_thread = std::thread([this] { run(); });
        return 0;
    }

    bool feeding() const { return m_feeding.load(); }
    size_t watchedFolders() const { return m_watched.load(); }
    int restarts() const { return m_restarts.load(); }
    int64_t breakUsn() const { return m_breakUsn.load(); }
    int resyncs() const { return m_resyncs.load(); }

    bool settle(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_settleMutex);
        const uint64_t ticket = ++m_settleAsked;
        wake();
        return m_settleDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_settleAnswered >= ticket; });
    }

private:
    static constexpr uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE
        | IN_CLOSE_NOWRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
    // How long a rename's first half is held for its second once the queue
    // was read empty. The kernel queues both halves within the one rename
    // call, so a second half that is not there after that is all but never
    // coming (the file left the watched tree, or went into a folder not yet
    // watched, which its first listing tells); the wait covers this thread
    // reading between the two, and a move off the volume is told as a
    // deletion a third of a second later.
    static constexpr int MoveHoldMs = 300;
    // How long a first half told as a deletion is remembered, for a listing
    // that finds the file under its new name.
    static constexpr int ExpiredKeepMs = 2000;
    static constexpr size_t ExpiredKept = 4096;

    struct Entry
    {
        uint64_t ino = 0;
        uint16_t seq = 0;
        bool dir = false;
        uint32_t attributes = 0;
        bool attributesRead = false;
        int64_t size = -1;    // unknown
        uint32_t pending = 0; // reasons since the last close
    };

    struct DirNode
    {
        int wd = -1;
        DirNode* parent = nullptr;
        std::string name;
        uint64_t ino = 0;
        uint16_t seq = 0;
        std::unordered_map<std::string, Entry> entries;
    };

    using Folder = std::unordered_map<std::string, Entry>;

    using Clock = std::chrono::steady_clock;

    // A rename's first half: told as the old name, held for its second.
    struct PendingMove
    {
        uint64_t fromIno = 0;  // the folder it left
        uint64_t fromRef = 0;  // that folder's reference
        std::string name;
        Entry entry;
        Clock::time_point deadline;
    };

    // A first half whose second never came, told as a deletion.
    struct ExpiredMove
    {
        PendingMove move;
        Clock::time_point told;
    };

    // A name a new folder's listing found, told as a creation once the
    // events queued meanwhile were read (one of them may be its rename).
    struct Tentative
    {
        uint64_t folderIno = 0;
        std::string name;
        uint64_t ino = 0;
    };

    static std::string nameKey(uint64_t folderIno, const std::string& name)
    {
        return std::to_string(folderIno) + '/' + name;
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }

    std::string folderPath(const DirNode* node) const
    {
        std::vector<const std::string*> names;
        for (; node && node != m_root; node = node->parent)
            names.push_back(&node->name);
        std::string path = m_mountPoint;
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            path += '/' + **it;
        return path;
    }

    std::string entryPath(const DirNode* node, const std::string& name) const
    {
        return folderPath(node) + '/' + name;
    }

    // The attribute bits the driver reports, or the usual ones.
    static uint32_t readAttributes(const std::string& path, bool dir)
    {
        uint8_t value[4];
        uint32_t attributes = dir ? AttributeDirectory : AttributeArchive;
        if (::lgetxattr(path.c_str(), "system.ntfs_attrib", value, sizeof value) == sizeof value)
            attributes = le32(value);
        if (dir)
            attributes |= AttributeDirectory;
        return attributes;
    }

    void setAttributes(const DirNode* node, const std::string& name, Entry& entry)
    {
        entry.attributes = readAttributes(entryPath(node, name), entry.dir);
        entry.attributesRead = true;
    }

    bool sequenceOf(uint64_t ino, uint16_t& seq)
    {
        if (!m_sequences || ino == 0)
            return false;
        bool inUse = false;
        bool read = m_reader && m_reader(ino, seq, inUse);
        if (!read || !inUse) {
            // The reader may predate the record: read the volume afresh once.
            m_reader = m_sequences();
            read = m_reader && m_reader(ino, seq, inUse);
        }
        if (!read)
            return false;
        // A freed record already carries the number of its next use.
        if (!inUse && seq > 1)
            --seq;
        return true;
    }

    void readSequences(std::vector<std::pair<uint64_t, uint16_t*>>& wanted)
    {
        std::sort(wanted.begin(), wanted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [ino, seq] : wanted)
            sequenceOf(ino, *seq);
        m_reader = nullptr;
    }

    uint64_t folderReference(const DirNode* node) const { return fileReference(node->ino, node->seq); }

    void addRecord(const DirNode* parent, const std::string& name, const Entry& entry, uint32_t reason)
    {
        addRecord(folderReference(parent), name, entry, reason);
    }

    void addRecord(uint64_t parentRef, const std::string& name, const Entry& entry, uint32_t reason)
    {
        UsnRecord::Entry record;
        record.fileReference = fileReference(entry.ino, entry.seq);
        record.parentFileReference = parentRef;
        record.timeStamp = fileTimeNow();
        record.reason = reason;
        record.fileAttributes = entry.attributes | (entry.dir ? AttributeDirectory : 0);
        record.fileName = utf16(name);
        m_journal->append(std::move(record));
    }

    struct Listed
    {
        std::string name;
        uint64_t ino = 0;
        bool dir = false;
    };

    // The names in a folder now; false when it cannot be read.
    bool listFolder(const DirNode* node, std::vector<Listed>& out) const
    {
        DIR* dir = ::opendir(folderPath(node).c_str());
        if (!dir)
            return false;
        while (dirent* d = ::readdir(dir)) {
            Listed listed;
            listed.name = d->d_name;
            if (listed.name == "." || listed.name == "..")
                continue;
            listed.dir = d->d_type == DT_DIR;
            listed.ino = d->d_ino;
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

    // Tells an entry made before its folder was watched: what it became is
    // all there is to tell.
    void tellNew(const DirNode* node, const std::string& name, Entry& kept)
    {
        sequenceOf(kept.ino, kept.seq);
        setAttributes(node, name, kept);
        uint32_t reasons = ReasonFileCreate;
        addRecord(node, name, kept, reasons);
        struct stat st;
        if (!kept.dir && ::lstat(entryPath(node, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            kept.size = st.st_size;
            if (st.st_size > 0) {
                reasons |= ReasonDataExtend;
                addRecord(node, name, kept, reasons);
            }
        }
        addRecord(node, name, kept, reasons | ReasonClose);
    }

    // Reads a folder and brings its table in line: new names are added (with
    // creation records when `report`), vanished names are removed (with
    // deletion records when `report`); new subfolders are watched and read.
    // While events are handled, a new name that is a file whose rename's
    // first half was told is told as that rename, and the others wait as
    // tentative creations until the events queued meanwhile were read.
    void syncFolder(DirNode* node, bool report, std::vector<std::pair<uint64_t, uint16_t*>>* deferred = nullptr)
    {
        std::vector<Listed> listed;
        if (!listFolder(node, listed))
            return;
        std::unordered_set<std::string> seen;
        std::vector<std::string> folders;
        for (const Listed& l : listed) {
            seen.insert(l.name);
            auto it = node->entries.find(l.name);
            if (it != node->entries.end() && it->second.ino == l.ino) {
                // Known from before the volume went away: watched again.
                if (l.dir && !m_byIno.count(l.ino))
                    folders.push_back(l.name);
                continue;
            }
            if (it != node->entries.end()) {
                if (report)
                    addRecord(node, l.name, it->second, it->second.pending | ReasonFileDelete | ReasonClose);
                node->entries.erase(it);
            }
            if (report && m_live && arrivedByRename(node, l.name, l.ino))
                continue;
            Entry& kept = node->entries[l.name];
            kept = Entry();
            kept.ino = l.ino;
            kept.dir = l.dir;
            if (report && m_live) {
                sequenceOf(l.ino, kept.seq); // a folder's watch takes it now
                const std::string key = nameKey(node->ino, l.name);
                m_tentative[key] = Tentative{node->ino, l.name, l.ino};
                m_tentativeOrder.push_back(key);
            } else if (report) {
                tellNew(node, l.name, kept);
            } else {
                kept.attributes = l.dir ? AttributeDirectory : AttributeArchive;
                if (deferred)
                    deferred->emplace_back(l.ino, &kept.seq);
            }
            if (l.dir)
                folders.push_back(l.name);
        }

        if (report) {
            for (auto it = node->entries.begin(); it != node->entries.end();) {
                if (seen.count(it->first)) {
                    ++it;
                    continue;
                }
                addRecord(node, it->first, it->second, it->second.pending | ReasonFileDelete | ReasonClose);
                if (it->second.dir)
                    forgetFolder(it->second.ino);
                it = node->entries.erase(it);
            }
        }
        for (const std::string& name : folders) {
            const Entry& entry = node->entries[name];
            watchFolder(node, name, entry, report, deferred);
        }
    }

    void watchFolder(DirNode* parent, const std::string& name, const Entry& entry, bool report,
                     std::vector<std::pair<uint64_t, uint16_t*>>* deferred)
    {
        if (m_byIno.count(entry.ino))
            return;
        const std::string path = entryPath(parent, name);
        const int wd = ::inotify_add_watch(m_inotify, path.c_str(), WatchMask);
        if (wd < 0 || m_byWd.count(wd))
            return;
        auto node = std::make_unique<DirNode>();
        node->wd = wd;
        node->parent = parent;
        node->name = name;
        node->ino = entry.ino;
        node->seq = entry.seq;
        takePrevious(*node);
        DirNode* raw = node.get();
        if (deferred)
            deferred->emplace_back(raw->ino, &raw->seq);
        m_byIno[raw->ino] = raw;
        m_byWd[wd] = std::move(node);
        m_watched.store(m_byWd.size());
        if (report && m_live)
            m_toList.push_back(raw->ino); // read once the events queued before are
        else
            syncFolder(raw, report, deferred);
    }

    // The table a folder had before the volume went away, if any.
    void takePrevious(DirNode& node)
    {
        auto it = m_previous.find(node.ino);
        if (it == m_previous.end())
            return;
        node.entries = std::move(it->second);
        m_previous.erase(it);
    }

    // Watches the mount point's folders on a new inotify instance. The first
    // time the tree as it is gives no records; after the volume was away, what
    // differs from the tables kept from before is told. False when the volume
    // is not there.
    bool arm(bool again)
    {
        // Asked before and after the look at the mount point: a volume
        // mounted in between would leave the folder it covers watched.
        const auto mountedNow = [this] { return m_mounted ? m_mounted() : isMountPoint(m_mountPoint); };
        if (again && !mountedNow())
            return false;
        struct stat st;
        if (::stat(m_mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        if (again && !mountedNow())
            return false;
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return false;
        const int wd = ::inotify_add_watch(fd, m_mountPoint.c_str(), WatchMask);
        if (wd < 0) {
            ::close(fd);
            return false;
        }
        m_inotify = fd;
        m_rootDev = st.st_dev;
        m_rootIno = st.st_ino;
        m_unmounted = false;
        auto root = std::make_unique<DirNode>();
        root->wd = wd;
        root->ino = st.st_ino;
        takePrevious(*root);
        m_root = root.get();
        m_byIno[root->ino] = root.get();
        m_byWd[wd] = std::move(root);
        m_watched.store(m_byWd.size());
        if (again) {
            sequenceOf(m_root->ino, m_root->seq);
            syncFolder(m_root, true);
            m_reader = nullptr;
            // Folders gone meanwhile were told by their parents.
            m_previous.clear();
            m_restarts.fetch_add(1);
        } else {
            // Sequence numbers are read in record order, so the table is
            // read front to back once.
            std::vector<std::pair<uint64_t, uint16_t*>> pendingSequences;
            pendingSequences.emplace_back(m_root->ino, &m_root->seq);
            syncFolder(m_root, false, &pendingSequences);
            readSequences(pendingSequences);
        }
        m_feeding.store(true);
        return true;
    }

    // The volume left its mount point: the watches go with their inotify
    // instance, the folders' tables stay for the next arm.
    void disarm()
    {
        expireMoves(true);
        tellTentatives();
        m_toList.clear();
        m_expired.clear();
        m_toldGone.clear();
        m_breakUsn.store(m_journal->nextUsn());
        for (auto& [wd, node] : m_byWd)
            m_previous[node->ino] = std::move(node->entries);
        m_byWd.clear();
        m_byIno.clear();
        m_root = nullptr;
        m_watched.store(0);
        if (m_inotify >= 0)
            ::close(m_inotify);
        m_inotify = -1;
        m_reader = nullptr;
        // Said last: a feed that is not feeding holds no watch.
        m_feeding.store(false);
    }

    // Whether the mount point still shows the root that is watched.
    bool stillMounted() const
    {
        struct stat st;
        if (::stat(m_mountPoint.c_str(), &st) != 0 || st.st_dev != m_rootDev || st.st_ino != m_rootIno)
            return false;
        return !m_mounted || m_mounted();
    }

    // Drops a folder and everything below it from the tables.
    void forgetFolder(uint64_t ino)
    {
        auto found = m_byIno.find(ino);
        if (found == m_byIno.end() || found->second == m_root)
            return;
        DirNode* node = found->second;
        for (auto& [name, entry] : node->entries) {
            if (entry.dir)
                forgetFolder(entry.ino);
        }
        const int wd = node->wd;
        ::inotify_rm_watch(m_inotify, wd);
        m_byIno.erase(found);
        m_byWd.erase(wd);
        m_watched.store(m_byWd.size());
    }

    // The entry of a name, looked up afresh when the table does not know it.
    Entry* entryFor(DirNode* node, const std::string& name, bool isDir)
    {
        auto it = node->entries.find(name);
        if (it != node->entries.end())
            return &it->second;
        struct stat st;
        const std::string path = entryPath(node, name);
        if (::lstat(path.c_str(), &st) != 0)
            return nullptr;
        Entry entry;
        entry.ino = st.st_ino;
        entry.dir = S_ISDIR(st.st_mode) || isDir;
        entry.size = S_ISREG(st.st_mode) ? st.st_size : -1;
        sequenceOf(entry.ino, entry.seq);
        entry.attributes = readAttributes(path, entry.dir);
        entry.attributesRead = true;
        return &(node->entries[name] = entry);
    }

    void addReason(DirNode* node, const std::string& name, Entry& entry, uint32_t bit)
    {
        if (entry.pending & bit)
            return;
        if (!entry.attributesRead)
            setAttributes(node, name, entry);
        entry.pending |= bit;
        addRecord(node, name, entry, entry.pending);
    }

    void onCreate(DirNode* node, const std::string& name, bool isDir)
    {
        const std::string path = entryPath(node, name);
        struct stat st;
        Entry entry;
        entry.dir = isDir;
        bool link = false;
        bool special = false;
        if (::lstat(path.c_str(), &st) == 0) {
            entry.ino = st.st_ino;
            entry.dir = S_ISDIR(st.st_mode);
            link = S_ISREG(st.st_mode) && st.st_nlink > 1;
            // A new file starts empty; a new name of an old one keeps its size.
            entry.size = S_ISREG(st.st_mode) ? (link ? st.st_size : 0) : -1;
            special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        }
        auto it = node->entries.find(name);
        if (it != node->entries.end()) {
            if (entry.ino != 0 && it->second.ino == entry.ino)
                return; // already reported when its folder was read
            addRecord(node, name, it->second, it->second.pending | ReasonFileDelete | ReasonClose);
            if (it->second.dir)
                forgetFolder(it->second.ino);
            node->entries.erase(it);
        }
        sequenceOf(entry.ino, entry.seq);
        entry.attributes = readAttributes(path, entry.dir);
        entry.attributesRead = true;
        Entry& kept = node->entries[name] = entry;
        if (link) {
            // A new name of an existing file.
            addRecord(node, name, kept, ReasonHardLinkChange);
            addRecord(node, name, kept, ReasonHardLinkChange | ReasonClose);
            return;
        }
        kept.pending = ReasonFileCreate;
        addRecord(node, name, kept, kept.pending);
        if (kept.dir || special) {
            // No handle stays open: the creation closes at once.
            addRecord(node, name, kept, kept.pending | ReasonClose);
            kept.pending = 0;
        }
        if (kept.dir) {
            const Entry copy = kept;
            watchFolder(node, name, copy, true, nullptr);
        }
    }

    void onModify(DirNode* node, const std::string& name)
    {
        Entry* entry = entryFor(node, name, false);
        if (!entry || entry->dir)
            return;
        struct stat st;
        uint32_t bit = ReasonDataOverwrite;
        if (::lstat(entryPath(node, name).c_str(), &st) == 0) {
            if (entry->size >= 0 && st.st_size > entry->size)
                bit = ReasonDataExtend;
            else if (entry->size >= 0 && st.st_size < entry->size)
                bit = ReasonDataTruncation;
            entry->size = st.st_size;
        }
        addReason(node, name, *entry, bit);
    }

    void onAttrib(DirNode* node, const std::string& name, bool isDir)
    {
        Entry* entry = entryFor(node, name, isDir);
        if (!entry)
            return;
        setAttributes(node, name, *entry);
        if (entry->pending) {
            addReason(node, name, *entry, ReasonBasicInfoChange);
            return;
        }
        // Changed by name, without an open handle.
        addRecord(node, name, *entry, ReasonBasicInfoChange);
        addRecord(node, name, *entry, ReasonBasicInfoChange | ReasonClose);
    }

    void onClose(DirNode* node, const std::string& name)
    {
        auto it = node->entries.find(name);
        if (it == node->entries.end() || !it->second.pending)
            return;
        addRecord(node, name, it->second, it->second.pending | ReasonClose);
        it->second.pending = 0;
    }

    void onDelete(DirNode* node, const std::string& name, bool isDir)
    {
        Entry entry;
        entry.dir = isDir;
        entry.attributes = isDir ? AttributeDirectory : AttributeArchive;
        auto it = node->entries.find(name);
        if (it != node->entries.end()) {
            entry = it->second;
            node->entries.erase(it);
        } else if (forgetTold(node->ino, name)) {
            return; // a resync told it already
        }
        addRecord(node, name, entry, entry.pending | ReasonFileDelete | ReasonClose);
        if (entry.dir)
            forgetFolder(entry.ino);
    }

    void onMovedFrom(DirNode* node, const std::string& name, uint32_t cookie, bool isDir)
    {
        auto it = node->entries.find(name);
        if (it == node->entries.end() && forgetTold(node->ino, name))
            return; // a resync told it already
        PendingMove move;
        move.fromIno = node->ino;
        move.fromRef = folderReference(node);
        move.name = name;
        move.entry.dir = isDir;
        move.entry.attributes = isDir ? AttributeDirectory : AttributeArchive;
        if (it != node->entries.end()) {
            move.entry = it->second;
            node->entries.erase(it);
        }
        addRecord(node, name, move.entry, move.entry.pending | ReasonRenameOldName);
        move.deadline = Clock::now() + std::chrono::milliseconds(MoveHoldMs);
        auto clash = m_moves.find(cookie);
        if (clash != m_moves.end()) {
            PendingMove old = std::move(clash->second);
            m_moves.erase(clash);
            expireMove(std::move(old));
        }
        m_moves.emplace(cookie, std::move(move));
    }

    void onMovedTo(DirNode* node, const std::string& name, uint32_t cookie, bool isDir)
    {
        auto held = m_moves.find(cookie);
        if (held == m_moves.end()) {
            onCreate(node, name, isDir);
            return;
        }
        const Entry entry = held->second.entry;
        m_moves.erase(held);
        completeMove(node, name, entry, false);
    }

    // A rename's second half: the entry under its new name. A folder that
    // was forgotten is watched again, read silently when `quietFolder`.
    void completeMove(DirNode* node, const std::string& name, Entry entry, bool quietFolder)
    {
        auto it = node->entries.find(name);
        if (it != node->entries.end()) {
            // The new name replaced another entry.
            if (it->second.ino != entry.ino) {
                addRecord(node, name, it->second, it->second.pending | ReasonFileDelete | ReasonClose);
                if (it->second.dir)
                    forgetFolder(it->second.ino);
            }
            node->entries.erase(it);
        }
        if (entry.ino == 0) {
            // Gone before its creation was handled: the new name tells who it is.
            struct stat st;
            if (::lstat(entryPath(node, name).c_str(), &st) == 0) {
                entry.ino = st.st_ino;
                entry.dir = S_ISDIR(st.st_mode);
                sequenceOf(entry.ino, entry.seq);
            }
        }
        entry.pending = ReasonRenameNewName;
        Entry& kept = node->entries[name] = entry;
        addRecord(node, name, kept, kept.pending);
        addRecord(node, name, kept, kept.pending | ReasonClose);
        kept.pending = 0;
        if (!kept.dir)
            return;
        auto found = m_byIno.find(kept.ino);
        if (found != m_byIno.end()) {
            found->second->parent = node;
            found->second->name = name;
            return;
        }
        const Entry copy = kept;
        if (!quietFolder) {
            watchFolder(node, name, copy, true, nullptr);
            return;
        }
        std::vector<std::pair<uint64_t, uint16_t*>> sequences;
        watchFolder(node, name, copy, false, &sequences);
        readSequences(sequences);
    }

    // A name a listing found that is a file whose rename's first half was
    // told, still held or told as a deletion moments ago: told as that
    // rename (old name again after a deletion, then the new name).
    bool arrivedByRename(DirNode* node, const std::string& name, uint64_t ino)
    {
        if (ino == 0)
            return false;
        for (auto it = m_moves.begin(); it != m_moves.end(); ++it) {
            if (it->second.entry.ino != ino)
                continue;
            const Entry entry = it->second.entry;
            m_moves.erase(it);
            completeMove(node, name, entry, false);
            return true;
        }
        PendingMove move;
        if (!takeExpired(ino, move))
            return false;
        addRecord(move.fromRef, move.name, move.entry, ReasonRenameOldName);
        completeMove(node, name, move.entry, true);
        return true;
    }

    bool takeExpired(uint64_t ino, PendingMove& move)
    {
        for (auto it = m_expired.rbegin(); it != m_expired.rend(); ++it) {
            if (it->move.entry.ino != ino)
                continue;
            move = std::move(it->move);
            m_expired.erase(std::next(it).base());
            return true;
        }
        return false;
    }

    // A first half whose second never came: the entry left the watched tree.
    void expireMove(PendingMove move)
    {
        addRecord(move.fromRef, move.name, move.entry, ReasonFileDelete | ReasonClose);
        if (move.entry.dir)
            forgetFolder(move.entry.ino);
        const auto now = Clock::now();
        while (!m_expired.empty()
               && (m_expired.size() >= ExpiredKept
                   || now - m_expired.front().told > std::chrono::milliseconds(ExpiredKeepMs)))
            m_expired.pop_front();
        if (move.entry.ino != 0)
            m_expired.push_back({std::move(move), now});
    }

    // Tells the first halves held past their time (all of them with `all`)
    // as deletions, oldest first. Called once the queue was read empty.
    void expireMoves(bool all)
    {
        const auto now = Clock::now();
        std::vector<std::pair<Clock::time_point, uint32_t>> due;
        for (const auto& [cookie, move] : m_moves) {
            if (all || move.deadline <= now)
                due.emplace_back(move.deadline, cookie);
        }
        std::sort(due.begin(), due.end());
        for (const auto& [deadline, cookie] : due) {
            auto it = m_moves.find(cookie);
            PendingMove move = std::move(it->second);
            m_moves.erase(it);
            expireMove(std::move(move));
        }
    }

    // Milliseconds until the first held half is due, -1 when none is held.
    int holdWaitMs() const
    {
        if (m_moves.empty())
            return -1;
        auto first = Clock::time_point::max();
        for (const auto& [cookie, move] : m_moves)
            first = std::min(first, move.deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
        return int(std::max<decltype(left)>(left, 0));
    }

    void markTold(uint64_t folderIno, const std::string& name) { m_toldGone.insert(nameKey(folderIno, name)); }

    bool forgetTold(uint64_t folderIno, const std::string& name)
    {
        return !m_toldGone.empty() && m_toldGone.erase(nameKey(folderIno, name)) > 0;
    }

    // Tells a tentative creation when its entry is still there.
    void tellTentative(const Tentative& tentative)
    {
        auto folder = m_byIno.find(tentative.folderIno);
        if (folder == m_byIno.end())
            return;
        auto it = folder->second->entries.find(tentative.name);
        if (it != folder->second->entries.end() && it->second.ino == tentative.ino)
            tellNew(folder->second, tentative.name, it->second);
    }

    void tellTentatives()
    {
        std::vector<std::string> order;
        order.swap(m_tentativeOrder);
        for (const std::string& key : order) {
            auto it = m_tentative.find(key);
            if (it == m_tentative.end())
                continue;
            const Tentative tentative = it->second;
            m_tentative.erase(it);
            tellTentative(tentative);
        }
        m_tentative.clear();
    }

    void listNewFolders()
    {
        std::vector<uint64_t> folders;
        folders.swap(m_toList);
        for (uint64_t ino : folders) {
            auto it = m_byIno.find(ino);
            if (it != m_byIno.end())
                syncFolder(it->second, true);
        }
    }

    // Events were lost: every folder is read again, and what differs from
    // the tables is told. A name gone and a new name of the same file are
    // told as its rename (so are first halves held); gone names as
    // deletions, before the renames (a new name may take a gone one's
    // place); new names as creations.
    void resync()
    {
        struct Gone
        {
            uint64_t folderIno;
            uint64_t folderRef;
            std::string name;
            Entry entry;
            bool oldTold;
        };
        struct Found
        {
            uint64_t folderIno;
            Listed listed;
        };
        m_resyncs.fetch_add(1);
        std::vector<Gone> gone;
        std::vector<Found> found;
        std::vector<DirNode*> nodes;
        for (const auto& [wd, node] : m_byWd)
            nodes.push_back(node.get());
        for (DirNode* node : nodes) {
            std::vector<Listed> listed;
            if (!listFolder(node, listed))
                continue; // gone: its parent tells
            std::unordered_map<std::string, uint64_t> now;
            for (const Listed& l : listed)
                now.emplace(l.name, l.ino);
            for (const auto& [name, entry] : node->entries) {
                auto it = now.find(name);
                if (it == now.end() || it->second != entry.ino)
                    gone.push_back({node->ino, folderReference(node), name, entry, false});
            }
            for (Listed& l : listed) {
                auto it = node->entries.find(l.name);
                if (it == node->entries.end() || it->second.ino != l.ino)
                    found.push_back({node->ino, std::move(l)});
            }
        }
        for (auto& [cookie, move] : m_moves)
            gone.push_back({move.fromIno, move.fromRef, move.name, move.entry, true});
        m_moves.clear();

        std::unordered_map<uint64_t, size_t> goneByIno;
        for (size_t i = 0; i < gone.size(); ++i) {
            if (!gone[i].oldTold) {
                auto folder = m_byIno.find(gone[i].folderIno);
                if (folder != m_byIno.end())
                    folder->second->entries.erase(gone[i].name);
            }
            if (gone[i].entry.ino != 0)
                goneByIno[gone[i].entry.ino] = i;
        }
        std::vector<bool> paired(gone.size(), false);
        std::vector<std::pair<size_t, const Found*>> renames;
        std::vector<const Found*> made;
        for (const Found& f : found) {
            auto it = goneByIno.find(f.listed.ino);
            if (it != goneByIno.end() && !paired[it->second]) {
                paired[it->second] = true;
                renames.emplace_back(it->second, &f);
            } else {
                made.push_back(&f);
            }
        }
        for (size_t i = 0; i < gone.size(); ++i) {
            if (paired[i])
                continue;
            const Gone& g = gone[i];
            addRecord(g.folderRef, g.name, g.entry, g.entry.pending | ReasonFileDelete | ReasonClose);
            markTold(g.folderIno, g.name);
            if (g.entry.dir)
                forgetFolder(g.entry.ino);
        }
        for (const auto& [index, f] : renames) {
            const Gone& g = gone[index];
            auto folder = m_byIno.find(f->folderIno);
            if (folder == m_byIno.end())
                continue;
            if (!g.oldTold)
                addRecord(g.folderRef, g.name, g.entry, g.entry.pending | ReasonRenameOldName);
            markTold(g.folderIno, g.name);
            completeMove(folder->second, f->listed.name, g.entry, false);
        }
        for (const Found* f : made) {
            auto folder = m_byIno.find(f->folderIno);
            if (folder == m_byIno.end())
                continue;
            DirNode* node = folder->second;
            PendingMove expired;
            if (takeExpired(f->listed.ino, expired)) {
                addRecord(expired.fromRef, expired.name, expired.entry, ReasonRenameOldName);
                completeMove(node, f->listed.name, expired.entry, true);
                continue;
            }
            Entry& kept = node->entries[f->listed.name];
            kept = Entry();
            kept.ino = f->listed.ino;
            kept.dir = f->listed.dir;
            tellNew(node, f->listed.name, kept);
            if (kept.dir) {
                const Entry copy = kept;
                watchFolder(node, f->listed.name, copy, true, nullptr);
            }
        }
    }

    void handle(const inotify_event& event)
    {
        if (m_unmounted)
            return; // the rest of the unmount's events
        if ((event.mask & IN_UNMOUNT) || ((event.mask & IN_IGNORED) && m_root && event.wd == m_root->wd)) {
            m_unmounted = true;
            return;
        }
        if (event.mask & IN_Q_OVERFLOW) {
            resync();
            return;
        }
        auto found = m_byWd.find(event.wd);
        if (found == m_byWd.end())
            return;
        DirNode* node = found->second.get();
        if (event.mask & IN_IGNORED) {
            m_byIno.erase(node->ino);
            m_byWd.erase(found);
            m_watched.store(m_byWd.size());
            return;
        }
        if (event.len == 0 || event.name[0] == 0)
            return; // the folder itself: its parent reports it
        const std::string name(event.name);
        const bool isDir = event.mask & IN_ISDIR;
        if (!m_toList.empty()) {
            // A new folder's first event: every move into it from before its
            // watch was queued before, so it is read now, ahead of the event.
            auto pending = std::find(m_toList.begin(), m_toList.end(), node->ino);
            if (pending != m_toList.end()) {
                m_toList.erase(pending);
                syncFolder(node, true);
            }
        }
        if (!m_tentative.empty()) {
            // A name a listing found: told as made before this event, unless
            // this is its rename's second half.
            auto it = m_tentative.find(nameKey(node->ino, name));
            if (it != m_tentative.end()) {
                const Tentative tentative = it->second;
                m_tentative.erase(it);
                auto held = (event.mask & IN_MOVED_TO) ? m_moves.find(event.cookie) : m_moves.end();
                if (held == m_moves.end() || held->second.entry.ino != tentative.ino)
                    tellTentative(tentative);
            }
        }
        if (event.mask & IN_CREATE)
            onCreate(node, name, isDir);
        else if (event.mask & IN_MOVED_FROM)
            onMovedFrom(node, name, event.cookie, isDir);
        else if (event.mask & IN_MOVED_TO)
            onMovedTo(node, name, event.cookie, isDir);
        else if (event.mask & IN_DELETE)
            onDelete(node, name, isDir);
        else if (event.mask & IN_MODIFY)
            onModify(node, name);
        else if (event.mask & IN_ATTRIB)
            onAttrib(node, name, isDir);
        else if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
            onClose(node, name);
    }

    // Reads and handles the events queued now; false when none was there.
    bool readQueued()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        bool any = false;
        while (m_inotify >= 0 && !m_unmounted) {
            const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
            if (n <= 0)
                break;
            any = true;
            for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
                handle(*event);
                off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return any;
    }

    // Reads and handles every queued event, until the queue is empty with
    // every new folder read; false when none was there. A new folder is read
    // once the events queued before were handled, so that a file moved into
    // it before its watch is matched with its rename's first half; what the
    // listing finds otherwise is told after one more read of the queue.
    bool drain()
    {
        bool any = false;
        m_live = true;
        for (;;) {
            any = readQueued() || any;
            if (m_unmounted || m_inotify < 0)
                break;
            if (!m_toList.empty()) {
                listNewFolders();
                continue;
            }
            tellTentatives();
            break;
        }
        m_live = false;
        m_reader = nullptr; // the next batch reads the volume afresh
        return any;
    }

    void run()
    {
        while (!m_stop.load()) {
            // A negative descriptor is passed over: no inotify while disarmed.
            pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {m_mountInfo, POLLPRI, 0}, {m_inotify, POLLIN, 0}};
            const int ready = ::poll(fds, 3, m_inotify >= 0 ? holdWaitMs() : -1);
            if (ready < 0 && errno != EINTR)
                break;
            uint64_t settleTicket = 0;
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
                std::lock_guard<std::mutex> lock(m_settleMutex);
                settleTicket = m_settleAsked;
            }
            if (m_stop.load())
                break;
            const bool mountsChanged = fds[1].revents & (POLLPRI | POLLERR);
            if (m_inotify >= 0) {
                drain();
                // Unmounted, or lazily detached or covered while in use (no
                // unmount event then): the mount table tells.
                if (m_unmounted || (mountsChanged && !stillMounted()))
                    disarm();
                else
                    expireMoves(false);
            }
            if (m_inotify < 0 && (mountsChanged || settleTicket))
                arm(true);
            if (settleTicket) {
                // First halves held wait for their second before answering.
                waitForMoves();
                std::lock_guard<std::mutex> lock(m_settleMutex);
                m_settleAnswered = std::max(m_settleAnswered, settleTicket);
                m_settleDone.notify_all();
            }
        }
    }

    void waitForMoves()
    {
        while (!m_moves.empty() && m_inotify >= 0 && !m_unmounted) {
            pollfd fd = {m_inotify, POLLIN, 0};
            ::poll(&fd, 1, holdWaitMs());
            drain();
            if (!m_unmounted)
                expireMoves(false);
        }
        if (m_unmounted && m_inotify >= 0)
            disarm();
    }

    const std::string m_mountPoint;
    std::shared_ptr<Journal> m_journal;
    SequenceReaderFactory m_sequences;
    MountCheck m_mounted;
    SequenceReader m_reader;

    int m_inotify = -1;
    int m_wakeFd = -1;
    int m_mountInfo = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_feeding{false};
    std::atomic<size_t> m_watched{0};
    std::atomic<int> m_restarts{0};
    std::atomic<int64_t> m_breakUsn{0};
    std::atomic<int> m_resyncs{0};
    bool m_unmounted = false;
    dev_t m_rootDev = 0;
    ino_t m_rootIno = 0;
    // Folder tables by folder inode, kept while the volume is away.
    std::unordered_map<uint64_t, Folder> m_previous;

    DirNode* m_root = nullptr;
    std::unordered_map<int, std::unique_ptr<DirNode>> m_byWd;
    std::unordered_map<uint64_t, DirNode*> m_byIno;
    // First halves of renames by cookie.
    std::unordered_map<uint32_t, PendingMove> m_moves;
    std::deque<ExpiredMove> m_expired;
    // Names a resync told as gone or renamed: their late events are dropped.
    std::unordered_set<std::string> m_toldGone;
    // While events are handled: new folders to read, and what their
    // listings found, by folder and name, in the order found.
    bool m_live = false;
    std::vector<uint64_t> m_toList;
    std::unordered_map<std::string, Tentative> m_tentative;
    std::vector<std::string> m_tentativeOrder;

    std::mutex m_settleMutex;
    std::condition_variable m_settleDone;
    uint64_t m_settleAsked = 0;
    uint64_t m_settleAnswered = 0;
};

// --- journals by mount point ----------------------------------------------

MountJournal::~MountJournal() = default;

bool MountJournal::feeding() const
{
    return m_feed && m_feed->feeding();
}

bool MountJournal::settle(int timeoutMs)
{
    return m_feed && m_feed->settle(timeoutMs);
}

size_t MountJournal::watchedFolders() const
{
    return m_feed ? m_feed->watchedFolders() : 0;
}

int MountJournal::restarts() const
{
    return m_feed ? m_feed->restarts() : 0;
}

int64_t MountJournal::breakUsn() const
{
    return m_feed ? m_feed->breakUsn() : 0;
}

int MountJournal::resyncs() const
{
    return m_feed ? m_feed->resyncs() : 0;
}

// How long a creation waits for a stopped feed to look at its volume again.
constexpr int ReviveWaitMs = 60000;

Registry& Registry::instance()
{
    // Never destroyed: watcher threads may still ask for journals while the
    // process ends.
    static Registry* registry = new Registry();
    return *registry;
}

uint32_t Registry::create(const std::string& mountPoint, const SequenceReaderFactory& sequences,
                          const MountCheck& mounted, uint64_t maximumSize, uint64_t allocationDelta)
{
    if (mountPoint.empty())
        return ErrorNotSupported;
    const std::string key = trimmedMountPoint(mountPoint);
    std::shared_ptr<MountJournal> existing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& journal : m_journals) {
            if (journal->m_mountPoint != key)
                continue;
            journal->m_journal->setLimits(maximumSize, allocationDelta);
            if (journal->feeding())
                return 0;
            existing = journal;
            break;
        }
        if (!existing) {
            auto journal = std::shared_ptr<MountJournal>(new MountJournal());
            journal->m_mountPoint = key;
            journal->m_journal =
                std::make_shared<Journal>(static_cast<uint64_t>(fileTimeNow()), maximumSize, allocationDelta);
            auto feed = std::make_unique<ChangeFeed>(key, journal->m_journal, sequences, mounted);
            if (const uint32_t error = feed->start())
                return error;
            journal->m_feed = std::move(feed);
            m_journals.push_back(std::move(journal));
            return 0;
        }
    }
    // The volume went away: its feed starts again by itself once the volume
    // is back; asked now, it tries at once (outside the lock: reading the
    // tree again takes a while).
    existing->settle(ReviveWaitMs);
    return existing->feeding() ? 0 : ErrorNotReady;
}

std::shared_ptr<MountJournal> Registry::find(const std::string& mountPoint)
{
    if (mountPoint.empty())
        return nullptr;
    const std::string key = trimmedMountPoint(mountPoint);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& journal : m_journals) {
        if (journal->m_mountPoint == key)
            return journal;
    }
    return nullptr;
}

void Registry::discard(const std::string& mountPoint)
{
    const std::string key = trimmedMountPoint(mountPoint);
    std::shared_ptr<MountJournal> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_journals.begin(), m_journals.end(),
                               [&](const auto& journal) { return journal->m_mountPoint == key; });
        if (it == m_journals.end())
            return;
        gone = *it;
        m_journals.erase(it);
    }
    gone->m_feed.reset();
}

} // namespace UsnJournal

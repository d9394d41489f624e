#pragma once

// The change feed of a mount point: inotify on every folder of the volume,
// each event handled just after the fact and appended to the mount point's
// journal as Windows would have recorded it. The feed has its own thread; it
// stops when the volume leaves its mount point and arms again when it is back.

#include "EntryRecords.h"
#include "FolderTables.h"
#include "RenamePairing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/types.h>

struct inotify_event;

namespace UsnJournal {

class ChangeFeed
{
public:
    ChangeFeed(std::string mountPoint, std::shared_ptr<Journal> journal, SequenceReaderFactory sequences,
               MountCheck mounted);
    ~ChangeFeed();

    // Watches every folder of the mount point and starts the thread; records
    // begin with the changes after this returns. 0 or a Windows error number.
    uint32_t start();

    bool feeding() const { return m_feeding.load(); }
    size_t watchedFolders() const { return m_tables.count(); }
    int restarts() const { return m_restarts.load(); }
    int64_t breakUsn() const { return m_breakUsn.load(); }
    int resyncs() const { return m_resyncs.load(); }
    bool settle(int timeoutMs);

private:
    using FirstHalf = RenamePairing::FirstHalf;

    // A name a new folder's listing found, told as a creation once the
    // events queued meanwhile were read (one of them may be its rename).
    struct Tentative
    {
        uint64_t folderIno = 0;
        std::string name;
        uint64_t ino = 0;
    };

    static std::string nameKey(uint64_t folderIno, const std::string& name);
    static int addWatch(int inotify, const std::string& path);

    // Thread and arming (ChangeFeed.cpp).
    void wake();
    bool arm(bool again);
    void disarm();
    bool stillMounted() const;
    bool readQueued();
    bool drain();
    void run();
    void waitForMoves();

    // Dispatch (ChangeFeedEvents.cpp).
    void handle(const inotify_event& event);
    void addRecord(const DirNode* parent, const std::string& name, const Entry& entry, uint32_t reason);
    void forgetFolder(uint64_t ino) { m_tables.forget(ino, m_inotify); }
    Entry* entryFor(DirNode* node, const std::string& name, bool isDir);
    void addReason(DirNode* node, const std::string& name, Entry& entry, uint32_t bit);
    void onCreate(DirNode* node, const std::string& name, bool isDir);
    void onModify(DirNode* node, const std::string& name);
    void onAttrib(DirNode* node, const std::string& name, bool isDir);
    void onClose(DirNode* node, const std::string& name);
    void onDelete(DirNode* node, const std::string& name, bool isDir);
    void onMovedFrom(DirNode* node, const std::string& name, uint32_t cookie, bool isDir);
    void onMovedTo(DirNode* node, const std::string& name, uint32_t cookie, bool isDir);
    void completeMove(DirNode* node, const std::string& name, Entry entry, bool quietFolder);
    bool tookRename(RenamePairing::Kept kept, DirNode* node, const std::string& name, FirstHalf& half);
    bool arrivedByRename(DirNode* node, const std::string& name, const Entry& file);
    void expireMove(FirstHalf move);
    void expireMoves(bool all);
    void markTold(uint64_t folderIno, const std::string& name);
    bool forgetTold(uint64_t folderIno, const std::string& name);

    // Reading folders (ChangeFeedSync.cpp).
    void tellNew(const DirNode* node, const std::string& name, Entry& kept);
    void syncFolder(DirNode* node, bool report, SequencesWanted* deferred = nullptr);
    void watchFolder(DirNode* parent, const std::string& name, const Entry& entry, bool report,
                     SequencesWanted* deferred);
    void tellTentative(const Tentative& tentative);
    void tellTentatives();
    void listNewFolders();
    void resync();

    FolderTables m_tables;
    EntryRecords m_records;
    RenamePairing m_pairing;
    MountCheck m_mounted;

    int m_inotify = -1;
    int m_wakeFd = -1;
    int m_mountInfo = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_feeding{false};
    std::atomic<int> m_restarts{0};
    std::atomic<int64_t> m_breakUsn{0};
    std::atomic<int> m_resyncs{0};
    bool m_unmounted = false;
    dev_t m_rootDev = 0;
    ino_t m_rootIno = 0;

    // Names a resync told as gone or renamed: their late events, queued
    // before the folders were read, are dropped; kept until the queue was
    // read empty after that.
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

} // namespace UsnJournal

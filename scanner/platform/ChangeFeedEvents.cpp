// The change feed's dispatch: each inotify event as the records Windows
// would have written, renames paired by their halves.

#include "ChangeFeed.h"

#include "NtfsFormat.h"

#include <algorithm>

#include <sys/inotify.h>
#include <sys/stat.h>

namespace UsnJournal {

using namespace NtfsFormat;

void ChangeFeed::handle(const inotify_event& event)
{
    if (m_unmounted)
        return; // the rest of the unmount's events
    const DirNode* root = m_tables.root();
    if ((event.mask & IN_UNMOUNT) || ((event.mask & IN_IGNORED) && root && event.wd == root->wd)) {
        m_unmounted = true;
        return;
    }
    if (event.mask & IN_Q_OVERFLOW) {
        resync();
        return;
    }
    DirNode* node = m_tables.byWd(event.wd);
    if (!node)
        return;
    if (event.mask & IN_IGNORED) {
        m_tables.dropWatch(event.wd);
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
            const FirstHalf* held = (event.mask & IN_MOVED_TO) ? m_pairing.held(event.cookie) : nullptr;
            if (!held || held->entry.ino != tentative.ino)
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

void ChangeFeed::addRecord(const DirNode* parent, const std::string& name, const Entry& entry, uint32_t reason)
{
    m_records.add(FolderTables::reference(parent), name, entry, reason);
}

// The entry of a name, looked up afresh when the table does not know it.
Entry* ChangeFeed::entryFor(DirNode* node, const std::string& name, bool isDir)
{
    auto it = node->entries.find(name);
    if (it != node->entries.end())
        return &it->second;
    struct stat st;
    const std::string path = m_tables.entryPath(node, name);
    if (::lstat(path.c_str(), &st) != 0)
        return nullptr;
    Entry entry;
    entry.ino = st.st_ino;
    entry.dir = S_ISDIR(st.st_mode) || isDir;
    entry.size = S_ISREG(st.st_mode) ? st.st_size : -1;
    m_records.sequenceOf(entry.ino, entry.seq);
    EntryRecords::setAttributes(path, entry);
    return &(node->entries[name] = entry);
}

void ChangeFeed::addReason(DirNode* node, const std::string& name, Entry& entry, uint32_t bit)
{
    if (entry.pending & bit)
        return;
    if (!entry.attributesRead)
        EntryRecords::setAttributes(m_tables.entryPath(node, name), entry);
    entry.pending |= bit;
    addRecord(node, name, entry, entry.pending);
}

void ChangeFeed::onCreate(DirNode* node, const std::string& name, bool isDir)
{
    const std::string path = m_tables.entryPath(node, name);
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
    m_records.sequenceOf(entry.ino, entry.seq);
    EntryRecords::setAttributes(path, entry);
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

void ChangeFeed::onModify(DirNode* node, const std::string& name)
{
    Entry* entry = entryFor(node, name, false);
    if (!entry || entry->dir)
        return;
    struct stat st;
    uint32_t bit = ReasonDataOverwrite;
    if (::lstat(m_tables.entryPath(node, name).c_str(), &st) == 0) {
        if (entry->size >= 0 && st.st_size > entry->size)
            bit = ReasonDataExtend;
        else if (entry->size >= 0 && st.st_size < entry->size)
            bit = ReasonDataTruncation;
        entry->size = st.st_size;
    }
    addReason(node, name, *entry, bit);
}

void ChangeFeed::onAttrib(DirNode* node, const std::string& name, bool isDir)
{
    Entry* entry = entryFor(node, name, isDir);
    if (!entry)
        return;
    EntryRecords::setAttributes(m_tables.entryPath(node, name), *entry);
    if (entry->pending) {
        addReason(node, name, *entry, ReasonBasicInfoChange);
        return;
    }
    // Changed by name, without an open handle.
    addRecord(node, name, *entry, ReasonBasicInfoChange);
    addRecord(node, name, *entry, ReasonBasicInfoChange | ReasonClose);
}

void ChangeFeed::onClose(DirNode* node, const std::string& name)
{
    auto it = node->entries.find(name);
    if (it == node->entries.end() || !it->second.pending)
        return;
    addRecord(node, name, it->second, it->second.pending | ReasonClose);
    it->second.pending = 0;
}

void ChangeFeed::onDelete(DirNode* node, const std::string& name, bool isDir)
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

void ChangeFeed::onMovedFrom(DirNode* node, const std::string& name, uint32_t cookie, bool isDir)
{
    auto it = node->entries.find(name);
    if (it == node->entries.end() && forgetTold(node->ino, name))
        return; // a resync told it already
    FirstHalf move;
    move.cookie = cookie;
    move.fromIno = node->ino;
    move.fromRef = FolderTables::reference(node);
    move.name = name;
    move.entry.dir = isDir;
    move.entry.attributes = isDir ? AttributeDirectory : AttributeArchive;
    if (it != node->entries.end()) {
        move.entry = it->second;
        node->entries.erase(it);
    }
    addRecord(node, name, move.entry, move.entry.pending | ReasonRenameOldName);
    FirstHalf displaced;
    if (m_pairing.hold(std::move(move), displaced))
        expireMove(std::move(displaced));
}

void ChangeFeed::onMovedTo(DirNode* node, const std::string& name, uint32_t cookie, bool isDir)
{
    FirstHalf held;
    if (!tookRename(m_pairing.takeByCookie(cookie, held), node, name, held))
        onCreate(node, name, isDir);
}

// Tells the rename of a half taken from the pairing, if one was: the
// deletion told for a half that waited too long is taken back by its old name
// told again, then comes the new name.
bool ChangeFeed::tookRename(RenamePairing::Kept kept, DirNode* node, const std::string& name, FirstHalf& half)
{
    if (kept == RenamePairing::Kept::None)
        return false;
    const bool toldGone = kept == RenamePairing::Kept::Expired;
    if (toldGone)
        m_records.add(half.fromRef, half.name, half.entry, ReasonRenameOldName);
    completeMove(node, name, half.entry, toldGone);
    return true;
}

// A rename's second half: the entry under its new name. A folder that was
// forgotten is watched again, read silently when `quietFolder`.
void ChangeFeed::completeMove(DirNode* node, const std::string& name, Entry entry, bool quietFolder)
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
        if (::lstat(m_tables.entryPath(node, name).c_str(), &st) == 0) {
            entry.ino = st.st_ino;
            entry.dir = S_ISDIR(st.st_mode);
            m_records.sequenceOf(entry.ino, entry.seq);
        }
    }
    entry.pending = ReasonRenameNewName;
    Entry& kept = node->entries[name] = entry;
    addRecord(node, name, kept, kept.pending);
    addRecord(node, name, kept, kept.pending | ReasonClose);
    kept.pending = 0;
    if (!kept.dir)
        return;
    if (DirNode* folder = m_tables.byIno(kept.ino)) {
        folder->parent = node;
        folder->name = name;
        return;
    }
    const Entry copy = kept;
    if (!quietFolder) {
        watchFolder(node, name, copy, true, nullptr);
        return;
    }
    SequencesWanted sequences;
    watchFolder(node, name, copy, false, &sequences);
    m_records.readSequences(sequences);
}

// A name a listing found that is a file whose rename's first half was told,
// still held or told as a deletion moments ago: told as that rename. Only the
// same file pairs: a record freed and used again by another file meanwhile
// has another sequence number.
bool ChangeFeed::arrivedByRename(DirNode* node, const std::string& name, const Entry& file)
{
    FirstHalf move;
    return tookRename(m_pairing.takeByFile(file, move), node, name, move);
}

// A first half whose second never came: the entry left the watched tree.
void ChangeFeed::expireMove(FirstHalf move)
{
    m_records.add(move.fromRef, move.name, move.entry, ReasonFileDelete | ReasonClose);
    if (move.entry.dir)
        forgetFolder(move.entry.ino);
    m_pairing.expired(std::move(move));
}

// Tells the first halves held past their time (all of them with `all`) as
// deletions, oldest first. Called once the queue was read empty.
void ChangeFeed::expireMoves(bool all)
{
    for (FirstHalf& move : m_pairing.takeDue(all))
        expireMove(std::move(move));
}

void ChangeFeed::markTold(uint64_t folderIno, const std::string& name)
{
    m_toldGone.insert(nameKey(folderIno, name));
}

bool ChangeFeed::forgetTold(uint64_t folderIno, const std::string& name)
{
    return !m_toldGone.empty() && m_toldGone.erase(nameKey(folderIno, name)) > 0;
}

} // namespace UsnJournal

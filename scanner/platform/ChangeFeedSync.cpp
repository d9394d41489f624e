// The change feed's reading of folders: a folder's first listing, listings
// after the volume was away, and every folder read again after lost events.

#include "ChangeFeed.h"

#include "NtfsFormat.h"

#include <unordered_set>

namespace UsnJournal {

using namespace NtfsFormat;

void ChangeFeed::tellNew(const DirNode* node, const std::string& name, Entry& kept)
{
    m_records.addMade(FolderTables::reference(node), m_tables.entryPath(node, name), name, kept);
}

// Reads a folder and brings its table in line: new names are added (with
// creation records when `report`), vanished names are removed (with deletion
// records when `report`); new subfolders are watched and read. While events
// are handled, a new name that is a file whose rename's first half was told
// is told as that rename, and the others wait as tentative creations until
// the events queued meanwhile were read.
void ChangeFeed::syncFolder(DirNode* node, bool report, SequencesWanted* deferred)
{
    std::vector<Listed> listed;
    if (!m_tables.list(node, listed))
        return;
    std::unordered_set<std::string> seen;
    std::vector<std::string> folders;
    for (const Listed& l : listed) {
        seen.insert(l.name);
        auto it = node->entries.find(l.name);
        if (it != node->entries.end() && it->second.ino == l.ino) {
            // Known from before the volume went away: watched again.
            if (l.dir && !m_tables.watches(l.ino))
                folders.push_back(l.name);
            continue;
        }
        if (it != node->entries.end()) {
            if (report)
                addRecord(node, l.name, it->second, it->second.pending | ReasonFileDelete | ReasonClose);
            node->entries.erase(it);
        }
        Entry listedNow;
        listedNow.ino = l.ino;
        listedNow.dir = l.dir;
        if (report && m_live) {
            m_records.sequenceOf(l.ino, listedNow.seq); // which use of the record it is
            if (arrivedByRename(node, l.name, listedNow))
                continue;
        }
        Entry& kept = node->entries[l.name];
        kept = listedNow;
        if (report && m_live) {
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

void ChangeFeed::watchFolder(DirNode* parent, const std::string& name, const Entry& entry, bool report,
                             SequencesWanted* deferred)
{
    if (m_tables.watches(entry.ino))
        return;
    const int wd = addWatch(m_inotify, m_tables.entryPath(parent, name));
    if (wd < 0 || m_tables.hasWatch(wd))
        return;
    DirNode* node = m_tables.add(wd, parent, name, entry.ino, entry.seq);
    if (deferred)
        deferred->emplace_back(node->ino, &node->seq);
    if (report && m_live)
        m_toList.push_back(node->ino); // read once the events queued before are
    else
        syncFolder(node, report, deferred);
}

// Tells a tentative creation when its entry is still there.
void ChangeFeed::tellTentative(const Tentative& tentative)
{
    DirNode* folder = m_tables.byIno(tentative.folderIno);
    if (!folder)
        return;
    auto it = folder->entries.find(tentative.name);
    if (it != folder->entries.end() && it->second.ino == tentative.ino)
        tellNew(folder, tentative.name, it->second);
}

void ChangeFeed::tellTentatives()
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

void ChangeFeed::listNewFolders()
{
    std::vector<uint64_t> folders;
    folders.swap(m_toList);
    for (uint64_t ino : folders) {
        if (DirNode* node = m_tables.byIno(ino))
            syncFolder(node, true);
    }
}

// Events were lost: every folder is read again where it is now, and what
// differs from the tables is told, as the journal would have told it. From
// the root down, a watched folder is read where its parent's listing finds it
// (renamed or moved meanwhile); one that no listing finds is gone, and its
// parent tells. A name gone and a new name of the same file (the same record
// in the same use) are told as its rename, so are first halves held; gone
// names as deletions, before the renames (a new name may take a gone one's
// place); files' renames before folders' (a file renamed in a folder renamed
// meanwhile is named under the folder's old path first); new names as
// creations, new folders read as new.
void ChangeFeed::resync()
{
    struct Gone
    {
        uint64_t folderIno;
        uint64_t folderRef;
        std::string name;
        bool oldTold;
    };
    struct Found
    {
        uint64_t folderIno;
        std::string name;
    };
    m_resyncs.fetch_add(1);
    m_records.freshReads();
    std::vector<Gone> gone;
    std::vector<Entry> goneEntries;
    std::vector<Found> found;
    std::vector<Entry> foundEntries;
    std::vector<std::pair<DirNode*, std::string>> toRead{{m_tables.root(), m_tables.mountPoint()}};
    std::unordered_set<const DirNode*> reached{m_tables.root()};
    for (size_t next = 0; next < toRead.size(); ++next) {
        DirNode* node = toRead[next].first;
        const std::string path = toRead[next].second;
        std::vector<Listed> listed;
        if (!FolderTables::list(path, listed))
            continue; // gone meanwhile: its parent tells
        std::vector<Entry> now(listed.size());
        SequencesWanted sequences;
        for (size_t i = 0; i < listed.size(); ++i) {
            now[i].ino = listed[i].ino;
            now[i].dir = listed[i].dir;
            sequences.emplace_back(now[i].ino, &now[i].seq);
        }
        m_records.readSequences(sequences);
        std::unordered_set<std::string> seen;
        for (size_t i = 0; i < listed.size(); ++i) {
            const std::string& name = listed[i].name;
            seen.insert(name);
            auto it = node->entries.find(name);
            if (it == node->entries.end() || !sameFile(it->second, now[i])) {
                if (it != node->entries.end()) {
                    gone.push_back({node->ino, FolderTables::reference(node), name, false});
                    goneEntries.push_back(it->second);
                }
                found.push_back({node->ino, name});
                foundEntries.push_back(now[i]);
            }
            DirNode* folder = now[i].dir ? m_tables.byIno(now[i].ino) : nullptr;
            if (folder && !reached.count(folder) && sameFile(Entry{folder->ino, folder->seq}, now[i])) {
                reached.insert(folder);
                toRead.emplace_back(folder, path + '/' + name);
            }
        }
        for (const auto& [name, entry] : node->entries) {
            if (!seen.count(name)) {
                gone.push_back({node->ino, FolderTables::reference(node), name, false});
                goneEntries.push_back(entry);
            }
        }
    }
    for (FirstHalf& move : m_pairing.takeAllHeld()) {
        gone.push_back({move.fromIno, move.fromRef, move.name, true});
        goneEntries.push_back(move.entry);
    }
    for (const Gone& g : gone) {
        DirNode* folder = g.oldTold ? nullptr : m_tables.byIno(g.folderIno);
        if (folder)
            folder->entries.erase(g.name);
    }

    const std::vector<int> pairs = RenamePairing::pairByFile(goneEntries, foundEntries);
    std::vector<bool> paired(gone.size(), false);
    for (int index : pairs) {
        if (index >= 0)
            paired[size_t(index)] = true;
    }
    for (size_t i = 0; i < gone.size(); ++i) {
        if (paired[i])
            continue;
        const Gone& g = gone[i];
        const Entry& entry = goneEntries[i];
        m_records.add(g.folderRef, g.name, entry, entry.pending | ReasonFileDelete | ReasonClose);
        markTold(g.folderIno, g.name);
        if (entry.dir)
            forgetFolder(entry.ino);
    }
    for (bool folders : {false, true}) {
        for (size_t f = 0; f < found.size(); ++f) {
            if (pairs[f] < 0 || foundEntries[f].dir != folders)
                continue;
            const Gone& g = gone[size_t(pairs[f])];
            const Entry& entry = goneEntries[size_t(pairs[f])];
            DirNode* folder = m_tables.byIno(found[f].folderIno);
            if (!folder)
                continue;
            if (!g.oldTold)
                m_records.add(g.folderRef, g.name, entry, entry.pending | ReasonRenameOldName);
            markTold(g.folderIno, g.name);
            completeMove(folder, found[f].name, entry, false);
        }
    }
    for (size_t f = 0; f < found.size(); ++f) {
        DirNode* node = pairs[f] < 0 ? m_tables.byIno(found[f].folderIno) : nullptr;
        if (!node)
            continue;
        const std::string& name = found[f].name;
        FirstHalf expired;
        if (m_pairing.takeByFile(foundEntries[f], expired) == RenamePairing::Kept::Expired) {
            tookRename(RenamePairing::Kept::Expired, node, name, expired);
            continue;
        }
        Entry& kept = node->entries[name];
        kept = Entry();
        kept.ino = foundEntries[f].ino;
        kept.dir = foundEntries[f].dir;
        tellNew(node, name, kept);
        if (kept.dir) {
            const Entry copy = kept;
            watchFolder(node, name, copy, true, nullptr);
        }
    }
}

} // namespace UsnJournal

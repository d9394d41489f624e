// The change feed's reading of folders: a folder's first listing, listings
// after the volume was away, and every folder read again after lost events.

#include "ChangeFeed.h"

#include <unordered_set>

namespace UsnJournal {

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
        if (report && m_live && arrivedByRename(node, l.name, l.ino))
            continue;
        Entry& kept = node->entries[l.name];
        kept = Entry();
        kept.ino = l.ino;
        kept.dir = l.dir;
        if (report && m_live) {
            m_records.sequenceOf(l.ino, kept.seq); // a folder's watch takes it now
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

// Events were lost: every folder is read again, and what differs from the
// tables is told. A name gone and a new name of the same file are told as its
// rename (so are first halves held); gone names as deletions, before the
// renames (a new name may take a gone one's place); new names as creations.
void ChangeFeed::resync()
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
    for (DirNode* node : m_tables.all()) {
        std::vector<Listed> listed;
        if (!m_tables.list(node, listed))
            continue; // gone: its parent tells
        std::unordered_map<std::string, uint64_t> now;
        for (const Listed& l : listed)
            now.emplace(l.name, l.ino);
        for (const auto& [name, entry] : node->entries) {
            auto it = now.find(name);
            if (it == now.end() || it->second != entry.ino)
                gone.push_back({node->ino, FolderTables::reference(node), name, entry, false});
        }
        for (Listed& l : listed) {
            auto it = node->entries.find(l.name);
            if (it == node->entries.end() || it->second.ino != l.ino)
                found.push_back({node->ino, std::move(l)});
        }
    }
    for (FirstHalf& move : m_pairing.takeAllHeld())
        gone.push_back({move.fromIno, move.fromRef, move.name, move.entry, true});

    std::unordered_map<uint64_t, size_t> goneByIno;
    for (size_t i = 0; i < gone.size(); ++i) {
        if (!gone[i].oldTold) {
            if (DirNode* folder = m_tables.byIno(gone[i].folderIno))
                folder->entries.erase(gone[i].name);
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
        m_records.add(g.folderRef, g.name, g.entry, g.entry.pending | ReasonFileDelete | ReasonClose);
        markTold(g.folderIno, g.name);
        if (g.entry.dir)
            forgetFolder(g.entry.ino);
    }
    for (const auto& [index, f] : renames) {
        const Gone& g = gone[index];
        DirNode* folder = m_tables.byIno(f->folderIno);
        if (!folder)
            continue;
        if (!g.oldTold)
            m_records.add(g.folderRef, g.name, g.entry, g.entry.pending | ReasonRenameOldName);
        markTold(g.folderIno, g.name);
        completeMove(folder, f->listed.name, g.entry, false);
    }
    for (const Found* f : made) {
        DirNode* node = m_tables.byIno(f->folderIno);
        if (!node)
            continue;
        Entry file;
        file.ino = f->listed.ino;
        FirstHalf expired;
        if (m_pairing.takeExpiredFile(file, expired)) {
            m_records.add(expired.fromRef, expired.name, expired.entry, ReasonRenameOldName);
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

} // namespace UsnJournal

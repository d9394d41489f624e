#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ledgerwick {
class MoveWriter;
}

// Stored files and their relations to groups and tags. Writes return false
// when the database refused them.
class FileDataService : public Base::Singleton<FileDataService>
{
public:
    FileDataService();
    ~FileDataService();
    bool createTable();
    // Checks the keyword indexes against the stored texts and rebuilds them
    // from the records when they do not match; true when they are sound
    // afterwards. Slow on a large store: for a write refused as corrupt.
    bool repairIndexes();

    FileDataPtr getByFullPath(const std::wstring& fullPath);
    // Writes the new id into the record. Adding a path that is already stored
    // updates that record instead (one record per path), takes its id and
    // uses up no new one.
    bool add(FileDataPtr record);
    bool update(FileDataPtr record);
    // Adds or updates every record by its path, in order (a later record of
    // a path wins), and runs `alsoDo` (services called there join the same
    // transaction), all in one write transaction: either everything is
    // stored, or nothing. Ids are written into the records on success.
    bool addBatch(const std::vector<FileDataPtr>& records, const std::function<bool()>& alsoDo = {});
    // Removes the record and its group and tag relations.
    bool remove(int id);
    // Removes the record only while it still has the path `fullPath` (a move
    // may have given it another one since it was read); true when it is gone.
    // Moves kept from a refused write are written first; while one is left,
    // nothing is removed.
    bool removeAtPath(int id, const std::wstring& fullPath);

    // A file or folder got a new name or place: the record at `from` and
    // every record below the folder `from` (paths that go on with
    // `separator`) take the same place under `to`, keeping their ids, tags
    // and groups. Where a record is already at a new path (a file saved by
    // renaming a new copy over it), that record stays with its id, tags and
    // groups, gains the moved record's tags and groups, and takes its text
    // and time unless its own are newer; the moved record goes. Queued rows
    // under `from` follow. One write transaction.
    // A move the store refuses is kept, in order, and written before the
    // next write of this service (add, addBatch, update, remove, which fail
    // while a kept move is left: a record stored first at a path a kept move
    // goes to would take the moved record's place); false then.
    // Kept changes are also saved in a file of the user's private runtime
    // folder named after the store, so that they outlive the process (see
    // restoreKeptMoves); a chain of moves of one file is kept as one move.
    bool movePath(const std::wstring& from, const std::wstring& to, wchar_t separator);
    // Queues rows (FileItemCacheSerivice::add) after the changes kept from
    // refused writes. Rows the store refuses are kept with them, in the kept
    // file too, and queued once it takes writes; the first refusal of a spell
    // is logged. True when the rows were queued now, with their new ids.
    bool queueRows(const std::vector<FileItemCachePtr>& rows);
    // Writes the moves kept from refused writes, in order, then queues the
    // kept rows; true when nothing is left.
    bool writePendingMoves();
    // The changes kept from refused writes: moves and rows to queue.
    int pendingMoves();
    // Whether every pending change is in the kept file for the next start.
    bool pendingMovesSaved();
    // What is pending and where it is kept, or that it is lost, for the log.
    std::wstring pendingChangesNote();
    // Bytes written to the kept file by this process.
    unsigned long long keptBytesWritten();
    // At start-up: takes the changes that an earlier run kept for this store
    // and writes them (a log line says how many moves, another how many
    // rows); those the store still refuses stay pending. The file is not
    // trusted: a move is taken only when both its ends lie in the one known
    // volume (`volumeRootOf` gives the root of a path's volume, empty for
    // none), neither at its root; a row only for a path in a known volume.
    // What is dropped is logged. The number of moves taken.
    int restoreKeptMoves(const std::function<std::wstring(const std::wstring& path)>& volumeRootOf);

    // groupId > 0: files related to that group; days > 0: updated within the
    // last days x 24 h; tagIds: files carrying every tag; fileTypes: extension
    // is one named by the texts (read by Ledgerwick::parseExtensionList; a
    // text naming none selects files without an extension). keyword, used as given: substring of the file name (byName)
    // and/or of the content (byContent), ASCII letters in either case, every
    // other character exactly; ignored with neither flag. Newest updateTime
    // first, then highest id. pageIndex from 1. The records come without
    // their content (getByFullPath reads one record's text). Throws
    // StoreError when the store cannot answer.
    FileDataInfo getPageDatas(int groupId, int days, const std::vector<int>& tagIds,
                              const std::vector<std::wstring>& fileTypes, bool byName, bool byContent,
                              int pageIndex, int pageSize);
    FileDataInfo getPageDatas(const std::wstring& keyword, int groupId, int days, const std::vector<int>& tagIds,
                              const std::vector<std::wstring>& fileTypes, bool byName, bool byContent,
                              int pageIndex, int pageSize);

    bool addGroupRelation(int fileId, int groupId);
    bool removeGroupRelation(int fileId, int groupId);
    bool tagExists(int fileId, int tagId);
    bool addTagRelation(int fileId, int tagId);
    bool removeTagRelation(int fileId, int tagId);

private:
    // Writes the kept moves first; false, with the refusal noted, while one
    // is left.
    bool movesWrittenBeforeRecords();

    // Moves and queue rows the store refused, kept to write later.
    std::unique_ptr<Ledgerwick::MoveWriter> m_moves;
};

BASE_SINGLETON_DECLARE(FileDataService)

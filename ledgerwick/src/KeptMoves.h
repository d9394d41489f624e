#pragma once

// Changes that the store refused, kept in order until it takes them: moves
// of files and folders, and queue rows. A copy lives in a file of the user's
// private runtime folder, named after the store, so that they outlive the
// process: each change is appended to it, and it is written anew only when
// changes leave it (written to the store) or it holds much more than what is
// kept.

#include "Ledgerwick/Records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Ledgerwick {

struct Move
{
    std::wstring from;
    std::wstring to;
    wchar_t separator;
};

// The file that keeps the changes of the store at `storePath`: named after
// the store's canonical path, in the user's private runtime folder. Empty
// when there is no such folder.
std::string keptMovesFile(const std::string& storePath);

class KeptChanges
{
public:
    // Whether a record or a queued row of the store is at the path or below.
    using Occupied = std::function<bool(const std::wstring& path, wchar_t separator)>;
    // The root of the known volume that holds a path; empty when none does.
    using VolumeRootOf = std::function<std::wstring(const std::wstring& path)>;

    KeptChanges() = default;
    ~KeptChanges();
    KeptChanges(const KeptChanges&) = delete;
    KeptChanges& operator=(const KeptChanges&) = delete;

    // The changes belong to the store at `storePath`: another one starts
    // without them (they stay in the other store's file).
    void follow(const std::string& storePath);
    const std::string& file() const { return m_file; }

    bool empty() const { return m_moves.empty() && m_rows.empty(); }
    size_t moveCount() const { return m_moves.size(); }
    size_t rowCount() const { return m_rows.size(); }

    // Adds `move` after the kept ones; kept rows at or under its old path
    // follow it. A move of a path that an earlier kept move gave its name
    // joins that one (a to b, then b to c: a to c; a to b to a: none) when no
    // other kept move touches the middle path, none after the earlier one
    // touches the new path, and nothing is stored, queued or kept at the
    // middle path (`occupied`).
    void keepMove(const Move& move, const Occupied& occupied);
    // Adds rows after the kept changes; a row of a path already kept takes
    // that one's place.
    void keepRows(const std::vector<FileItemCachePtr>& rows);

    // The oldest kept move; dropFirstMove() after it was written or given
    // up. Call saveAll() once the store took what it takes.
    const Move& firstMove() const { return m_moves.begin()->second; }
    void dropFirstMove();
    // The kept rows in their order, and their end once queued.
    std::vector<FileItemCachePtr> rows() const;
    void dropRows();

    // Writes the file anew from what is kept (nothing kept: removes it).
    void saveAll();
    // Whether the file holds every kept change.
    bool saved() const { return !m_file.empty() && !m_unsaved; }
    // Bytes written to the file since this object was made.
    unsigned long long bytesWritten() const { return m_bytesWritten; }

    // Reads the file of the store (another process wrote it, so nothing in
    // it is trusted) and keeps its changes after those kept now. Only moves
    // whose ends lie in one known volume, neither at its root, are taken,
    // and rows of such paths. Logs what it dropped and why. The file is
    // written anew afterwards (removed when nothing is kept).
    struct Loaded
    {
        int moves = 0;
        int rows = 0;
    };
    Loaded load(const VolumeRootOf& rootOf, const Occupied& occupied);

private:
    struct Row
    {
        std::uint64_t seq;
        FileItemCachePtr row;
    };
    void keepMoveInMemory(const Move& move, const Occupied& occupied);
    bool keepRowInMemory(const FileItemCachePtr& row);
    void index(std::uint64_t seq, const Move& move);
    void unindex(std::uint64_t seq, const Move& move);
    // Whether a kept move with a sequence number other than `except` and
    // above `after` touches the path (the path, a folder of it, or a path in
    // it).
    bool touched(const std::wstring& path, wchar_t separator, std::uint64_t except, std::uint64_t after) const;
    void moveRows(const Move& move);
    void append(const std::string& lines);
    void closeFile();
    void notSaved(const std::string& why);

    std::string m_store;
    std::string m_file;
    std::uint64_t m_nextSeq = 1;
    std::map<std::uint64_t, Move> m_moves;
    // The kept moves by the paths of their ends, for each separator.
    std::map<wchar_t, std::map<std::wstring, std::multiset<std::uint64_t>>> m_ends;
    std::map<std::wstring, Row> m_rows; // by path
    int m_fd = -1;
    unsigned long long m_fileBytes = 0;  // in the file now
    unsigned long long m_keptBytes = 0;  // of the lines of what is kept
    unsigned long long m_bytesWritten = 0;
    bool m_unsaved = false;
    unsigned long long m_failedAtBytes = 0; // what was kept at the last failed write
    bool m_loading = false;
};

} // namespace Ledgerwick

#pragma once

// Moves of files and folders that the store refused, kept in order until it
// takes them, and their copy in a file of the user's private runtime folder
// so that they outlive the process.

#include <deque>
#include <functional>
#include <string>

namespace Ledger {

struct Move
{
    std::wstring from;
    std::wstring to;
    wchar_t separator;
};

// Whether the two paths are the same or one lies in the other as a folder.
bool pathsOverlap(const std::wstring& a, const std::wstring& b, wchar_t separator);

// Adds `move` after `moves`. A move of a path that an earlier kept move gave
// its name joins that one (a to b, then b to c: a to c; a to b to a: none)
// when no move between touches either path, nothing before touches the
// middle path, and `occupied(middle)` is false (nothing stored or queued
// there that the earlier move would have joined).
void keepMove(std::deque<Move>& moves, const Move& move,
              const std::function<bool(const std::wstring& path, wchar_t separator)>& occupied);

// The file that keeps the moves of the store at `storePath`: named after the
// store's canonical path, in the user's private runtime folder. Empty when
// there is no such folder.
std::string keptMovesFile(const std::string& storePath);

// Writes the moves to `file` (a new file beside it, renamed over it, mode
// 0600); no moves removes the file. False when it could not.
bool saveMoves(const std::string& file, const std::deque<Move>& moves);

// The moves in `file`, in order; lines that are not moves are skipped, and
// only a bounded part of the file is read. Empty when there is none, or it
// is not a regular file of the user's own.
std::deque<Move> loadMoves(const std::string& file);

} // namespace Ledger

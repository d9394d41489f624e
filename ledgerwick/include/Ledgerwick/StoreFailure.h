#pragma once

#include <string>

// A failure of the store in the store's own terms: its users need none of
// the database engine's result codes.
struct StoreFailure
{
    enum Kind {
        None,     // nothing failed
        Busy,     // another connection holds the store's lock
        ReadOnly, // the file, its folder or its file system takes no write
        Full,     // the disk is full
        Corrupt,  // the file is damaged, or is no store at all
        CantOpen, // the file cannot be opened
        Other,
    };

    Kind kind = None;
    // The engine's message; for Other never empty.
    std::string message;
    // The store takes no write for now (a full disk, a read-only or locked
    // file, ...), rather than refusing this write for a fault of its own.
    bool refusesEveryWrite = false;

    bool failed() const { return kind != None; }

    // The failure an engine result code stands for, with the engine's
    // message (its text for the code when the message is empty).
    static StoreFailure fromEngine(int engineCode, const std::string& message = std::string());
    static Kind kindOf(int engineCode);
    // A write that failed without a failure on record.
    static StoreFailure unexplained();
};

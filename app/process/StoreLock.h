#pragma once

#include <QString>

// An exclusive lock tied to one store, held while the object lives. The
// single-instance guard keeps its locks in the user's runtime folder, which
// may appear after a first start or be made again while the program runs;
// two programs on one store would then both write it and undo each other's
// work. This lock is found from the store's path alone.
//
// It is an flock on the file "<store>.lock" beside the store (opened without
// following a link, owned by the user, mode 0600, never removed). When that
// file cannot be made or used (a folder the user cannot write, a name taken
// by a link or by another user's file), the store file itself is locked.
// A store with neither file has nothing to protect: the lock counts as taken.
class StoreLock
{
public:
    explicit StoreLock(const QString& storePath);
    ~StoreLock();

    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // False when another process holds the store's lock.
    bool tryLock();

    // The lock file of a store: its path (links resolved when the store
    // exists) followed by ".lock".
    static QString lockFilePathOf(const QString& storePath);

    // The file whose lock this object holds; empty when it holds none.
    const QString& lockedFile() const { return locked; }

private:
    QString store;
    QString locked;
    int fd = -1;
    bool onStore = false;
};

#pragma once

#include <QString>

#include <sys/types.h>

// The lock files of the single-instance guard and of the store's lock: where
// the guard's are, and how one is opened and locked.

// The folder of the lock files, the same for every start of the user
// whatever its environment: the user's private runtime folder
// (Base::privateRuntimeFolder), else "/tmp". Neither TMPDIR nor
// XDG_RUNTIME_DIR moves it, so a start from su, cron or a plain shell meets
// the lock of a start from the desktop. The file names carry the user id.
QString lockFolder();

// The lock file of a key: the key with ".lock" in the lock folder.
QString lockFilePath(const QString& key);

// open(2) that never follows a link at the last step of the path and
// never hands the descriptor to a started program (O_NOFOLLOW, O_CLOEXEC),
// tried again when a signal interrupts it.
int openNoFollow(const QString& path, int flags, mode_t mode = 0);

// flock(2), tried again when a signal interrupts it.
int lockRetrying(int fd, int operation);

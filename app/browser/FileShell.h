#pragma once

#include <QString>

// Opening a stored file and showing it in its folder, the way the desktop
// does it. Each call blocks only for as long as handing the request over
// takes; the card runs them on the thread pool.
namespace FileShell {

// The folder that holds `path`, in the platform's own notation.
QString folderOf(const QString& path);

// True when `path` is a program to start directly: on Windows an executable
// by its type, elsewhere an executable file whose contents say it is a
// program (an ELF executable). Scripts and documents are opened instead,
// whatever their permission bits say (NTFS mounts mark every file
// executable).
bool startsDirectly(const QString& path);

// Starts a program without arguments, or opens a document with the program
// the desktop associates with it. Nothing happens for a missing file; a
// request the desktop refuses is not reported.
void openFile(const QString& path);

// Shows the file selected in the desktop's file manager; where that cannot be
// asked for, opens its folder. A refused request is not reported.
void showInFolder(const QString& path);

} // namespace FileShell

/*
 * Decides whether a path is a program to start or a document to hand to the desktop, and shows a
 * file in the file manager. On systems other than Windows and macOS the decision reads the ELF
 * header: a fixed executable, or a position-independent one that names a program interpreter,
 * counts as a program. Showing in a folder first tries the freedesktop FileManager1 D-Bus call and
 * falls back to opening the parent folder; on Windows explorer.exe is asked to select the file.
 */
#include "browser/FileShell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <elf.h>

#include <cstring>
#endif

namespace {

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)

// start holds at most the first sizeof(Elf64_Ehdr) bytes; the smaller 32-bit header fits in the
// same buffer. ET_EXEC is accepted at once, and ET_DYN only when a PT_INTERP program header is
// found.
template <typename Header, typename ProgramHeader>
bool hasInterpreter(QFile& file, const QByteArray& start)
{
    if (start.size() < static_cast<int>(sizeof(Header)))
        return false;
    Header header;
    std::memcpy(&header, start.constData(), sizeof(Header));
    if (header.e_type == ET_EXEC)
        return true;
    // An entry size that differs from the struct, no entries, or more than 4096 entries counts as
    // malformed, which also caps the loop below at 4096 seeks and reads.
    if (header.e_type != ET_DYN || header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0
        || header.e_phnum > 4096)
        return false;
    for (quint32 i = 0; i < header.e_phnum; ++i) {
        ProgramHeader program;
        // A seek beyond the file or a short read ends the search with "not a program".
        const quint64 offset = quint64(header.e_phoff) + quint64(i) * sizeof(ProgramHeader);
        if (!file.seek(static_cast<qint64>(offset))
            || file.read(reinterpret_cast<char*>(&program), sizeof(program)) != qint64(sizeof(program)))
            return false;
        if (program.p_type == PT_INTERP)
            return true;
    }
    return false;
}

// A fixed executable, or a position-independent one (it names a program
// interpreter, which shared libraries do not).
bool isElfProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(sizeof(Elf64_Ehdr));
    // A file shorter than the identification bytes, or without the ELF magic, is a document.
    if (start.size() < EI_NIDENT || !start.startsWith(QByteArray(ELFMAG, SELFMAG)))
        return false;
    // Only the machine's own byte order is read.
    const bool little = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    // A file in the other byte order is refused instead of being byte-swapped, so it is opened as
    // a document.
    if (start.at(EI_DATA) != (little ? ELFDATA2LSB : ELFDATA2MSB))
        return false;
    if (start.at(EI_CLASS) == ELFCLASS64)
        return hasInterpreter<Elf64_Ehdr, Elf64_Phdr>(file, start);
    if (start.at(EI_CLASS) == ELFCLASS32)
        return hasInterpreter<Elf32_Ehdr, Elf32_Phdr>(file, start);
    return false;
}

bool showItemsInFileManager(const QString& path)
{
    // Without a session bus there is no file manager to ask, and the caller falls back to opening
    // the folder.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the startup id is sent empty.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Waits at most 5000 ms; only a normal reply counts, so an error reply or a timeout also leads
    // to the fallback.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

#endif

} // namespace

namespace FileShell {

QString folderOf(const QString& path)
{
    // "/data/docs/a.txt" gives "/data/docs"; on Windows the separators come back as backslashes.
    return QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

bool startsDirectly(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return false;
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // On these two platforms the executable flag alone decides.
    return true;
#else
    return isElfProgram(path);
#endif
}

void openFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    if (startsDirectly(path))
        QProcess::startDetached(path, QStringList(), QString());
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void showInFolder(const QString& path)
{
#if defined(Q_OS_WIN)
    // "/select," followed by the path asks Explorer to open the containing folder with the file
    // highlighted.
    QProcess::startDetached(QStringLiteral("explorer.exe"),
                            QStringList{QStringLiteral("/select,") + QDir::toNativeSeparators(path)}, QString());
#else
#if !defined(Q_OS_MACOS)
    if (showItemsInFileManager(path))
        return;
#endif
    // On macOS, and elsewhere when the D-Bus call fails, only the parent folder opens, without the
    // file selected.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
#endif
}

} // namespace FileShell

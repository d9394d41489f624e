// The watcher role of DiskFileScanner: follows the disk's change journal and
// queues every changed entry with its rebuilt path.
#include "Quillfen/DiskFileScanner.h"

#include "Quillfen/FileQueue.h"
#include "Quillfen/PathFileScan.h"

#include "MftRecordDecoder.h"
#include "NtfsFormat.h"
#include "NtfsLayout.h"
#include "UsnRecord.h"
#include "VolumeApi.h"
#include "VolumeDevice.h"
#include "VolumePaths.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/FileDataService.h"

#include <QSet>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// One read brings at most this many bytes: the next USN and whole records.
constexpr DWORD ReadBufferSize = 4096;

using NtfsFormat::AttributeDirectory;
using NtfsFormat::ReasonClose;
using NtfsFormat::ReasonFileDelete;
using NtfsFormat::ReasonRenameNewName;
using NtfsFormat::ReasonRenameOldName;
using NtfsFormat::RecordNumberMask;

// Old names kept at most; past it the oldest, whose new name never came,
// is dropped.
constexpr int MaxRenamesWaiting = 4096;
// How long a file rename followed is kept for a rename of its folder: a
// while longer than the announcing thread's period, in which the row queued
// under its new path is read; a folder that has that path later never takes
// it.
constexpr qint64 RenameFollowedKeepMs = 60000;
// Records read on, without a wait, before they are handled while the
// journal has more: a folder's rename found among them names it in the
// paths of the records before.
constexpr int LookaheadRecords = 4096;
// Paths of folders whose cached record was read after their rename, kept
// at most until the folder gets there.
constexpr int MaxFoldersNamedAhead = 64;
// How often moves that the store refused are tried again while nothing
// else writes.
constexpr qint64 MoveRetryMs = 2000;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Failed reads that mean the volume or its journal went away: the handle is
// given up and the run loop opens them again later.
bool journalGone(DWORD error)
{
    return error == ERROR_NOT_READY || error == ERROR_INVALID_HANDLE || error == ERROR_JOURNAL_NOT_ACTIVE
        || error == ERROR_JOURNAL_DELETE_IN_PROGRESS;
}

bool queryJournal(HANDLE volume, USN_JOURNAL_DATA_V1& journal)
{
    std::memset(&journal, 0, sizeof journal);
    DWORD returned = 0;
    return DeviceIoControl(volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal, &returned, nullptr);
}

// Records from `from` on were dropped from the journal before they were read.
void sayRecordsLost(QChar disk, USN from, USN firstKept)
{
    if (Base::Logger* logger = Base::Logger::getSingletonPtr())
        logger->writeNormal(L"change journal of " + QString(disk).toStdWString() + L": records from USN "
                            + std::to_wstring(from) + L" to " + std::to_wstring(firstKept)
                            + L" were dropped before they were read, reading on from " + std::to_wstring(firstKept));
}

} // namespace

void DiskFileScanner::readUSN()
{
    HANDLE volume = openVolumeDevice(diskLetter, FILE_ATTRIBUTE_READONLY);
    if (volume == INVALID_HANDLE_VALUE)
        return;

    CREATE_USN_JOURNAL_DATA create;
    std::memset(&create, 0, sizeof create);
    DWORD returned = 0;
    if (!DeviceIoControl(volume, FSCTL_CREATE_USN_JOURNAL, &create, sizeof create, nullptr, 0, &returned, nullptr)) {
        CloseHandle(volume);
        return;
    }
    USN_JOURNAL_DATA_V1 journal;
    if (!queryJournal(volume, journal)) {
        CloseHandle(volume);
        return;
    }

    // From the journal's end: what changed before the watcher started is not seen.
    READ_USN_JOURNAL_DATA_V1 request;
    std::memset(&request, 0, sizeof request);
    request.StartUsn = journal.NextUsn;
    // The same journal opened again after its volume was away: on from where
    // the last run stopped.
    if (journalResumeUsn >= 0 && journal.UsnJournalID == journalId && journalResumeUsn <= journal.NextUsn) {
        request.StartUsn = journalResumeUsn;
        // Wrapped or purged while away: on from the oldest record left.
        if (journalResumeUsn < journal.FirstUsn) {
            sayRecordsLost(diskLetter, journalResumeUsn, journal.FirstUsn);
            request.StartUsn = journal.FirstUsn;
        }
    }
    journalId = journal.UsnJournalID;
    journalResumeUsn = request.StartUsn;
    journalOpens.fetch_add(1);
    request.ReasonMask = 0xFFFFFFFF;
    request.ReturnOnlyOnClose = 0;
    request.Timeout = 0;
    request.BytesToWaitFor = 0;
    request.UsnJournalID = journal.UsnJournalID;
    request.MinMajorVersion = 2;
    request.MaxMajorVersion = 2;

    std::vector<char> buffer(ReadBufferSize);
    QList<QSharedPointer<DiskFileUSNRecord>> batch;
    while (!isInterruptionRequested()) {
        returned = 0;
        const bool read = DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, &request, sizeof request, buffer.data(),
                                          ReadBufferSize, &returned, nullptr);
        if (!read || returned < sizeof(USN)) {
            const DWORD error = read ? 0 : GetLastError();
            if (journalGone(error))
                break;
            if (error == ERROR_JOURNAL_ENTRY_DELETED) {
                // The journal wrapped past the position: on from the oldest
                // record left, or opened again when it is another journal.
                if (!queryJournal(volume, journal) || journal.UsnJournalID != request.UsnJournalID)
                    break;
                if (journal.FirstUsn > request.StartUsn) {
                    sayRecordsLost(diskLetter, request.StartUsn, journal.FirstUsn);
                    request.StartUsn = journal.FirstUsn;
                    journalResumeUsn = journal.FirstUsn;
                    continue;
                }
            }
            SleepEx(1000, FALSE);
        } else {
            USN next = 0;
            std::memcpy(&next, buffer.data(), sizeof next);
            if (returned > sizeof(USN)) {
                const uint16_t major =
                    UsnRecord::majorVersion(reinterpret_cast<const uint8_t*>(buffer.data()) + sizeof(USN),
                                            returned - sizeof(USN));
                if (major != 2 && major != 3) {
                    // Not a record this watcher reads: the same read again shortly.
                    activeFileRecords(batch);
                    batch.clear();
                    SleepEx(10, FALSE);
                    continue;
                }
                DWORD offset = sizeof(USN);
                while (offset < returned) {
                    unsigned long length = returned - offset;
                    QSharedPointer<DiskFileUSNRecord> record = readUSNV2Record(buffer.data() + offset, length);
                    if (length == 0)
                        break; // malformed: the rest of this read is left
                    if (record) {
                        if (Base::Logger* logger = Base::Logger::getSingletonPtr())
                            logger->writeNormal(record->fileName.toStdWString());
                        batch.append(record);
                    }
                    offset += length;
                }
            }
            request.StartUsn = next;
            journalResumeUsn = next;
            // Read on while records come: a folder renamed further on was
            // named otherwise when the records before were written.
            if (returned > sizeof(USN) && batch.size() < LookaheadRecords)
                continue;
        }
        activeFileRecords(batch);
        if (batch.isEmpty())
            SleepEx(100, FALSE);
        batch.clear();
    }
    activeFileRecords(batch);
    CloseHandle(volume);
}

QSharedPointer<DiskFileUSNRecord> DiskFileScanner::readUSNV2Record(char* record, unsigned long& length)
{
    UsnRecord::Entry entry;
    const UsnRecord::Result result = UsnRecord::decode(reinterpret_cast<const uint8_t*>(record), length, entry);
    if (result == UsnRecord::Result::Malformed) {
        length = 0;
        return {};
    }
    length = entry.recordLength;
    if (result != UsnRecord::Result::Ok)
        return {};
    auto decoded = QSharedPointer<DiskFileUSNRecord>::create();
    decoded->fileName = QString::fromStdU16String(entry.fileName);
    decoded->fileRef = entry.fileReference;
    decoded->parentRef = entry.parentFileReference;
    decoded->attributes = entry.fileAttributes;
    decoded->reason = entry.reason;
    return decoded;
}

void DiskFileScanner::activeFileRecords(const QList<QSharedPointer<DiskFileUSNRecord>>& records)
{
    foldersUnread.clear();
    // A folder not cached yet that gets a new name in these records had its
    // old one when the records before were written; its table record, read
    // now, has the new one. Paths through it start with the old name, and
    // its new-name record moves it.
    for (const QSharedPointer<DiskFileUSNRecord>& record : records) {
        if ((record->reason & ReasonRenameOldName) && (record->attributes & AttributeDirectory) && record->fileRef
            && !recordCache.contains(record->fileRef)) {
            auto folder = QSharedPointer<DiskFileUSNRecord>::create(*record);
            folder->reason = 0;
            recordCache.insert(record->fileRef, folder);
        }
    }
    for (const QSharedPointer<DiskFileUSNRecord>& record : records)
        activeSingleFileRecord(record);
    // Moves the store refused are written once it takes writes again, even
    // when nothing else writes meanwhile.
    FileDataService* files = FileDataService::getSingletonPtr();
    if (files && files->pendingMoves() > 0) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now - movesTriedMs >= MoveRetryMs) {
            movesTriedMs = now;
            files->writePendingMoves();
        }
    }
}

void DiskFileScanner::activeSingleFileRecord(QSharedPointer<DiskFileUSNRecord> record)
{
    const QString path = getFullPathFromRecord(record);
    if (path.isEmpty())
        return;
    if (record->reason & ReasonRenameOldName) {
        if (record->attributes & AttributeDirectory)
            noteNamedAhead(record);
        if (renamedFrom.size() >= MaxRenamesWaiting && !renamedFrom.contains(record->fileRef)) {
            auto oldest = renamedFrom.begin();
            for (auto it = renamedFrom.begin(); it != renamedFrom.end(); ++it) {
                if (it->order < oldest->order)
                    oldest = it;
            }
            renamedFrom.erase(oldest);
        }
        renamedFrom.insert(record->fileRef, {path, ++renamesSeen});
    } else if (record->reason & ReasonRenameNewName) {
        followRename(record, path);
    } else if (record->reason & ReasonFileDelete) {
        renamedFrom.remove(record->fileRef);
    }
    processFile(path, record, 1);
    // A folder under a new name or parent: what it holds is not in the
    // journal; files stored before were moved, the others are queued.
    const quint32 renamed = ReasonRenameNewName | ReasonClose;
    if ((record->reason & renamed) == renamed && (record->attributes & AttributeDirectory))
        queueMovedFolder(path);
}

void DiskFileScanner::followRename(const QSharedPointer<DiskFileUSNRecord>& record, const QString& path)
{
    const auto old = renamedFrom.find(record->fileRef);
    if (old == renamedFrom.end())
        return; // the second new-name record, or a name from outside the volume
    const QString from = old->path;
    renamedFrom.erase(old);
    // Paths below a folder are built from its cached record: it takes the
    // new name and place.
    if ((record->attributes & AttributeDirectory) || recordCache.contains(record->fileRef)) {
        auto folder = QSharedPointer<DiskFileUSNRecord>::create();
        folder->fileName = record->fileName;
        folder->fileRef = record->fileRef;
        folder->parentRef = record->parentRef;
        folder->attributes = record->attributes;
        recordCache.insert(record->fileRef, folder);
    }
    if (from == path)
        return;
    // A file put aside under a name of a type not stored (a backup or
    // temporary name while a program saves it) keeps its record where it is:
    // the file saved there next is the one the user knows.
    if (!(record->attributes & AttributeDirectory)) {
        FileQueue* queue = FileQueue::getSingletonPtr();
        const QString ext = QString::fromStdWString(
            Base::StringUtil::toLower(Base::StringUtil::getFileExtension(path.toStdWString())));
        if (!queue || !queue->isSupportFormat(ext))
            return;
    }
    FileDataService* files = FileDataService::getSingletonPtr();
    if (!files)
        return;
    const QChar separator = volumePathStyle(diskLetter).separator;
    files->movePath(from.toStdWString(), path.toStdWString(), static_cast<wchar_t>(separator.unicode()));
    const qint64 now = steadyMs();
    while (!renamesFollowed.empty()
           && (renamesFollowed.size() >= size_t(MaxRenamesWaiting)
               || now - renamesFollowed.front().atMs > RenameFollowedKeepMs))
        renamesFollowed.pop_front();
    if (!(record->attributes & AttributeDirectory)) {
        renamesFollowed.push_back({from, path, now});
        return;
    }
    // Files renamed in it just before: their rows may have been taken under
    // the old path, where the file no longer is, and stored no text there;
    // they are read again under the new one, which they now have.
    const int oldBelow = Base::StringUtil::folderPrefix(from, separator).size();
    QStringList latest;
    for (RenameFollowed& followed : renamesFollowed) {
        latest.removeAll(followed.from);
        if (Base::StringUtil::isUnder(followed.to, from, separator)) {
            followed.to = path + separator + followed.to.mid(oldBelow);
            latest.append(followed.to);
        }
    }
    for (const QString& renamed : latest)
        processFile(renamed, QSharedPointer<DiskFileUSNRecord>(), 1);
    // The folder is now where a cache read too late had it: the renames
    // followed through that path are followed again.
    if (namedAhead.removeAll(path) == 0)
        return;
    for (const RenameFollowed& followed : renamesFollowed) {
        if (Base::StringUtil::isUnder(followed.from, path, separator))
            files->movePath(followed.from.toStdWString(), followed.to.toStdWString(),
                            static_cast<wchar_t>(separator.unicode()));
    }
}

void DiskFileScanner::noteNamedAhead(const QSharedPointer<DiskFileUSNRecord>& record)
{
    const QSharedPointer<DiskFileUSNRecord> cached = recordCache.value(record->fileRef);
    if (!cached || (cached->fileName == record->fileName && cached->parentRef == record->parentRef))
        return;
    namedAhead.append(getFullPathFromRecord(cached));
    if (namedAhead.size() > MaxFoldersNamedAhead)
        namedAhead.removeFirst();
    auto folder = QSharedPointer<DiskFileUSNRecord>::create(*record);
    folder->reason = 0;
    recordCache.insert(record->fileRef, folder);
}

void DiskFileScanner::queueMovedFolder(const QString& path)
{
    FileQueue* queue = FileQueue::getSingletonPtr();
    const std::vector<std::wstring> formats = queue ? queue->supportFormatList() : std::vector<std::wstring>();
    if (formats.empty())
        return; // nothing would be kept
    // Stored a group at a time, as the full scan stores its rows.
    FileQueue::Grouping grouping;
    const QSharedPointer<DiskFileUSNRecord> none;
    try {
        PathFileScan walk(path.toStdWString(), formats);
        walk.start([&](const std::wstring& file) { processFile(QString::fromStdWString(file), none, 0); });
    } catch (const boost::filesystem::filesystem_error&) {
        // Gone or unreadable meanwhile: what was found is queued.
    }
}

QString DiskFileScanner::getFullPathFromRecord(QSharedPointer<DiskFileUSNRecord> record)
{
    QList<QString> parts{record ? record->fileName : QString()};
    QSet<quint64> visited;
    QSharedPointer<DiskFileUSNRecord> current = record;
    while (current && current->fileRef != MftRecordDecoder::RootRef) {
        const quint64 parent = current->parentRef;
        if (parent == MftRecordDecoder::RootRef)
            break;
        // A chain that comes back on itself (a corrupt table) ends here.
        if (visited.contains(parent) || parts.size() > MaxDepth)
            break;
        visited.insert(parent);
        if (!recordCache.contains(parent) && !foldersUnread.contains(parent))
            loadDiskFileRecords(parent);
        current = recordCache.value(parent);
        // A folder gone from the table (deleted before its entries were
        // read): no path, rather than the volume root and the name. Read
        // again for later records: it may only have been unreadable a moment.
        if (!current) {
            foldersUnread.insert(parent);
            return QString();
        }
        parts.prepend(current->fileName);
    }
    const VolumePathStyle style = volumePathStyle(diskLetter);
    parts.prepend(style.root);
    return parts.join(style.separator);
}

void DiskFileScanner::loadDiskFileRecords(unsigned long long fileRef)
{
    HANDLE volume = openVolumeDevice(diskLetter, 0);
    if (volume == INVALID_HANDLE_VALUE)
        return;
    NTFS_VOLUME_DATA_BUFFER volumeData;
    std::memset(&volumeData, 0, sizeof volumeData);
    DWORD returned = 0;
    if (!DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &volumeData, sizeof volumeData, &returned,
                         nullptr)) {
        CloseHandle(volume);
        return;
    }
    quint64 key = fileRef;
    QSharedPointer<DiskFileUSNRecord> record = readDiskFileRecordImp(volumeData, volume, fileRef);
    for (int depth = 0; record && depth < MaxDepth; ++depth) {
        recordCache.insert(key, record);
        if (record->parentRef == MftRecordDecoder::RootRef)
            break;
        QSharedPointer<DiskFileUSNRecord> parent = readDiskFileRecordImp(volumeData, volume, record->parentRef);
        if (!parent)
            break;
        key = parent->fileRef;
        record = parent;
    }
    CloseHandle(volume);
}

QSharedPointer<DiskFileUSNRecord> DiskFileScanner::readDiskFileRecordImp(NTFS_VOLUME_DATA_BUFFER& volumeData,
                                                                         void* volume, unsigned long long fileRef)
{
    using namespace NtfsLayout;
    const DWORD recordSize = volumeData.BytesPerFileRecordSegment;
    if (recordSize == 0 || recordSize > 64 * 1024)
        return {};
    fileRecordReads.fetch_add(1);
    const size_t header = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);
    std::vector<uint8_t> buffer(static_cast<size_t>(recordSize) + 15, 0);
    NTFS_FILE_RECORD_INPUT_BUFFER input;
    input.FileReferenceNumber.QuadPart = static_cast<LONGLONG>(fileRef);
    DWORD returned = 0;
    if (!DeviceIoControl(static_cast<HANDLE>(volume), FSCTL_GET_NTFS_FILE_RECORD, &input, sizeof input, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr))
        return {};
    // A number not in use answers with a lower record, which is not the one asked for.
    const quint64 number = le64(buffer.data()) & RecordNumberMask;
    if (number != (fileRef & RecordNumberMask))
        return {};
    QSharedPointer<DiskFileUSNRecord> entry;
    MftRecordDecoder::decode(buffer.data() + header, recordSize, number, [&](const MftRecordDecoder::Name& n) {
        if (entry || n.fileRef == MftRecordDecoder::RootRef)
            return;
        entry = QSharedPointer<DiskFileUSNRecord>::create();
        entry->fileName = n.text();
        entry->fileRef = n.fileRef;
        entry->parentRef = n.parentRef;
    });
    return entry;
}

/*
 * Runs one disk's scan on its own thread, in a role fixed at construction: either following the
 * change journal through readUSN(), or making one full pass over the master file table. The full
 * pass, under the mutex that all scanners share, first fills childRecords with the names of the
 * records in use, keyed by parent reference. It then walks that table depth-first from the root
 * through rebuildFile() and descend(), growing one pathBuffer as it goes. Each leaf path goes to
 * processFile(), which queues a row and wakes the announcing worker. The disk is marked scanned
 * only when the table was read whole.
 */
#include "Quillfen/DiskFileScanner.h"

#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "MftRecordDecoder.h"
#include "NtfsFormat.h"
#include "NtfsLayout.h"
#include "VolumeApi.h"
#include "VolumeDevice.h"
#include "VolumePaths.h"

#include "Ledgerwick/DiskScanCacheService.h"
#include "Ledgerwick/Records.h"
#include "Strandel/MessageDispatcher.h"

#include <QDir>
#include <QMutexLocker>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <vector>


namespace {

// Empty entries are dropped, since contains() with an empty string matches every path; the rest
// get native separators so they compare with rebuilt paths.
QList<QString> nativeEntries(const QList<QString>& paths)
{
    QList<QString> kept;
    for (const QString& path : paths) {
        if (!path.isEmpty())
            kept.append(QDir::toNativeSeparators(path));
    }
    return kept;
}

} // namespace

// The letter is upper-cased once, matching the upper-case letters of the volume table.
DiskFileScanner::DiskFileScanner(const QChar& disk, QMutex* scanMutex, const QList<QString>& ignorePaths,
                                 const QDateTime& /*time*/, bool fullScan)
    : diskLetter(disk.toUpper())
    , ignorePaths(nativeEntries(ignorePaths))
    , scanMutex(scanMutex)
    , fullScan(fullScan)
{
}

DiskFileScanner::~DiskFileScanner() = default;

void DiskFileScanner::setRunPeriod(int ms)
{
    m_runPeriod.store(ms > 0 ? ms : DefaultRunPeriod);
}

int DiskFileScanner::runPeriod() const
{
    return m_runPeriod.load();
}

void DiskFileScanner::run()
{
    do {
        // A full scan sets stopRequested, so its thread ends after one pass and one wait of
        // runPeriod(), unless it is woken sooner.
        startScan();
        // An interruption request ends the thread without the wait; readUSN
        // returns on one too. The program never asks for it.
        if (isInterruptionRequested())
            break;
        wait(runPeriod());
    } while (!stopRequested.load());
}

void DiskFileScanner::doScanWork()
{
    startScan();
}

void DiskFileScanner::wait(int ms)
{
    QMutexLocker locker(&waitMutex);
    // Returns after ms, or earlier on wakeUp() or stopScan(); zero or less returns at once.
    waitCondition.wait(&waitMutex, static_cast<unsigned long>(ms > 0 ? ms : 0));
}

void DiskFileScanner::wakeUp()
{
    waitCondition.wakeAll();
}

bool DiskFileScanner::stopScan()
{
    // Set before the wake so that run() sees it when the wait returns; a pass already running is
    // not cut short.
    stopRequested.store(true);
    waitCondition.wakeAll();
    return true;
}

void DiskFileScanner::checkExist(bool flag)
{
    checkExistFlag = flag;
}

void DiskFileScanner::setRestrictPaths(const QList<QString>& paths)
{
    restrictPaths = nativeEntries(paths);
}

void DiskFileScanner::showStatus(const QString& text, bool header)
{
    if (Strandel::MessageDispatcher* dispatcher = Strandel::MessageDispatcher::getSingletonPtr())
        dispatcher->showMessage(text, header);
}

void DiskFileScanner::startScan()
{
    // Both caches are emptied at every pass, so a journal pass starts with no cached folders and a
    // full scan starts with an empty table.
    childRecords.clear();
    recordCache.clear();
    if (!fullScan) {
        readUSN();
        return;
    }

    // Only full scans take the shared mutex, so table reads of different disks never overlap,
    // while journal passes keep running.
    QMutexLocker locker(scanMutex);
    showStatus(QStringLiteral("开始扫描%1盘...").arg(diskLetter), true);
    const bool tableRead = buildBaseFileRecords();
    showStatus(QStringLiteral("开始重建%1盘路径...").arg(diskLetter), true);
    {
        // Rows are stored a group at a time, all of them before the disk is marked.
        FileQueue::Grouping grouping;
        rebuildFile([this](const QString& path, QSharedPointer<DiskFileUSNRecord> entry) {
            processFile(path, entry, 0);
        });
    }
    showStatus(QStringLiteral("结束重建%1盘路径...").arg(diskLetter), true);
    childRecords.clear();
    recordCache.clear();
    showStatus(QStringLiteral("结束扫描%1盘...").arg(diskLetter), true);
    showStatus(QString(), true);
    // Released before the disk is marked, so the next waiting full scan can start.
    locker.unlock();

    // A table that could not be read, or not all of it, leaves the disk
    // unmarked, so the next start tries again.
    if (tableRead && tableWhole) {
        if (DiskScanCacheService* service = DiskScanCacheService::getSingletonPtr())
            service->setScan(QString(diskLetter).toStdWString(), 1);
    }
    // Set whatever the outcome, so a full scanner runs one pass only.
    stopRequested.store(true);
}

bool DiskFileScanner::isIgnorePath(const QString& path)
{
    if (path.isEmpty())
        return true;
    const QChar sep = QDir::separator();
    // A name starting with a dot anywhere in the path hides it; for example "C:\Users\a\.cache\f"
    // holds "\." on Windows.
    if (path.contains(QString(sep) + QStringLiteral("..")) || path.contains(QString(sep) + QLatin1Char('.')))
        return true;
    for (const QString& ignore : ignorePaths) {
        // Substring match without case, so an ignore entry "C:\Temp" also hides "C:\Temporary\x".
        if (path.contains(ignore, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool DiskFileScanner::isRestrictPath(const QString& path)
{
    // An empty list restricts nothing.
    if (restrictPaths.isEmpty())
        return true;
    for (const QString& restrict : restrictPaths) {
        if (path.contains(restrict, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool DiskFileScanner::recordExists(DiskFileUSNRecord* record)
{
    if (!record)
        return false;
    // Walks the parent's child entries; a match needs both the file reference and the name, the
    // name compared without case.
    for (MftEntryTable::Index entry = childRecords.first(record->parentRef); entry;
         entry = childRecords.next(entry)) {
        if (childRecords.fileRef(entry) == record->fileRef
            && childRecords.name(entry).compare(record->fileName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void DiskFileScanner::processFile(const QString& path, QSharedPointer<DiskFileUSNRecord> record, int forceUpdate)
{
    // Each call queues one row; a null record leaves reason and attributes at their defaults, and
    // a non-zero forceUpdate also shows the path.
    auto item = boost::make_shared<FileItemCache>();
    item->id = 0;
    item->fullPath = path.toStdWString();
    item->queueTime = QDateTime::currentMSecsSinceEpoch();
    if (record) {
        item->reason = record->reason;
        item->attributes = record->attributes;
    }
    item->forceUpdate = forceUpdate;
    if (FileQueue* queue = FileQueue::getSingletonPtr())
        queue->addItem(item);
    if (SendFileWorkerV2* announcer = SendFileWorkerV2::getSingletonPtr())
        announcer->wakeup();
    if (forceUpdate != 0)
        showStatus(path, false);
}

bool DiskFileScanner::buildBaseFileRecords()
{
    using namespace NtfsLayout;
    // Cleared first, so every early return leaves the disk unmarked.
    tableWhole = false;
    HANDLE volume = openVolumeDevice(diskLetter, 0);
    if (volume == INVALID_HANDLE_VALUE)
        return false;

    NTFS_VOLUME_DATA_BUFFER volumeData;
    std::memset(&volumeData, 0, sizeof volumeData);
    DWORD returned = 0;
    if (!DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &volumeData, sizeof volumeData, &returned,
                         nullptr)
        || volumeData.BytesPerFileRecordSegment == 0 || volumeData.MftValidDataLength.QuadPart < 0) {
        CloseHandle(volume);
        return false;
    }
    const DWORD recordSize = volumeData.BytesPerFileRecordSegment;
    // Only the valid part of the table is read; for example 262144000 valid bytes of 1024-byte
    // records give 256000 numbers.
    const quint64 count = static_cast<quint64>(volumeData.MftValidDataLength.QuadPart) / recordSize;
    childRecords.reserve(count, static_cast<quint64>(volumeData.MftValidDataLength.QuadPart));
    bool whole = true;
    auto addNames = [this, &whole](const uint8_t* record, size_t size, quint64 number) {
        MftRecordDecoder::decode(record, size, number, [&](const MftRecordDecoder::Name& n) {
            // The root is not added; rebuildFile starts from it by its reference.
            if (n.fileRef == MftRecordDecoder::RootRef)
                return;
            // A refused entry means names are missing from the table, so the disk will not be
            // marked.
            if (!childRecords.add(n.fileRef, n.parentRef, n.name, n.length))
                whole = false;
        });
    };

#ifdef _WIN32
    const size_t header = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);
    std::vector<uint8_t> buffer(static_cast<size_t>(recordSize) + 15);
    for (quint64 i = 0; i < count; ++i) {
        // Zeroed for each record, so bytes of the previous answer never show through a shorter
        // one.
        std::memset(buffer.data(), 0, buffer.size());
        NTFS_FILE_RECORD_INPUT_BUFFER input;
        input.FileReferenceNumber.QuadPart = static_cast<LONGLONG>(i);
        if (!DeviceIoControl(volume, FSCTL_GET_NTFS_FILE_RECORD, &input, sizeof input, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
            // A torn record reads as what it is; any other failure leaves part of the table unread.
            if (GetLastError() != ERROR_FILE_CORRUPT)
                whole = false;
            continue;
        }
        // A number not in use answers with a lower record, handled under its own number.
        const quint64 number = NtfsFormat::recordNumber(le64(buffer.data()));
        // For example, asking for 100 when it is unused returns 99, whose names were already added
        // under number 99.
        if (number == i)
            addNames(buffer.data() + header, recordSize, number);
    }
#else
    // The same answers per number as the file-record control, a block at a time.
    for (quint64 first = 0; first < count;) {
        FILE_RECORD_BLOCK block;
        // A failed or empty block, or one with another record size, ends the read with the table
        // counted as incomplete.
        if (!ReadFileRecordBlock(volume, first, &block) || block.Count == 0 || block.BytesPerRecord != recordSize) {
            whole = false;
            break;
        }
        if (!block.TableWhole)
            whole = false;
        // The last block is clipped to the valid count; for example, with count 1000 and first
        // 992, a block of 16 yields 8.
        const quint64 n = std::min<quint64>(block.Count, count - first);
        for (quint64 k = 0; k < n; ++k) {
            if (block.States[k] == FILE_RECORD_IN_USE)
                addNames(block.Records + k * recordSize, recordSize, first + k);
            else if (block.States[k] == FILE_RECORD_UNREADABLE)
                whole = false;
        }
        first += n;
    }
#endif
    CloseHandle(volume);
    tableWhole = whole;
    // True means the table was read at all; tableWhole says whether all of it was.
    return true;
}

void DiskFileScanner::rebuildFile(std::function<void(const QString&, QSharedPointer<DiskFileUSNRecord>)> fn)
{
    const VolumePathStyle style = volumePathStyle(diskLetter);
    // Kept in members because descend() and buildFileFromParent() join path parts with it.
    separator = style.separator;
    descent.clear();
    // The root starts the chain of folders on the way down, so a folder that points back to it is
    // not walked.
    descent.push_back(MftRecordDecoder::RootRef);
    pathBuffer = style.root;
    pathBuffer.reserve(1024);
    const qsizetype rootLength = pathBuffer.size();
    const QSharedPointer<DiskFileUSNRecord> none;
    for (MftEntryTable::Index entry = childRecords.first(MftRecordDecoder::RootRef); entry;
         entry = childRecords.next(entry)) {
        pathBuffer.truncate(rootLength);
        pathBuffer.append(separator);
        childRecords.appendName(entry, pathBuffer);
        // Entries directly under the root are queued at once, without a wake-up.
        auto item = boost::make_shared<FileItemCache>();
        item->id = 0;
        item->fullPath = pathBuffer.toStdWString();
        item->queueTime = QDateTime::currentMSecsSinceEpoch();
        item->forceUpdate = 0;
        if (FileQueue* queue = FileQueue::getSingletonPtr())
            queue->addItem(item);
        // The count covers the root and this name, hence 2; MaxDepth is checked against it.
        descend(childRecords.fileRef(entry), entry, none, 2, fn);
    }
    // Releases the path buffer and the leaf record once the walk is done.
    descent.clear();
    pathBuffer = QString();
    leafRecord.reset();
}

void DiskFileScanner::buildFileFromParent(QSharedPointer<DiskFileUSNRecord> entry, const QList<QString>& parts,
                                          std::function<void(const QString&, QSharedPointer<DiskFileUSNRecord>)> fn)
{
    if (!entry)
        return;
    // The joined parts form the path and their count is the depth passed on; a folder with no
    // children hands the given record itself to fn.
    pathBuffer = parts.join(separator);
    descend(entry->fileRef, 0, entry, static_cast<int>(parts.size()), fn);
}

void DiskFileScanner::descend(quint64 ref, MftEntryTable::Index entry, const QSharedPointer<DiskFileUSNRecord>& record,
                              int components, const PathFunction& fn)
{
    MftEntryTable::Index child = childRecords.first(ref);
    // No children: a file or an empty folder, handed to fn with its full path.
    if (!child) {
        if (record) {
            fn(pathBuffer, record);
            return;
        }
        // One leafRecord is rewritten for every leaf of the walk, holding only name, reference and
        // parent, so fn must copy whatever it keeps.
        if (!leafRecord)
            leafRecord = QSharedPointer<DiskFileUSNRecord>::create();
        leafRecord->fileName.truncate(0);
        childRecords.appendName(entry, leafRecord->fileName);
        leafRecord->fileRef = ref;
        leafRecord->parentRef = childRecords.parentRef(entry);
        fn(pathBuffer, leafRecord);
        return;
    }
    // A directory met again on its own way down, or one too deep, is left out.
    if (components > MaxDepth || std::find(descent.begin(), descent.end(), ref) != descent.end())
        return;
    descent.push_back(ref);
    // The path up to this folder, restored before each child and after the loop, so pathBuffer
    // goes back to what the caller built.
    const qsizetype length = pathBuffer.size();
    // Most recently added first.
    for (; child; child = childRecords.next(child)) {
        pathBuffer.truncate(length);
        pathBuffer.append(separator);
        childRecords.appendName(child, pathBuffer);
        // Children carry no record and one more component.
        descend(childRecords.fileRef(child), child, QSharedPointer<DiskFileUSNRecord>(), components + 1, fn);
    }
    pathBuffer.truncate(length);
    descent.pop_back();
    childRecords.remove(ref);
}

#include "Quillfen/DiskFileScanner.h"

#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "MftRecordDecoder.h"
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

#include <cstring>
#include <vector>

std::atomic<int> DiskFileScanner::s_runPeriod{DiskFileScanner::DefaultRunPeriod};

namespace {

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
    s_runPeriod.store(ms > 0 ? ms : DefaultRunPeriod);
}

int DiskFileScanner::runPeriod()
{
    return s_runPeriod.load();
}

void DiskFileScanner::run()
{
    do {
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
    waitCondition.wait(&waitMutex, static_cast<unsigned long>(ms > 0 ? ms : 0));
}

void DiskFileScanner::wakeUp()
{
    waitCondition.wakeAll();
}

bool DiskFileScanner::stopScan()
{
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
    childRecords.clear();
    recordCache.clear();
    if (!fullScan) {
        readUSN();
        return;
    }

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
    locker.unlock();

    // A table that could not be read leaves the disk unmarked, so the next
    // start tries again.
    if (tableRead) {
        if (DiskScanCacheService* service = DiskScanCacheService::getSingletonPtr())
            service->setScan(QString(diskLetter).toStdWString(), 1);
    }
    stopRequested.store(true);
}

bool DiskFileScanner::isIgnorePath(const QString& path)
{
    if (path.isEmpty())
        return true;
    const QChar sep = QDir::separator();
    if (path.contains(QString(sep) + QStringLiteral("..")) || path.contains(QString(sep) + QLatin1Char('.')))
        return true;
    for (const QString& ignore : ignorePaths) {
        if (path.contains(ignore, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool DiskFileScanner::isRestrictPath(const QString& path)
{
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
    for (auto it = childRecords.constFind(record->parentRef);
         it != childRecords.constEnd() && it.key() == record->parentRef; ++it) {
        const QSharedPointer<DiskFileUSNRecord>& entry = it.value();
        if (entry && entry->fileRef == record->fileRef
            && entry->fileName.compare(record->fileName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void DiskFileScanner::processFile(const QString& path, QSharedPointer<DiskFileUSNRecord> record, int forceUpdate)
{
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
    const quint64 count = static_cast<quint64>(volumeData.MftValidDataLength.QuadPart) / recordSize;
    const size_t header = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);
    std::vector<uint8_t> buffer(static_cast<size_t>(recordSize) + 15);

    for (quint64 i = 0; i < count; ++i) {
        std::memset(buffer.data(), 0, buffer.size());
        NTFS_FILE_RECORD_INPUT_BUFFER input;
        input.FileReferenceNumber.QuadPart = static_cast<LONGLONG>(i);
        DeviceIoControl(volume, FSCTL_GET_NTFS_FILE_RECORD, &input, sizeof input, buffer.data(),
                        static_cast<DWORD>(buffer.size()), &returned, nullptr);
        // A number not in use answers with a lower record, handled under its own number.
        const quint64 number = le64(buffer.data()) & RecordNumberMask;
        if (number != i)
            continue;
        MftRecordDecoder::decode(buffer.data() + header, recordSize, number, [this](const MftRecordDecoder::Name& n) {
            if (n.fileRef == MftRecordDecoder::RootRef)
                return;
            auto entry = QSharedPointer<DiskFileUSNRecord>::create();
            entry->fileName = n.text();
            entry->fileRef = n.fileRef;
            entry->parentRef = n.parentRef;
            childRecords.insert(n.parentRef, entry);
        });
    }
    CloseHandle(volume);
    return true;
}

void DiskFileScanner::rebuildFile(std::function<void(const QString&, QSharedPointer<DiskFileUSNRecord>)> fn)
{
    const VolumePathStyle style = volumePathStyle(diskLetter);
    separator = style.separator;
    descent.clear();
    descent.insert(MftRecordDecoder::RootRef);
    const QList<QSharedPointer<DiskFileUSNRecord>> roots = childRecords.values(MftRecordDecoder::RootRef);
    for (const QSharedPointer<DiskFileUSNRecord>& entry : roots) {
        const QList<QString> parts{style.root, entry->fileName};
        // Entries directly under the root are queued at once, without a wake-up.
        auto item = boost::make_shared<FileItemCache>();
        item->id = 0;
        item->fullPath = parts.join(separator).toStdWString();
        item->queueTime = QDateTime::currentMSecsSinceEpoch();
        item->reason = entry->reason;
        item->attributes = entry->attributes;
        item->forceUpdate = 0;
        if (FileQueue* queue = FileQueue::getSingletonPtr())
            queue->addItem(item);
        buildFileFromParent(entry, parts, fn);
    }
    descent.clear();
}

void DiskFileScanner::buildFileFromParent(QSharedPointer<DiskFileUSNRecord> entry, const QList<QString>& parts,
                                          std::function<void(const QString&, QSharedPointer<DiskFileUSNRecord>)> fn)
{
    const quint64 ref = entry->fileRef;
    auto it = childRecords.constFind(ref);
    if (it == childRecords.constEnd()) {
        fn(parts.join(separator), entry);
        return;
    }
    // A directory met again on its own way down, or one too deep, is left out.
    if (descent.contains(ref) || parts.size() > MaxDepth)
        return;
    descent.insert(ref);
    // Most recently inserted first, as values() gives them.
    QList<QSharedPointer<DiskFileUSNRecord>> children;
    for (; it != childRecords.constEnd() && it.key() == ref; ++it)
        children.append(it.value());
    // One copy of the components per folder; the last one names each child in turn.
    QList<QString> childParts;
    childParts.reserve(parts.size() + 1);
    childParts.append(parts);
    childParts.append(QString());
    for (const QSharedPointer<DiskFileUSNRecord>& child : children) {
        childParts.last() = child->fileName;
        buildFileFromParent(child, childParts, fn);
    }
    descent.remove(ref);
    childRecords.remove(ref);
}

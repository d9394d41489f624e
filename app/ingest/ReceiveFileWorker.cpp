#include "ingest/ReceiveFileWorker.h"

#include "ingest/FileDataStore.h"
#include "ingest/ExtractAhead.h"
#include "process/StoreStatus.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "Ledgerwick/GroupTagTypeService.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"
#include "Strandel/MessageDispatcher.h"
#include "Strandel/ThreadRestartTrigger.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>

namespace {

void writeNormal(const std::wstring& line)
{
    if (Base::Logger* logger = Base::Logger::getSingletonPtr())
        logger->writeNormal(line);
}

} // namespace

BASE_SINGLETON_DEFINE(ReceiveFileWorker)

ReceiveFileWorker::ReceiveFileWorker(QObject* parent)
    : QObject(parent)
{
}

ReceiveFileWorker::~ReceiveFileWorker() = default;

void ReceiveFileWorker::startWork()
{
    if (workThread) {
        workThread->deleteLater();
        workThread = nullptr;
    }
    if (restartTrigger) {
        restartTrigger->deleteLater();
        restartTrigger = nullptr;
    }

    restartTrigger = new Strandel::ThreadRestartTrigger([this]() { restartWork(); });
    workThread = new QThread();
    connect(workThread, &QThread::started, workThread, [this]() { onThreadStarted(); }, Qt::DirectConnection);
    // Runs in the ending thread before the trigger's restart, which is queued
    // to the trigger's thread: the worker has left the ended thread by then.
    connect(workThread, &QThread::finished, workThread, [this]() { onThreadFinishing(); }, Qt::DirectConnection);
    connect(workThread, &QThread::finished, restartTrigger, &Strandel::ThreadRestartTrigger::onFinished);
    moveToThread(workThread);
    workThread->start(QThread::InheritPriority);
}

bool ReceiveFileWorker::stopWork(int timeoutMs)
{
    stopping.store(true);
    if (!workThread)
        return true;
    if (restartTrigger) {
        disconnect(workThread, &QThread::finished, restartTrigger, nullptr);
        restartTrigger->deleteLater();
        restartTrigger = nullptr;
    }
    workThread->quit();
    return workThread->wait(QDeadlineTimer(timeoutMs));
}

void ReceiveFileWorker::onThreadStarted()
{
    // One connection: a restarted worker receives each announcement once.
    // Each announcement is counted where it is made and handled in the
    // worker's thread, so that a batch knows whether another one waits.
    SendFileWorkerV2* announcer = SendFileWorkerV2::getSingletonPtr();
    if (!announcer || announcer == listenedTo)
        return;
    listenedTo = announcer;
    connect(announcer, &SendFileWorkerV2::sigFileComming, this, [this]() {
        announcements.fetch_add(1);
        QMetaObject::invokeMethod(this, &ReceiveFileWorker::onPersistFile, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

void ReceiveFileWorker::onThreadFinishing()
{
    dropNextBatch();
    // Only the owning thread may give an object away; leave the ended thread
    // without affinity so that the restart can take the worker over, with the
    // announcements that were still waiting for it.
    if (QObject::thread() == QThread::currentThread())
        moveToThread(nullptr);
}

void ReceiveFileWorker::restartWork()
{
    if (!QObject::thread())
        moveToThread(QThread::currentThread());
    startWork();
}

void ReceiveFileWorker::onPersistFile()
{
    announcements.fetch_sub(1);
    FileQueue* queue = FileQueue::getSingletonPtr();
    FileItemCacheSerivice* rows = FileItemCacheSerivice::getSingletonPtr();
    // A store that refused every write is left alone for a while; the rows wait.
    if (!queue || !rows || stopping.load() || !pausedUntil.hasExpired()) {
        dropNextBatch();
        return;
    }
    // The batch begun while the one before was stored.
    if (nextBatch) {
        const std::unique_ptr<Batch> begun = std::move(nextBatch);
        storeBatch(*begun, true);
        return;
    }
    // One batch per announcement; rows beyond it wait for the next one, and
    // rows whose volume is away take no place in it.
    const std::vector<FileItemCachePtr> items = readyRowsAfter(0);
    if (items.empty())
        return;
    const std::vector<int> tries = rows->getAttempts(rowIds(items));
    if (neverTried(tries)) {
        Batch batch;
        if (beginBatch(batch, items, tries))
            storeBatch(batch, true);
        return;
    }
    // A batch cut short or refused before: each row alone, so that a file
    // that ends the process, or a record the store refuses, uses up only its
    // own attempts.
    for (size_t i = 0; i < items.size() && !stopping.load() && pausedUntil.hasExpired(); ++i) {
        Batch alone;
        if (beginBatch(alone, {items[i]}, {i < tries.size() ? tries[i] : 0}))
            storeBatch(alone, false);
    }
}

std::vector<FileItemCachePtr> ReceiveFileWorker::readyRowsAfter(int afterId)
{
    FileQueue* queue = FileQueue::getSingletonPtr();
    if (!queue)
        return {};
    volumes = FileVolumes();
    keepAwayFolders();
    return queue->getReadyItemsAfter(afterId, [this](const FileItemCachePtr& item) { return waitingFolder(item); });
}

bool ReceiveFileWorker::neverTried(const std::vector<int>& tries)
{
    return std::all_of(tries.begin(), tries.end(), [](int n) { return n == 0; });
}

std::vector<int> ReceiveFileWorker::rowIds(const std::vector<FileItemCachePtr>& items)
{
    std::vector<int> ids;
    for (const FileItemCachePtr& item : items)
        ids.push_back(item ? item->id : 0);
    return ids;
}

std::vector<int> ReceiveFileWorker::rowIds(const Batch& batch)
{
    std::vector<int> ids;
    for (const Row& row : batch.rows)
        ids.push_back(row.item->id);
    return ids;
}

size_t ReceiveFileWorker::placeOf(const Batch& batch, const FileItemCachePtr& item)
{
    // Each row of a batch is an item of its own.
    const auto found = std::find_if(batch.rows.begin(), batch.rows.end(),
                                    [&item](const Row& row) { return row.item == item; });
    return static_cast<size_t>(found - batch.rows.begin());
}

bool ReceiveFileWorker::beginBatch(Batch& batch, const std::vector<FileItemCachePtr>& items,
                                   const std::vector<int>& tries, const std::set<std::wstring>& recordedBefore)
{
    FileItemCacheSerivice* rows = FileItemCacheSerivice::getSingletonPtr();
    if (!rows)
        return false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i])
            batch.rows.push_back({items[i], i < tries.size() ? tries[i] : 0, false});
    }
    // Counted before any file is read: a process that ends during the
    // extraction leaves the count behind. Not while the store refuses
    // writes: rows tried again then are not counted (a small write might
    // pass where their records do not, and no attempt is theirs to lose).
    batch.counted = !writeFailed;
    if (batch.counted && !rows->addAttempt(rowIds(batch))) {
        const StoreFailure failure = DatabasePool::lastFailure();
        reportWrite(failure.failed() ? failure : StoreFailure::unexplained());
        pauseAfterRefusal();
        return false;
    }
    // The files to extract are extracted ahead of their turn.
    batch.ahead = std::make_unique<ExtractAhead>(planRecords(batch, recordedBefore));
    return true;
}

std::vector<ExtractAhead::File> ReceiveFileWorker::planRecords(Batch& batch,
                                                                const std::set<std::wstring>& recordedBefore)
{
    FileQueue* queue = FileQueue::getSingletonPtr();
    FileDataService* files = FileDataService::getSingletonPtr();
    std::vector<ExtractAhead::File> ahead(batch.rows.size());
    for (size_t i = 0; i < batch.rows.size(); ++i) {
        Row& row = batch.rows[i];
        const std::wstring& path = row.item->fullPath;
        const std::wstring extension = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(path));
        if (extension.empty() || !queue || !queue->isSupportFormat(QString::fromStdWString(extension)))
            continue;
        // A file the journal told deleted and not there again: nothing to
        // read or store, whatever became of its folder or volume.
        if (toldDeleted(row.item) && !QFileInfo::exists(QString::fromStdWString(path)))
            continue;
        // A full-scan row never replaces a stored file; a change-journal row
        // (forced) always does.
        if (row.item->forceUpdate < 1
            && (batch.recordPaths.count(path) || recordedBefore.count(path) || !files || files->getByFullPath(path)))
            continue;
        row.makesRecord = true;
        batch.recordPaths.insert(path);
        // Not for a row given up (its record has no text) or of an away volume.
        if (row.tries < MaxAttempts && waitingFolder(row.item).isEmpty())
            ahead[i] = {path, extension};
    }
    return ahead;
}

void ReceiveFileWorker::storeBatch(Batch& batch, bool mayTakeNext)
{
    // persistFile works in this batch until it is stored; the next batch,
    // begun meanwhile, is not stored here.
    Q_ASSERT(!currentBatch);
    currentBatch = &batch;
    const auto leave = qScopeGuard([this]() { currentBatch = nullptr; });
    // The files of the next batch are read while this one is stored.
    if (mayTakeNext)
        takeNextBatch(batch);
    for (const Row& row : batch.rows) {
        if (stopping.load() || batch.storeRefusing)
            break;
        persistFile(row.item);
    }
    batch.ahead.reset();
    if (!batch.storeRefusing)
        commitPending(batch);

    // Rows left queued for no fault of their own: not an attempt.
    std::vector<int> giveBack;
    for (const Row& row : batch.rows) {
        const int id = row.item->id;
        if (batch.counted && !batch.finished.count(id) && !batch.refused.count(id) && !batch.retried.count(id))
            giveBack.push_back(id);
    }
    giveBackAttempts(giveBack);
    // Rows of a volume that is away stay where they are; the next batches
    // pass over them until it is back.
    if (batch.storeRefusing)
        pauseAfterRefusal();
    // The next batch was taken as if this one were stored whole.
    if (batch.storeRefusing || !batch.refused.empty() || stopping.load())
        dropNextBatch();
}

void ReceiveFileWorker::takeNextBatch(const Batch& current)
{
    FileQueue* queue = FileQueue::getSingletonPtr();
    FileItemCacheSerivice* rows = FileItemCacheSerivice::getSingletonPtr();
    // Only for an announcement that waits already: each still takes one batch.
    if (!queue || !rows || announcements.load() <= 0 || nextBatch || stopping.load())
        return;
    int after = 0;
    for (const Row& row : current.rows)
        after = std::max(after, row.item->id);
    const std::vector<FileItemCachePtr> following = readyRowsAfter(after);
    if (following.empty())
        return;
    const std::vector<int> tries = rows->getAttempts(rowIds(following));
    // Rows tried before go alone, at their own announcement.
    if (!neverTried(tries))
        return;
    // Paths this batch is to store count as stored for the next one.
    auto next = std::make_unique<Batch>();
    if (beginBatch(*next, following, tries, current.recordPaths))
        nextBatch = std::move(next);
}

void ReceiveFileWorker::dropNextBatch()
{
    if (!nextBatch)
        return;
    std::unique_ptr<Batch> dropped = std::move(nextBatch);
    dropped->ahead.reset();
    const std::vector<int> ids = dropped->counted ? rowIds(*dropped) : std::vector<int>();
    dropped.reset();
    // Not stored for no fault of their own: not an attempt.
    giveBackAttempts(ids);
}

void ReceiveFileWorker::persistFile(const FileItemCachePtr& item)
{
    if (!currentBatch)
        return;
    Batch& batch = *currentBatch;
    const size_t place = placeOf(batch, item);
    if (place == batch.rows.size())
        return;
    const int attempt = batch.rows[place].tries + 1;
    if (attempt > MaxAttempts + 1) {
        // Not even the record without text could be stored: the row must
        // not hold up the queue for ever.
        writeNormal(L"queued file dropped, its record cannot be stored: " + item->fullPath);
        batch.pending.push_back({item->id, item->fullPath, FileDataPtr(), false});
        commitPending(batch);
        return;
    }
    // A file of a volume that is not mounted is not missing: it waits.
    if (!waitingFolder(item).isEmpty())
        return;
    const bool extract = attempt <= MaxAttempts;
    FileDataPtr record;
    try {
        record = recordFor(batch, place, extract);
    } catch (...) {
        // Nothing stored for this row; the rest of the batch goes on.
    }
    // No text because the file is not there. Its volume went away meanwhile
    // (or the file cannot be looked at): the row waits as well, and the
    // volumes are looked at again, so the rest of the batch finds the volume
    // away before reading its files. The file is gone: the row leaves, and
    // its record, as stored, is the page's to remove by the same rule.
    const bool fromFile = record && (!record->content.empty() || QFileInfo::exists(QString::fromStdWString(item->fullPath)));
    bool gone = false;
    if (record && !fromFile) {
        FileDataService* files = FileDataService::getSingletonPtr();
        const FileDataPtr before = files ? files->getByFullPath(item->fullPath) : FileDataPtr();
        const qint64 storedAt = before ? before->updateTime.toMSecsSinceEpoch() : FileVolumes::NoRecord;
        // Read afresh once a batch; a mount or unmount since shows anyway.
        volumes = batch.volumesRenewed ? FileVolumes() : FileVolumes::renewed();
        batch.volumesRenewed = true;
        QString folder;
        const FileVolumes::Presence presence =
            volumes.presence(QString::fromStdWString(item->fullPath), storedAt, &folder);
        if (presence == FileVolumes::Presence::Away) {
            if (!awayFolders.contains(folder))
                awayFolders << folder;
            return;
        }
        gone = presence == FileVolumes::Presence::Gone;
    }
    // Its folder gone as well, though the journal did not tell the file
    // deleted: the folder may have been renamed, its move not read yet. The
    // row is tried again after it, its attempt counted. A file told deleted
    // is gone whatever became of its folder: its row leaves now.
    if (record && !fromFile && extract && !toldDeleted(item)
        && !QFileInfo::exists(QFileInfo(QString::fromStdWString(item->fullPath)).path())) {
        batch.retried.insert(item->id);
        return;
    }
    if (gone)
        record.reset();
    else if (record && !extract)
        writeNormal(L"text extraction given up after " + std::to_wstring(MaxAttempts)
                    + L" attempts, stored without text: " + item->fullPath);
    if (record)
        batch.pendingChars += record->content.size();
    batch.pending.push_back({item->id, item->fullPath, record, fromFile});
    if (batch.pendingChars >= TextBudget)
        commitPending(batch);
}

bool ReceiveFileWorker::toldDeleted(const FileItemCachePtr& item)
{
    // The change journal's reason bit for a deleted file.
    constexpr unsigned int ReasonFileDelete = 0x00000200;
    return item->forceUpdate >= 1 && (item->reason & ReasonFileDelete);
}

void ReceiveFileWorker::keepAwayFolders()
{
    // A mount or unmount since: each is looked at again where its rows are.
    if (volumes.generation() != awayGeneration) {
        awayGeneration = volumes.generation();
        awayFolders.clear();
        return;
    }
    awayFolders.removeIf([this](const QString& folder) { return !volumes.looksAway(folder); });
}

QString ReceiveFileWorker::waitingFolder(const FileItemCachePtr& item) const
{
    const QString path = QString::fromStdWString(item->fullPath);
    if (!volumes.isMounted(path))
        return volumes.volumeRoot(path);
    for (const QString& folder : awayFolders) {
        if (Base::StringUtil::isUnder(path, folder, QLatin1Char('/')))
            return folder;
    }
    return QString();
}

FileDataPtr ReceiveFileWorker::recordFor(Batch& batch, size_t place, bool extract)
{
    const Row& row = batch.rows[place];
    if (!row.makesRecord)
        return FileDataPtr();
    const std::wstring& path = row.item->fullPath;
    const std::wstring extension = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(path));
    std::wstring text;
    if (extract && batch.ahead && batch.ahead->take(place, text))
        return FileDataStore::recordWithText(path, extension, std::move(text));
    return FileDataStore::makeRecord(path, extension, extract);
}

void ReceiveFileWorker::commitPending(Batch& batch)
{
    std::vector<Entry> entries;
    entries.swap(batch.pending);
    batch.pendingChars = 0;
    if (!entries.empty())
        storeEntries(batch, entries, false);
}

bool ReceiveFileWorker::storeEntries(Batch& batch, const std::vector<Entry>& entries, bool repaired)
{
    FileItemCacheSerivice* rows = FileItemCacheSerivice::getSingletonPtr();
    FileDataService* files = FileDataService::getSingletonPtr();
    if (!rows || !files || batch.storeRefusing)
        return false;
    std::vector<int> ids;
    for (const Entry& entry : entries)
        ids.push_back(entry.rowId);
    // Kept moves are written before, not inside, the batch's transaction.
    files->writePendingMoves();
    std::vector<int> done;
    const auto store = [&](const std::vector<std::wstring>& paths) {
        std::vector<FileDataPtr> records;
        done.clear();
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            // A row gone: nothing is written for it.
            if (paths[i].empty()) {
                done.push_back(entry.rowId);
                continue;
            }
            // A rename moved the row since it was read: the record goes to
            // its new path, unless the file was not read at the old one (the
            // text read after the file left it, or no record made); then the
            // row stays queued under the new path.
            if (paths[i] != entry.path) {
                if (!entry.fromFile)
                    continue;
                entry.record->fullPath = paths[i];
                entry.record->extension = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(paths[i]));
            }
            if (entry.record)
                records.push_back(entry.record);
            done.push_back(entry.rowId);
        }
        return files->addBatch(records, [rows, &done]() { return rows->remove(done); });
    };
    if (rows->finishRows(ids, store)) {
        batch.finished.insert(done.begin(), done.end());
        reportWrite(StoreFailure());
        if (!owedAttempts.empty() && rows->addAttempt(owedAttempts, -1))
            owedAttempts.clear();
        return true;
    }
    const StoreFailure failure = DatabasePool::lastFailure();
    if (failure.refusesEveryWrite) {
        batch.storeRefusing = true;
        reportWrite(failure);
        return false;
    }
    // A keyword index damaged on disk refuses the texts that touch it: it
    // is checked (and rebuilt) once a run, then the part is tried again.
    static std::atomic<bool> indexChecked {false};
    if (failure.kind == StoreFailure::Corrupt && !repaired && !indexChecked.exchange(true)) {
        writeNormal(L"keyword index refused a write, checking it: " + Base::StringUtil::fromUtf8(failure.message));
        if (files->repairIndexes())
            return storeEntries(batch, entries, true);
    }
    // Something in this part is refused while other writes succeed: halves,
    // down to the one row, whose attempt stays counted.
    if (entries.size() == 1) {
        batch.refused.insert(entries.front().rowId);
        if (!batch.counted)
            rows->addAttempt({entries.front().rowId});
        return false;
    }
    const auto middle = entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2);
    const bool first = storeEntries(batch, std::vector<Entry>(entries.begin(), middle), repaired);
    const bool second = storeEntries(batch, std::vector<Entry>(middle, entries.end()), repaired);
    return first && second;
}

void ReceiveFileWorker::giveBackAttempts(const std::vector<int>& ids)
{
    FileItemCacheSerivice* rows = FileItemCacheSerivice::getSingletonPtr();
    if (ids.empty() || !rows)
        return;
    // While the store refuses writes, even this small one waits: a write
    // that passes would end the failure in the log before it has ended.
    if (writeFailed || !rows->addAttempt(ids, -1))
        owedAttempts.insert(owedAttempts.end(), ids.begin(), ids.end());
}

void ReceiveFileWorker::pauseAfterRefusal()
{
    pauseMs = pauseMs == 0 ? FirstPauseMs : std::min(pauseMs * 2, LongestPauseMs);
    // The rows are taken again at the first announcement after the pause.
    pausedUntil.setRemainingTime(pauseMs);
}

void ReceiveFileWorker::reportWrite(const StoreFailure& failure)
{
    QString text;
    if (!failure.failed()) {
        pauseMs = 0;
        if (!writeFailed)
            return;
        writeFailed = false;
        text = QStringLiteral("数据库恢复写入，继续保存文件");
    } else {
        if (writeFailed)
            return;
        writeFailed = true;
        text = QStringLiteral("数据库无法写入，文件未保存：%1")
                   .arg(StoreStatus::describe(failure));
    }
    // The program's status listener logs the text; without one, it is logged here.
    if (Strandel::MessageDispatcher* dispatcher = Strandel::MessageDispatcher::getSingletonPtr())
        dispatcher->showMessage(text, false);
    else
        writeNormal(text.toStdWString());
}

void ReceiveFileWorker::onReloadGroupTagTypeData()
{
    GroupTagTypeService* groups = GroupTagTypeService::getSingletonPtr();
    if (!groups)
        return;
    ruleIndex.rebuild(groups->getTreeData(0, GroupRecord));
}

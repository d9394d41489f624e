#include "ingest/ReceiveFileWorker.h"

#include "ingest/FileDataStore.h"
#include "ingest/StoreStatus.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "Ledgerwick/GroupTagTypeService.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"
#include "Strandel/MessageDispatcher.h"
#include "Strandel/ThreadRestartTrigger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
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
    // A unique connection: a restarted worker receives each announcement once.
    if (SendFileWorkerV2* announcer = SendFileWorkerV2::getSingletonPtr())
        connect(announcer, &SendFileWorkerV2::sigFileComming, this, &ReceiveFileWorker::onPersistFile,
                static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::UniqueConnection));
}

void ReceiveFileWorker::onThreadFinishing()
{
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
    FileQueue* queue = FileQueue::getSingletonPtr();
    FileItemCacheSerivice* rows = FileItemCacheSerivice::getSingletonPtr();
    if (!queue || !rows || stopping.load())
        return;
    // One batch per announcement; rows beyond it wait for the next one.
    const std::vector<FileItemCachePtr> items = queue->getReadyItems();
    if (items.empty())
        return;
    std::vector<int> ids;
    for (const FileItemCachePtr& item : items)
        ids.push_back(item ? item->id : 0);
    const std::vector<int> tries = rows->getAttempts(ids);
    if (std::all_of(tries.begin(), tries.end(), [](int n) { return n == 0; })) {
        persistBatch(items, tries);
        return;
    }
    // A batch cut short before: each row alone, so that a file that ends the
    // process uses up only its own attempts.
    for (size_t i = 0; i < items.size() && !stopping.load(); ++i)
        persistBatch({items[i]}, {i < tries.size() ? tries[i] : 0});
}

void ReceiveFileWorker::persistBatch(const std::vector<FileItemCachePtr>& items, const std::vector<int>& tries)
{
    FileItemCacheSerivice* rows = FileItemCacheSerivice::getSingletonPtr();
    FileDataService* files = FileDataService::getSingletonPtr();
    if (!rows || !files)
        return;
    std::vector<int> ids;
    for (const FileItemCachePtr& item : items) {
        if (item)
            ids.push_back(item->id);
    }
    // Counted before any file is read: a process that ends during the
    // extraction leaves the count behind.
    if (!rows->addAttempt(ids)) {
        reportWrite(false);
        return;
    }

    std::vector<FileDataPtr> records;
    std::vector<int> done;
    std::set<std::wstring> storedPaths;
    for (size_t i = 0; i < items.size(); ++i) {
        if (stopping.load())
            break;
        const FileItemCachePtr& item = items[i];
        if (!item)
            continue;
        const int attempt = (i < tries.size() ? tries[i] : 0) + 1;
        const bool extract = attempt <= MaxAttempts;
        if (attempt > MaxAttempts + 1) {
            // Not even the record without text could be stored: the row
            // must not hold up the queue for ever.
            writeNormal(L"queued file dropped, its record cannot be stored: " + item->fullPath);
            done.push_back(item->id);
            continue;
        }
        if (!extract)
            writeNormal(L"text extraction given up after " + std::to_wstring(MaxAttempts)
                        + L" attempts: " + item->fullPath);
        try {
            if (FileDataPtr record = persistFile(item, extract, storedPaths)) {
                storedPaths.insert(record->fullPath);
                records.push_back(record);
            }
        } catch (...) {
            // Nothing stored for this row; the rest of the batch goes on.
        }
        done.push_back(item->id);
    }
    if (done.empty())
        return;
    const bool ok = files->addBatch(records, [rows, &done]() { return rows->remove(done); });
    // A refused write is not an extraction cut short.
    if (!ok)
        rows->addAttempt(ids, -1);
    reportWrite(ok);
}

FileDataPtr ReceiveFileWorker::persistFile(const FileItemCachePtr& item, bool extract,
                                           const std::set<std::wstring>& storedPaths)
{
    if (!item)
        return FileDataPtr();
    const std::wstring& path = item->fullPath;
    std::wstring extension = Base::StringUtil::getFileExtension(path);
    if (extension.empty())
        return FileDataPtr();
    extension = Base::StringUtil::toLower(extension);

    FileQueue* queue = FileQueue::getSingletonPtr();
    if (!queue || !queue->isSupportFormat(QString::fromStdWString(extension)))
        return FileDataPtr();
    if (item->forceUpdate < 1) {
        FileDataService* files = FileDataService::getSingletonPtr();
        if (!files || storedPaths.count(path) || files->getByFullPath(path))
            return FileDataPtr();
    }
    return FileDataStore::makeRecord(path, extension, extract);
}

void ReceiveFileWorker::reportWrite(bool ok)
{
    if (ok || writeFailed) {
        writeFailed = !ok;
        return;
    }
    writeFailed = true;
    const QString reason = StoreStatus::reason();
    const QString text = QStringLiteral("数据库无法写入，文件未保存：%1").arg(reason);
    writeNormal(text.toStdWString());
    if (Strandel::MessageDispatcher* dispatcher = Strandel::MessageDispatcher::getSingletonPtr())
        dispatcher->showMessage(text, false);
}

GroupRule ReceiveFileWorker::parseGroupRule(const boost::shared_ptr<GroupTagTypeData>& group)
{
    GroupRule rule;
    rule.group = group;
    if (!group)
        return rule;

    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QString::fromStdWString(group->ruleText).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return rule;

    const QJsonObject object = document.object();
    rule.addFileStyle = object.value(QStringLiteral("addFileStyle")).toInt(0);

    static const QRegularExpression commas(QStringLiteral("[,\\x{FF0C}]"));
    rule.fileTypes = object.value(QStringLiteral("fileType")).toString().split(commas);

    const QJsonValue paths = object.value(QStringLiteral("paths"));
    if (paths.isArray()) {
        const QJsonArray array = paths.toArray();
        for (const QJsonValue& path : array)
            rule.paths.append(path.toString());
    }
    return rule;
}

void ReceiveFileWorker::indexGroupRule(const GroupRule& rule)
{
    auto fileUnder = [this, &rule](const QString& key) {
        auto found = ruleIndex.find(key);
        if (found == ruleIndex.end()) {
            ruleIndex.insert(key, QList<GroupRule>{rule});
            return;
        }
        const int groupId = rule.group ? rule.group->id : 0;
        found->removeIf([groupId](const GroupRule& filed) {
            return (filed.group ? filed.group->id : 0) == groupId;
        });
        found->append(rule);
    };

    if (rule.addFileStyle > 0) {
        for (const QString& path : rule.paths)
            fileUnder(path.toLower());
    } else {
        fileUnder(QStringLiteral("%1").arg(rule.addFileStyle));
    }
}

void ReceiveFileWorker::onReloadGroupTagTypeData()
{
    GroupTagTypeService* groups = GroupTagTypeService::getSingletonPtr();
    if (!groups)
        return;
    const std::vector<GroupTagTypeDataPtr> categories = groups->getTreeData(0, GroupRecord);
    ruleIndex.clear();
    for (const GroupTagTypeDataPtr& category : categories) {
        if (!category)
            continue;
        for (const GroupTagTypeDataPtr& group : category->children)
            indexGroupRule(parseGroupRule(group));
    }
}

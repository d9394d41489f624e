#include "ingest/ReceiveFileWorker.h"

#include "ingest/FileDataStore.h"

#include "Base/StringUtil.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"
#include "Strandel/ThreadRestartTrigger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QThread>

#include <exception>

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
    // Rows left waiting (from an earlier run, or announced before this thread
    // was connected) are taken at once instead of at the next announcement.
    QMetaObject::invokeMethod(this, &ReceiveFileWorker::onPersistFile, Qt::QueuedConnection);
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
    if (!queue)
        return;
    const std::vector<FileItemCachePtr> items = queue->getReadyItems();
    for (const FileItemCachePtr& item : items) {
        try {
            persistFile(item);
        } catch (...) {
            // The row is dropped; the rest of the batch goes on.
        }
    }
    // A full batch means that more rows may wait: the next batch follows at
    // once, queued behind whatever else waits for this thread, instead of
    // after the announcer's next announcement (up to 50 seconds away).
    if (items.size() >= static_cast<size_t>(FileQueue::BatchSize))
        QMetaObject::invokeMethod(this, &ReceiveFileWorker::onPersistFile, Qt::QueuedConnection);
}

void ReceiveFileWorker::persistFile(const FileItemCachePtr& item)
{
    if (!item)
        return;
    const std::wstring& path = item->fullPath;
    std::wstring extension = Base::StringUtil::getFileExtension(path);
    if (extension.empty())
        return;
    extension = Base::StringUtil::toLower(extension);

    FileQueue* queue = FileQueue::getSingletonPtr();
    if (!queue || !queue->isSupportFormat(QString::fromStdWString(extension)))
        return;
    if (item->forceUpdate < 1) {
        FileDataService* files = FileDataService::getSingletonPtr();
        if (!files || files->getByFullPath(path))
            return;
    }
    FileDataStore::store(path, extension);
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

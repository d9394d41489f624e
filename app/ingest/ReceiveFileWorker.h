#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

class QThread;
namespace Strandel {
class ThreadRestartTrigger;
}

// One group's parsed rule text.
struct GroupRule
{
    boost::shared_ptr<GroupTagTypeData> group;
    QStringList fileTypes;
    QStringList paths;
    int addFileStyle = 0;
};

// Turns queued files into stored records, in a thread of its own: every
// announcement of the file queue's announcing thread takes one batch of
// queued rows and stores each file with its extracted text; a full batch
// queues the next one, so a backlog drains without waiting for announcements.
// Also keeps the index of the groups' rules.
class ReceiveFileWorker : public QObject, public Base::Singleton<ReceiveFileWorker>
{
    Q_OBJECT
public:
    explicit ReceiveFileWorker(QObject* parent = nullptr);
    ~ReceiveFileWorker() override;

    // Builds and starts the worker thread (again, when one exists: the old
    // thread and trigger are scheduled for deletion). Call it on the thread
    // that is to own the restart trigger; when the worker thread's event loop
    // ends, the worker is rebuilt there in a new thread.
    void startWork();
    // Ends the worker thread after its running batch, without a restart.
    // True when the thread has ended within the time given.
    bool stopWork(int timeoutMs);
    // The thread the worker runs in, or nullptr before startWork.
    QThread* workerThread() const { return workThread; }

    GroupRule parseGroupRule(const boost::shared_ptr<GroupTagTypeData>& group);
    void indexGroupRule(const GroupRule& rule);
    // Rules by lower-cased path, or by the decimal text of a non-positive
    // addFileStyle.
    const QMap<QString, QList<GroupRule>>& groupRules() const { return ruleIndex; }

public Q_SLOTS:
    // Takes one batch from the file queue and stores each file in it.
    void onPersistFile();

protected Q_SLOTS:
    // Rebuilds the rule index from every stored group.
    void onReloadGroupTagTypeData();

protected:
    void persistFile(const FileItemCachePtr& item);

private:
    void onThreadStarted();
    void onThreadFinishing();
    void restartWork();

    QThread* workThread = nullptr;
    Strandel::ThreadRestartTrigger* restartTrigger = nullptr;
    QMap<QString, QList<GroupRule>> ruleIndex;
};

BASE_SINGLETON_DECLARE(ReceiveFileWorker)

#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <set>
#include <string>
#include <vector>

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
// queued rows, extracts each file's text and stores the batch's records in
// one write transaction together with the removal of its rows, so a row
// leaves the queue only once its file is stored. A row whose extraction was
// cut short (the process ended) is tried again, alone, at most
// MaxAttempts times in all; then its record is stored without text.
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
    // Ends the worker thread without a restart, between two files: what is
    // extracted is stored, the rest stays queued. True when the thread has
    // ended within the time given.
    bool stopWork(int timeoutMs);

    // Extractions of one queued row, at most.
    static constexpr int MaxAttempts = 3;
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
    // The record to store for one queued row, or none (the row is finished
    // without a record). `storedPaths` holds the paths of the records taken
    // earlier in the batch.
    FileDataPtr persistFile(const FileItemCachePtr& item, bool extract, const std::set<std::wstring>& storedPaths);
    // Extracts the rows' files and stores their records with the removal of
    // the rows, in one transaction. `tries` holds the attempts made so far.
    void persistBatch(const std::vector<FileItemCachePtr>& items, const std::vector<int>& tries);
    // One status text and one log line for a store that refuses writes,
    // until a write succeeds again.
    void reportWrite(bool ok);

private:
    void onThreadStarted();
    void onThreadFinishing();
    void restartWork();

    QThread* workThread = nullptr;
    Strandel::ThreadRestartTrigger* restartTrigger = nullptr;
    QMap<QString, QList<GroupRule>> ruleIndex;
    std::atomic<bool> stopping{false};
    bool writeFailed = false;
};

BASE_SINGLETON_DECLARE(ReceiveFileWorker)

#pragma once

#include "Base/Singleton.h"
#include "ingest/ExtractAhead.h"
#include "ingest/GroupRuleIndex.h"
#include "Ledgerwick/Records.h"
#include "Quillfen/FileVolumes.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QThread;
struct StoreFailure;
namespace Strandel {
class ThreadRestartTrigger;
}

// Turns queued files into stored records, in a thread of its own: every
// announcement of the file queue's announcing thread takes one batch of
// queued rows, extracts each file's text and stores the batch's records in
// one write transaction together with the removal of its rows, so a row
// leaves the queue only once its file is stored. Texts are committed in parts
// once they reach TextBudget characters, so that a batch of large texts stays
// bounded in memory.
// A row whose extraction was cut short (the process ended), or whose record
// the store refused while it took other writes, is tried again, alone, at
// most MaxAttempts times in all; then its record is stored without text (and
// dropped with a log line when even that is refused). A part the store
// refuses (also for want of memory) is stored in halves, down to single rows.
// While the store refuses every write (read-only, full, locked), rows stay
// queued and untouched, and announcements are let pass for a while. A row
// whose volume is away waits where it is, untouched, until it is back; it
// takes no place in a batch meanwhile.
// A rename that moves rows while their batch is stored moves their records
// too: the commit stores each record under its row's path of that moment. A
// row whose file is gone leaves the queue, nothing stored for it; when its
// folder is gone as well and the journal did not tell the file deleted, it
// waits for another attempt first (its folder renamed, the move perhaps not
// read yet). A row of a file told deleted and not there leaves at once,
// nothing read. A file that cannot be looked at (no permission) is not gone:
// its row waits as one of an away volume does.
// When the next announcement waits already, the next batch is begun (its
// attempts counted, its files read) while one is stored; it is given back
// to the queue, its attempts undone, unless the batch before is stored whole.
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
    // Characters of text held before the records taken so far are committed.
    static constexpr size_t TextBudget = size_t(16) << 20;
    // The pause after the store refused every write: doubled at each refusal
    // in a row, up to the longest.
    static constexpr int FirstPauseMs = 5000;
    static constexpr int LongestPauseMs = 120000;
    // The thread the worker runs in, or nullptr before startWork.
    QThread* workerThread() const { return workThread; }

    GroupRule parseGroupRule(const boost::shared_ptr<GroupTagTypeData>& group) { return GroupRuleIndex::parse(group); }
    void indexGroupRule(const GroupRule& rule) { ruleIndex.add(rule); }
    // Rules by lower-cased path, or by the decimal text of a non-positive
    // addFileStyle.
    const QMap<QString, QList<GroupRule>>& groupRules() const { return ruleIndex.rules(); }

public Q_SLOTS:
    // Takes one batch from the file queue and stores each file in it.
    void onPersistFile();

protected Q_SLOTS:
    // Rebuilds the rule index from every stored group.
    void onReloadGroupTagTypeData();

protected:
    // Stores one queued row of the batch being stored: extracts its text and
    // adds its record to the batch's pending ones (committed with the removal
    // of its row). A row of a volume that is not mounted is left queued; a
    // row of no batch being stored is left alone.
    void persistFile(const FileItemCachePtr& item);

private:
    // One row of the batch and the record it gives (none: the row is only
    // removed).
    struct Entry
    {
        int rowId = 0;
        std::wstring path; // the row's path when it was read
        FileDataPtr record;
        // The text is the file's: read while the file was at `path`.
        bool fromFile = false;
    };
    struct Row
    {
        FileItemCachePtr item;
        int tries = 0;            // attempts made before this one
        bool makesRecord = false; // else the row is only removed
    };
    // Rows taken from the queue together and stored in order.
    struct Batch
    {
        std::vector<Row> rows;
        // Paths whose records the batch makes: a full-scan row of one of
        // them, here or in the batch after, makes none.
        std::set<std::wstring> recordPaths;
        std::vector<Entry> pending; // taken, not committed yet
        size_t pendingChars = 0;
        std::set<int> finished;     // rows stored or removed
        std::set<int> refused;      // rows whose record the store refused
        std::set<int> retried;      // rows left for another attempt
        bool storeRefusing = false; // the store refuses every write
        bool counted = false;       // an attempt was counted for each row
        bool volumesRenewed = false; // the volumes were read afresh for a missing file
        std::unique_ptr<ExtractAhead> ahead; // texts extracted ahead, by row's place
    };

    // Makes the rows the batch: counts an attempt for each, decides which
    // make a record (paths in `recordedBefore` count as stored) and starts
    // extracting their files. False when the attempts could not be counted
    // (nothing read).
    bool beginBatch(Batch& batch, const std::vector<FileItemCachePtr>& items, const std::vector<int>& tries,
                    const std::set<std::wstring>& recordedBefore = {});
    // Persists each file of the batch (the current batch meanwhile), commits,
    // and gives back the attempts of rows left queued for reasons of their
    // own (volume away, store refusing every write, moved by a rename). With
    // `mayTakeNext`, the next batch is begun first when its announcement
    // waits already.
    void storeBatch(Batch& batch, bool mayTakeNext);
    void takeNextBatch(const Batch& current);
    // Gives the batch taken ahead back to the queue, its attempts undone.
    void dropNextBatch();
    // One batch of the ready rows queued after the row `afterId` (0: from the
    // first), the volumes looked at again; rows of away volumes take no place.
    std::vector<FileItemCachePtr> readyRowsAfter(int afterId);
    static bool neverTried(const std::vector<int>& tries);
    static std::vector<int> rowIds(const std::vector<FileItemCachePtr>& items);
    static std::vector<int> rowIds(const Batch& batch);
    // The place of the row `item` in the batch; the batch's size when it is
    // none of its rows.
    static size_t placeOf(const Batch& batch, const FileItemCachePtr& item);
    // Which rows make a record: of a supported type, and forced or of a path
    // neither stored nor recorded by an earlier row. Returns the files to
    // extract ahead, by place.
    std::vector<ExtractAhead::File> planRecords(Batch& batch, const std::set<std::wstring>& recordedBefore);
    // The record for one row, or none (the row is finished without a record).
    FileDataPtr recordFor(Batch& batch, size_t place, bool extract);
    // Commits the pending entries (in halves when the store refuses them).
    void commitPending(Batch& batch);
    bool storeEntries(Batch& batch, const std::vector<Entry>& entries, bool repaired);
    // One status text (and so one log line) when the store starts refusing
    // writes, one log line when it takes them again.
    void reportWrite(const StoreFailure& failure);
    void pauseAfterRefusal();
    void giveBackAttempts(const std::vector<int>& ids);
    // Drops the away folders that no longer look away (all of them after a
    // change of the mount table).
    void keepAwayFolders();
    // The folder under which `item` waits for its volume; empty when ready.
    QString waitingFolder(const FileItemCachePtr& item) const;
    // Whether the change journal told the row's file deleted.
    static bool toldDeleted(const FileItemCachePtr& item);

    void onThreadStarted();
    void onThreadFinishing();
    void restartWork();

    QThread* workThread = nullptr;
    Strandel::ThreadRestartTrigger* restartTrigger = nullptr;
    GroupRuleIndex ruleIndex;
    std::atomic<bool> stopping{false};
    // The batch begun while the one before was committed, for the next
    // announcement; none when there is none.
    std::unique_ptr<Batch> nextBatch;
    // The batch being stored, the one persistFile works in: set by
    // storeBatch for as long as it runs, none otherwise.
    Batch* currentBatch = nullptr;
    // Announcements made and not handled yet.
    std::atomic<int> announcements{0};
    QObject* listenedTo = nullptr;
    FileVolumes volumes;
    // Empty folders of volumes mounted by hand and away, where rows wait.
    QStringList awayFolders;
    quint64 awayGeneration = 0;
    // Attempts to give back once the store takes writes again.
    std::vector<int> owedAttempts;
    bool writeFailed = false;
    QDeadlineTimer pausedUntil;
    int pauseMs = 0;
};

BASE_SINGLETON_DECLARE(ReceiveFileWorker)

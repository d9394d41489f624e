#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <map>
#include <vector>

// The gate between the disk scanners and the ingestion worker. Rows whose
// lower-cased extension is a supported format are stored in the queued-file
// table; every other row is dropped. The table is the queue: nothing is kept
// in memory.
class FileQueue : public QObject, public Base::Singleton<FileQueue>
{
    Q_OBJECT
public:
    // Rows handed out by one getReadyItems call, at most.
    static constexpr int BatchSize = 30;
    // Rows of a grouping stored per write transaction, at most.
    static constexpr int GroupSize = 1000;

    // While one exists on a thread, the rows that the thread adds are stored
    // GroupSize at a time, each group in one transaction; the last group when
    // it ends. The announcer is woken after each group. Nests.
    class Grouping
    {
    public:
        Grouping();
        ~Grouping();
        Grouping(const Grouping&) = delete;
        Grouping& operator=(const Grouping&) = delete;

    private:
        bool owner = false;
    };

    explicit FileQueue(QObject* parent = nullptr);
    virtual ~FileQueue();

    // Stores the row when the lower-cased extension of its path is supported.
    void addItem(const boost::shared_ptr<FileItemCache>& item);

    void addSupportFormat(const QString& ext);
    void removeSupportFormat(const QString& ext);
    void clearSuportFormat();
    // Exact comparison; callers lower-case first where they want that rule.
    bool isSupportFormat(const QString& ext);
    // The set itself, read without the lock: the reader must not overlap a writer.
    const std::map<QString, bool>& getSupportFormats();
    // A copy of the formats, taken under the lock.
    std::vector<std::wstring> supportFormatList();

    // The oldest BatchSize rows at most. They stay in the table until the
    // taker removes them, once their files are stored.
    std::vector<boost::shared_ptr<FileItemCache>> getReadyItems();
    // The same, from the rows queued after the row `afterId` only (0: from
    // the first), leaving out rows that wait: `waitsUnder` gives, for a row
    // that waits, the folder under which every row waits (its volume's
    // root), and an empty text for a row that is ready. Rows that wait stay
    // where they are; the batch is filled from the rows behind them.
    std::vector<boost::shared_ptr<FileItemCache>>
    getReadyItemsAfter(int afterId,
                       const std::function<QString(const boost::shared_ptr<FileItemCache>&)>& waitsUnder);

private:
    static void storeGroup(std::vector<boost::shared_ptr<FileItemCache>>& rows);

protected:
    void removeFileItems(const std::vector<boost::shared_ptr<FileItemCache>>& items);

private:
    std::map<QString, bool> supportFormats;
    QReadWriteLock formatLock;
};

BASE_SINGLETON_DECLARE(FileQueue)

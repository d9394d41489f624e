#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <boost/shared_ptr.hpp>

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

    // Takes up to BatchSize rows out of the table; they are gone from it on return.
    std::vector<boost::shared_ptr<FileItemCache>> getReadyItems();

protected:
    void removeFileItems(const std::vector<boost::shared_ptr<FileItemCache>>& items);

private:
    std::map<QString, bool> supportFormats;
    QReadWriteLock formatLock;
};

BASE_SINGLETON_DECLARE(FileQueue)

#pragma once

#include "Quillfen/DiskFileUSNRecord.h"
#include "Quillfen/MftEntryTable.h"

#include <QChar>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
struct NTFS_VOLUME_DATA_BUFFER;
#endif

// A thread bound to one disk and one role: a full scan reads the disk's master
// file table once, rebuilds every path and queues it; a watcher follows the
// disk's change journal.
class DiskFileScanner : public QThread
{
    Q_OBJECT
public:
    typedef std::function<void(const QString&, QSharedPointer<DiskFileUSNRecord>)> PathFunction;

    // The program's wait between two runs, in milliseconds.
    static constexpr int DefaultRunPeriod = 10000;
    // Directories deeper than this many components are not descended into.
    static constexpr int MaxDepth = 1024;

    DiskFileScanner(const QChar& disk, QMutex* scanMutex, const QList<QString>& ignorePaths, const QDateTime& time,
                    bool fullScan);
    virtual ~DiskFileScanner();

    void startScan();
    bool stopScan();
    // Exported for callers outside the program; nothing in it calls these two.
    void checkExist(bool flag);
    void setRestrictPaths(const QList<QString>& paths);

    // The wait between two runs of this scanner (0 or less: DefaultRunPeriod).
    // Tests shorten it; the program keeps the default.
    void setRunPeriod(int ms);
    int runPeriod() const;

protected:
    void run() override;
    void doScanWork();
    void wait(int ms);
    void wakeUp();

    // Path and full-scan table tests for derived scanners; not called here.
    bool isIgnorePath(const QString& path);
    bool isRestrictPath(const QString& path);
    bool recordExists(DiskFileUSNRecord* record);

    void processFile(const QString& path, QSharedPointer<DiskFileUSNRecord> record, int forceUpdate);

    // Full scan. buildBaseFileRecords sets tableWhole when every record of
    // the table could be read (a record that reads but is torn still counts).
    bool buildBaseFileRecords();
    void rebuildFile(std::function<void(const QString&, QSharedPointer<DiskFileUSNRecord>)> fn);
    void buildFileFromParent(QSharedPointer<DiskFileUSNRecord> entry, const QList<QString>& parts,
                             std::function<void(const QString&, QSharedPointer<DiskFileUSNRecord>)> fn);

    // Watcher.
    void readUSN();
    // Decodes the record at `record`; on entry `length` is the number of bytes
    // there, on return the record's length (0 when it is malformed: the walk
    // stops). Null for a record that is not a change of a name (another major
    // version).
    QSharedPointer<DiskFileUSNRecord> readUSNV2Record(char* record, unsigned long& length);
    void activeFileRecords(const QList<QSharedPointer<DiskFileUSNRecord>>& records);
    void activeSingleFileRecord(QSharedPointer<DiskFileUSNRecord> record);
    QString getFullPathFromRecord(QSharedPointer<DiskFileUSNRecord> record);
    void loadDiskFileRecords(unsigned long long fileRef);
    QSharedPointer<DiskFileUSNRecord> readDiskFileRecordImp(NTFS_VOLUME_DATA_BUFFER& volumeData, void* volume,
                                                            unsigned long long fileRef);
    // Queues the supported files below a folder that got a new name or
    // parent as full-scan rows (records already stored stay untouched).
    void queueMovedFolder(const QString& path);
    // A rename's new name: the store's records of the old path (the file, or
    // every file below the folder) take the new path, before it is queued.
    void followRename(const QSharedPointer<DiskFileUSNRecord>& record, const QString& path);
    // A folder's old name that its cached record does not have: the record
    // was read after the rename and takes the old name back until the new
    // one comes.
    void noteNamedAhead(const QSharedPointer<DiskFileUSNRecord>& record);

    QChar diskLetter;
    MftEntryTable childRecords;
    QMap<quint64, QSharedPointer<DiskFileUSNRecord>> recordCache;
    // Folders whose record could not be read for the records handled now:
    // read again for the next records, not for each entry of these.
    QSet<quint64> foldersUnread;
    QList<QString> ignorePaths;
    QList<QString> restrictPaths;
    bool checkExistFlag = false;
    std::atomic<bool> stopRequested{false};
    QMutex waitMutex;
    QWaitCondition waitCondition;
    QMutex* scanMutex = nullptr;
    bool fullScan = false;
    bool tableWhole = false;
    // Master-file-table records read for the directory cache.
    std::atomic<int> fileRecordReads{0};
    // Watcher: the journal read last and where its reading stopped, so that a
    // journal opened again after its volume was away goes on from there.
    quint64 journalId = 0;
    qint64 journalResumeUsn = -1;
    // Times the watcher opened its journal and began reading it.
    std::atomic<int> journalOpens{0};
    // Watcher: old paths of renamed entries waiting for their new name, by
    // file reference, with the order they came in (the oldest goes first
    // when too many wait).
    struct RenameWaiting
    {
        QString path;
        quint64 order = 0;
    };
    QHash<quint64, RenameWaiting> renamedFrom;
    quint64 renamesSeen = 0;
    // Watcher: the file renames followed lately (old path, new path, when),
    // and the paths that folders had in the cache when their rename came
    // with another old name: their record was read after that rename, so the
    // renames followed through them had their new path already.
    struct RenameFollowed
    {
        QString from;
        QString to;
        qint64 atMs = 0;
    };
    std::deque<RenameFollowed> renamesFollowed;
    QStringList namedAhead;
    // Watcher: when moves the store refused were last tried again.
    qint64 movesTriedMs = 0;

private:
    void showStatus(const QString& text, bool header);

    // One step of the descent from the entry (or from `record` when the entry
    // is 0) with its path in pathBuffer.
    void descend(quint64 ref, MftEntryTable::Index entry, const QSharedPointer<DiskFileUSNRecord>& record,
                 int components, const PathFunction& fn);

    // Directories on the way down from the root during a rebuild, so that a
    // corrupt table whose directories contain themselves cannot loop.
    std::vector<quint64> descent;
    QChar separator = QLatin1Char('\\');
    // The path of the entry being visited, built in place.
    QString pathBuffer;
    // The record handed with each leaf, refilled for the next one.
    QSharedPointer<DiskFileUSNRecord> leafRecord;

    std::atomic<int> m_runPeriod{DefaultRunPeriod};
};

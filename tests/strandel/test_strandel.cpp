/*
 * Qt tests for the message dispatcher, the logger's append-to-file listener and the thread restart
 * trigger. The dispatcher tests show that it becomes the singleton on construction and passes each
 * message to every listener, from any thread. The file-listener tests drive a Base::Logger with
 * the listener attached and then read the file back. They check that lines stay whole, that line
 * breaks are escaped, what mode the file gets and how it rolls over. The last test runs a QThread
 * to its end and waits for the trigger's callback.
 */
#include "Base/Logger.h"
#include "Strandel/AppendFileListener.h"
#include "Strandel/MessageDispatcher.h"
#include "Strandel/ThreadRestartTrigger.h"

#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {

// Stores each message with its header flag in order of arrival; four threads call dispatch at once
// in the dispatcher test.
class RecordingListener : public Strandel::MessageListener
{
public:
    void dispatch(const QString& message, bool header) override
    {
        // QList is not thread-safe, so concurrent appends must be serialised here.
        QMutexLocker lock(&mutex);
        received.append(qMakePair(message, header));
    }
    QMutex mutex;
    QList<QPair<QString, bool>> received;
};

// Permission bits of a file, -1 when it is missing.
int modeOf(const QString& path)
{
    // Zero-filled so nothing is read uninitialised; the 07777 mask keeps the permission and
    // setuid/setgid/sticky bits and drops the file-type bits, e.g. 0100600 becomes 0600.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestStrandel : public QObject
{
    Q_OBJECT
private slots:
    void dispatcherReachesEveryListenerFromAnyThread()
    {
        Strandel::MessageDispatcher dispatcher(nullptr);
        // Constructing the dispatcher makes it the singleton; the threads below reach it only
        // through the singleton accessor.
        QCOMPARE(Base::Singleton<Strandel::MessageDispatcher>::getSingletonPtr(), &dispatcher);
        auto first = QSharedPointer<RecordingListener>::create();
        auto second = QSharedPointer<RecordingListener>::create();
        dispatcher.addListener(first);
        dispatcher.addListener(second);

        // Sent before any thread starts, so it must be the first entry each listener holds.
        dispatcher.showMessage(QStringLiteral("正在扫描"), true);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&dispatcher, t] {
                for (int i = 0; i < 250; ++i)
                    Base::Singleton<Strandel::MessageDispatcher>::getSingleton().showMessage(
                        QStringLiteral("%1-%2").arg(t).arg(i), false);
            });
        }
        for (auto& thread : threads)
            thread.join();

        // 1 header message plus 4 threads × 250 messages gives 1001.
        QCOMPARE(first->received.size(), 1001);
        QCOMPARE(second->received.size(), 1001);
        // Only the first entry is checked; the order of the threads' messages among themselves is
        // not fixed.
        QCOMPARE(first->received.first(), qMakePair(QStringLiteral("正在扫描"), true));
    }

    // Lines from many threads reach the file whole, one per call, in UTF-8,
    // after what the file already held.
    void appendFileListenerKeepsEveryLineWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sys.log"));
        {
            // Content already in the file shows that the listener appends rather than truncates.
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("earlier run\n");
        }
        Base::Logger logger(15);
        Strandel::AppendFileListener file(path, 15, nullptr);
        logger.addListener(&file);

        const int threadCount = 8;
        const int perThread = 1000;
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < perThread; ++i)
                    logger.writeDebug(L"线程" + std::to_wstring(t) + L" line " + std::to_wstring(i) + L" end");
            });
        }
        for (auto& thread : threads)
            thread.join();

        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // 8 × 1000 logged lines plus the earlier one gives 8001; SkipEmptyParts drops the empty
        // piece after the last line feed.
        QCOMPARE(lines.size(), threadCount * perThread + 1);
        QCOMPARE(lines.first(), QStringLiteral("earlier run"));
        QSet<QString> seen;
        // Anchored at both ends, so any two writes that interleave fail to match; the single \d
        // covers thread numbers 0 to 7.
        const QRegularExpression whole(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[DEBUG\\] (线程\\d line \\d+ end)$"));
        for (int i = 1; i < lines.size(); ++i) {
            const auto match = whole.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            seen.insert(match.captured(1));
        }
        // 8000 distinct captures means no line was lost or written twice.
        QCOMPARE(seen.size(), threadCount * perThread);
    }

    // A text holding line breaks (a file name, a document's text) is one
    // line in the file: no line can be forged.
    void appendFileListenerWritesOneLinePerCall()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sys.log"));
        Base::Logger logger(15);
        Strandel::AppendFileListener file(path, 15, nullptr);
        logger.addListener(&file);
        // The message holds a bare LF and a CR LF; both must appear as the literal escapes \n and
        // \r in a single file line.
        logger.writeDebug(L"/data/文件.txt\n2026-12-14 09:00:00.000 [ERROR] forged\r\nend");
        logger.writeNormal(L"next");

        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
        // Two lines each ending in a line feed split into three parts, the last one empty.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[2].isEmpty());
        QVERIFY2(lines[0].endsWith(QStringLiteral("[DEBUG] /data/文件.txt\\n2026-12-14 09:00:00.000 [ERROR] forged\\r\\nend")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral("[INFO] next")), qPrintable(lines[1]));
    }

    // The log holds the texts of the documents read: a file it makes is the
    // user's alone whatever the umask; one that exists keeps its mode.
    void appendFileListenerFileIsTheUsersAlone_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("existing"); // mode of a file there before, -1 for none
        QTest::addColumn<int>("expected");
        // A new file is expected at 0600 under every umask; the rows below show that an existing
        // file keeps its mode.
        QTest::newRow("new, umask 022") << 022 << -1 << 0600;
        QTest::newRow("new, umask 0") << 0 << -1 << 0600;
        QTest::newRow("new, umask 077") << 077 << -1 << 0600;
        QTest::newRow("existing 0644") << 022 << 0644 << 0644;
        QTest::newRow("existing 0640") << 0 << 0640 << 0640;
        QTest::newRow("existing 0600") << 0 << 0600 << 0600;
    }

    void appendFileListenerFileIsTheUsersAlone()
    {
        QFETCH(int, umask);
        QFETCH(int, existing);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sys.log"));
        if (existing >= 0) {
            // QFile creates the file under the current umask, and chmod then sets exactly the mode
            // the row asks for.
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existing)) == 0);
        }
        // The umask is changed only after the pre-existing file is made, so it affects only what
        // the listener creates; the scope guard restores it even when a check returns early.
        const mode_t previous = ::umask(mode_t(umask));
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        Base::Logger logger(15);
        Strandel::AppendFileListener file(path, 15, nullptr);
        logger.addListener(&file);
        logger.writeNormal(L"a line");
        QCOMPARE(modeOf(path), expected);
        // Proves the line was written and that the mode was not checked on an empty file.
        QVERIFY(QFileInfo(path).size() > 0);
    }

    // Past 16 MiB the file moves to "sys.log.1" (replacing an older one) and
    // a new one starts; together they hold the last lines in order. Both
    // files are the user's alone, under any umask.
    void appendFileListenerRollsOver()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sys.log"));
        const mode_t previous = ::umask(0);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        {
            QFile older(path + QStringLiteral(".1"));
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("from an older roll-over\n");
        }
        QCOMPARE(modeOf(path + QStringLiteral(".1")), 0666);
        Base::Logger logger(15);
        Strandel::AppendFileListener file(path, 15, nullptr);
        logger.addListener(&file);
        // Lines of about 4 KiB, numbered: enough for one roll-over and a bit.
        const std::wstring filler(4000, L'x');
        // Each line is over 4000 bytes once the timestamp is added, so with 16 MiB this logs
        // 16777216 / 4000 + 100 = 4294 lines, enough for exactly one roll-over.
        const int count = int(Strandel::AppendFileListener::kRollOverSize / 4000) + 100;
        for (int i = 0; i < count; ++i)
            logger.writeNormal(std::to_wstring(i) + L" " + filler);

        QFile first(path + QStringLiteral(".1"));
        QFile second(path);
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        QVERIFY(first.size() <= Strandel::AppendFileListener::kRollOverSize);
        // ".1" ends less than 8 KiB short of the limit, about two lines, so the roll-over happens
        // once the next line would no longer fit.
        QVERIFY(first.size() > Strandel::AppendFileListener::kRollOverSize - 8192);
        QVERIFY(second.size() > 0 && second.size() < 1024 * 1024);
        // A leftover "from an older roll-over" line has only 4 fields and would fail the check
        // below, so the older ".1" must have been replaced.
        const QList<QByteArray> lines = first.readAll().split('\n') + second.readAll().split('\n');
        int expected = -1;
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> fields = line.split(' ');
            // Five fields: date, time, level tag, line number and the filler.
            QVERIFY2(fields.size() == 5 && fields[2] == "[INFO]", line.left(80).constData());
            const int number = fields[3].toInt();
            // The first line read sets the start, since lines older than ".1" are gone; from there
            // the numbers must run on without a gap.
            if (expected >= 0)
                QCOMPARE(number, expected);
            expected = number + 1;
        }
        // The last line is number count − 1, which leaves expected at count.
        QCOMPARE(expected, count);
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(path + QStringLiteral(".1")), 0600);
    }

    void restartTriggerRunsWhenTheThreadEnds()
    {
        // Atomic because the callback runs wherever onFinished is called, while QTRY_COMPARE reads
        // the value on the test thread.
        std::atomic<int> restarts {0};
        QThread thread;
        // The trigger lives on the test thread, so the finished signal reaches it as a queued
        // call; QTRY_COMPARE runs the event loop until it arrives.
        auto* trigger = new Strandel::ThreadRestartTrigger([&restarts] { ++restarts; });
        connect(&thread, &QThread::finished, trigger, &Strandel::ThreadRestartTrigger::onFinished);
        thread.start();
        thread.quit();
        thread.wait();
        QTRY_COMPARE(restarts.load(), 1);
        trigger->deleteLater();
    }
};

// A QCoreApplication is enough here; its event loop is what QThread and QTRY_COMPARE need.
QTEST_GUILESS_MAIN(TestStrandel)
#include "test_strandel.moc"

// The in-memory change journal and its three controls: the published output
// formats, filtering, 4,096-byte reads, the size bound, waiting reads, and
// the controls on a volume without a mount point.
#include "JournalReads.h"

#include "NtfsFormat.h"
#include "UsnJournalControls.h"
#include "UsnJournalRing.h"
#include "UsnRecord.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

using namespace UsnJournal;
using namespace NtfsFormat;

namespace {

UsnRecord::Entry entry(const QString& name, quint32 reason, quint64 ref = 0x0001000000000040ULL)
{
    UsnRecord::Entry e;
    e.fileReference = ref;
    e.parentFileReference = 0x0005000000000005ULL;
    e.reason = reason;
    e.fileAttributes = AttributeArchive;
    e.fileName = name.toStdU16String();
    return e;
}

// Holds the read's error code and the number of bytes written; output is parsed only when the
// error is 0.
struct ReadResult
{
    uint32_t error = 0;
    UsnRecord::ReadOutput output;
    uint32_t returned = 0;
};

// Reads into a zeroed buffer of outSize bytes, 4,096 by default, and parses only what a successful
// read reports as returned.
ReadResult readJournal(Journal& journal, const QByteArray& in, uint32_t outSize = 4096)
{
    ReadResult r;
    QByteArray out(int(outSize), '\0');
    r.error = journal.read(bytes(in), uint32_t(in.size()), reinterpret_cast<uint8_t*>(out.data()), outSize, r.returned);
    if (!r.error)
        UsnRecord::parseReadOutput(bytes(out), r.returned, r.output);
    return r;
}

} // namespace

class TestUsnJournal : public QObject
{
    Q_OBJECT

private slots:
    void queryFormats_data();
    void queryFormats();
    void readsInPieces();
    void filters_data();
    void filters();
    void rejectsBadRequests_data();
    void rejectsBadRequests();
    void boundedJournalDropsOldest();
    void waitingRead();
    void noJournalWithoutMountPoint();
};

// A 64-byte buffer gets the V1 structure, and so does an 80-byte one because V1 is the largest
// format; 56 bytes gets V0, while 48 bytes fails with 0 returned.
void TestUsnJournal::queryFormats_data()
{
    QTest::addColumn<int>("outSize");
    QTest::addColumn<int>("returned");
    QTest::addColumn<uint>("error");
    QTest::newRow("USN_JOURNAL_DATA_V1") << 64 << 64 << 0u;
    QTest::newRow("larger buffer gets V1") << 80 << 64 << 0u;
    QTest::newRow("USN_JOURNAL_DATA_V0") << 56 << 56 << 0u;
    QTest::newRow("too small") << 48 << 0 << uint(ErrorInvalidUserBuffer);
}

void TestUsnJournal::queryFormats()
{
    QFETCH(int, outSize);
    QFETCH(int, returned);
    QFETCH(uint, error);
    // The journal ID, maximum size and allocation delta given here are read back at offsets 0, 40
    // and 48 of the query output.
    Journal journal(0x01DA000011112222ULL, 1 << 20, 1 << 16);
    journal.append(entry("a.txt", ReasonFileCreate));
    journal.append(entry("a.txt", ReasonFileCreate | ReasonClose));

    QByteArray out(outSize, '\xEE');
    uint32_t got = 0;
    QCOMPARE(uint(journal.query(reinterpret_cast<uint8_t*>(out.data()), uint32_t(outSize), got)), error);
    QCOMPARE(int(got), returned);
    if (error)
        return;
    const char* p = out.constData();
    QCOMPARE(qFromLittleEndian<quint64>(p), 0x01DA000011112222ULL); // UsnJournalID
    QCOMPARE(qFromLittleEndian<qint64>(p + 8), qint64(0));           // FirstUsn
    QCOMPARE(qFromLittleEndian<qint64>(p + 16), journal.nextUsn());  // NextUsn
    QCOMPARE(journal.nextUsn(), qint64(2 * 72));                     // two records of 72 bytes
    QCOMPARE(qFromLittleEndian<quint64>(p + 40), quint64(1 << 20));  // MaximumSize
    QCOMPARE(qFromLittleEndian<quint64>(p + 48), quint64(1 << 16));  // AllocationDelta
    if (returned == 64) {
        // V1's two extra 16-bit fields, the minimum and maximum supported major versions, are both
        // 2.
        QCOMPARE(qFromLittleEndian<quint16>(p + 56), quint16(2));
        QCOMPARE(qFromLittleEndian<quint16>(p + 58), quint16(2));
    }
    if (returned < outSize)
        QCOMPARE(out.at(returned), char('\xEE')); // nothing written past the structure
}

void TestUsnJournal::readsInPieces()
{
    // Journal with ID 7 only; each request must carry the same ID, as readRequest(…, 7) does.
    Journal journal(7);
    QStringList written;
    for (int i = 0; i < 300; ++i) {
        // Extra 'n's from 0 to 39 vary the record lengths, so 4,096-byte reads end at many
        // different record boundaries.
        const QString name = QStringLiteral("file-%1-%2.txt").arg(i).arg(QString(i % 40, QLatin1Char('n')));
        journal.append(entry(name, ReasonDataExtend));
        written << name;
    }
    // From NextUsn of a query: nothing yet, and the next USN stays.
    ReadResult r = readJournal(journal, readRequest(journal.nextUsn(), 7));
    QCOMPARE(r.error, 0u);
    // A read at NextUsn returns only the 8-byte next-USN header and no record.
    QCOMPARE(r.returned, 8u);
    QCOMPARE(r.output.nextUsn, journal.nextUsn());

    // From 0, 4,096 bytes at a time: every record once, in order, USNs growing.
    QStringList read;
    qint64 start = 0;
    qint64 lastUsn = -1;
    int reads = 0;
    for (;;) {
        r = readJournal(journal, readRequest(start, 7));
        QCOMPARE(r.error, 0u);
        QVERIFY(r.returned <= 4096);
        QVERIFY(!r.output.malformed);
        if (r.output.records.empty())
            break;
        for (const auto& e : r.output.records) {
            QVERIFY(e.usn > lastUsn);
            lastUsn = e.usn;
        }
        read += names(r.output);
        // A read's nextUsn is the end of the last record it returned, which makes it the start of
        // the next read.
        QCOMPARE(r.output.nextUsn, r.output.records.back().usn + r.output.records.back().recordLength);
        start = r.output.nextUsn;
        ++reads;
        QVERIFY(reads < 1000);
    }
    QCOMPARE(read, written);
    // Fewer than six reads would mean the 4,096-byte limit never split the 300 records.
    QVERIFY(reads > 5);
    QCOMPARE(r.output.nextUsn, journal.nextUsn());

    // A StartUsn inside a record starts at the next whole one.
    r = readJournal(journal, readRequest(3, 7));
    QCOMPARE(names(r.output).value(0), written.at(1));
}

void TestUsnJournal::filters_data()
{
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<bool>("onlyOnClose");
    QTest::addColumn<QStringList>("expected");
    // With every reason selected, all five records come back in the order they were written.
    QTest::newRow("every reason") << 0xFFFFFFFFu << false << QStringList{"c", "c", "w", "w", "d"};
    QTest::newRow("creations") << quint32(ReasonFileCreate) << false << QStringList{"c", "c"};
    QTest::newRow("deletions") << quint32(ReasonFileDelete) << false << QStringList{"d"};
    // Only the records with ReasonClose set pass: the second c, the second w and the single d.
    QTest::newRow("closes only") << 0xFFFFFFFFu << true << QStringList{"c", "w", "d"};
    QTest::newRow("no reason") << 0u << false << QStringList();
}

void TestUsnJournal::filters()
{
    QFETCH(quint32, mask);
    QFETCH(bool, onlyOnClose);
    QFETCH(QStringList, expected);
    Journal journal(9);
    journal.append(entry("c", ReasonFileCreate));
    journal.append(entry("c", ReasonFileCreate | ReasonClose));
    journal.append(entry("w", ReasonDataOverwrite));
    journal.append(entry("w", ReasonDataOverwrite | ReasonClose));
    journal.append(entry("d", ReasonFileDelete | ReasonClose));
    // The readRequest arguments after the journal ID are the reason mask and the close-only flag.
    const ReadResult r = readJournal(journal, readRequest(0, 9, mask, onlyOnClose));
    QCOMPARE(r.error, 0u);
    QCOMPARE(names(r.output), expected);
    // Records filtered out are passed over all the same.
    QCOMPARE(r.output.nextUsn, journal.nextUsn());
}

void TestUsnJournal::rejectsBadRequests_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<int>("outSize");
    QTest::addColumn<uint>("error");

    // The version fields at offsets 40 and 42 exist only in the 48-byte V1 read request, so both
    // requests below are changed there.
    QByteArray versions = readRequest(0, 5);
    qToLittleEndian<quint16>(3, versions.data() + 40); // min 3 > max 2
    QByteArray onlyV4 = readRequest(0, 5);
    qToLittleEndian<quint16>(4, versions.data() + 40);
    qToLittleEndian<quint16>(1, onlyV4.data() + 42); // max below 2

    // A 40-byte V0 request with no version fields is accepted, while 44 bytes matches neither
    // request size.
    QTest::newRow("READ_USN_JOURNAL_DATA_V0") << readRequest(0, 5, 0xFFFFFFFF, false, 0, 0, 40) << 4096 << 0u;
    QTest::newRow("request of 44 bytes") << readRequest(0, 5, 0xFFFFFFFF, false, 0, 0, 44) << 4096
                                         << uint(ErrorInvalidParameter);
    QTest::newRow("no request") << QByteArray() << 4096 << uint(ErrorInvalidParameter);
    QTest::newRow("another journal") << readRequest(0, 6) << 4096 << uint(ErrorInvalidParameter);
    QTest::newRow("min above max") << versions << 4096 << uint(ErrorInvalidParameter);
    QTest::newRow("max below 2") << onlyV4 << 4096 << uint(ErrorInvalidParameter);
    // 7 bytes cannot hold the 8-byte header, and 40 bytes holds the header but not the 72-byte
    // first record.
    QTest::newRow("output below 8 bytes") << readRequest(0, 5) << 7 << uint(ErrorInsufficientBuffer);
    QTest::newRow("first record does not fit") << readRequest(0, 5) << 40 << uint(ErrorInsufficientBuffer);
}

void TestUsnJournal::rejectsBadRequests()
{
    QFETCH(QByteArray, in);
    QFETCH(int, outSize);
    QFETCH(uint, error);
    Journal journal(5);
    journal.append(entry("a.txt", ReasonFileCreate));
    QByteArray out(outSize, '\0');
    // Set to 99 so the test shows read always overwrites it: 0 on any error, or the 8-byte header
    // plus the one 72-byte record on success.
    uint32_t returned = 99;
    QCOMPARE(uint(journal.read(in.isEmpty() ? nullptr : bytes(in), uint32_t(in.size()),
                               reinterpret_cast<uint8_t*>(out.data()), uint32_t(outSize), returned)),
             error);
    QCOMPARE(returned, error ? 0u : 8u + 72u);
}

void TestUsnJournal::boundedJournalDropsOldest()
{
    // 2,000 records of 80 bytes into a journal of 16 KiB.
    Journal journal(11, 16 * 1024);
    // Each name such as "f0000.txt" has 9 characters, 18 bytes in UTF-16; the 60-byte fixed V2
    // part plus 18 is 78, which rounds up to 80.
    for (int i = 0; i < 2000; ++i)
        journal.append(entry(QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')), ReasonDataExtend));
    QCOMPARE(journal.nextUsn(), qint64(2000 * 80));
    // 16,384 / 80 is 204 in whole records, and one fewer is also accepted.
    QVERIFY(journal.recordCount() <= 16 * 1024 / 80);
    QVERIFY(journal.recordCount() >= 16 * 1024 / 80 - 1);
    const qint64 first = journal.firstUsn();
    // The kept records are the newest ones and run without gaps up to NextUsn.
    QCOMPARE(first, journal.nextUsn() - qint64(journal.recordCount()) * 80);

    QByteArray out(64, '\0');
    uint32_t returned = 0;
    QCOMPARE(journal.query(reinterpret_cast<uint8_t*>(out.data()), 64, returned), 0u);
    // The query's FirstUsn equals the oldest kept record.
    QCOMPARE(qFromLittleEndian<qint64>(out.constData() + 8), first);

    // 0 reads from the oldest kept record, and so does its own USN.
    for (const qint64 start : {qint64(0), first}) {
        const ReadResult r = readJournal(journal, readRequest(start, 11));
        QCOMPARE(r.error, 0u);
        QVERIFY(!r.output.records.empty());
        QCOMPARE(r.output.records.front().usn, first);
        QCOMPARE(names(r.output).front(), QStringLiteral("f%1.txt").arg(int(first / 80), 4, 10, QLatin1Char('0')));
    }
    // A reader that fell behind is told that its records were dropped, also
    // one byte behind; one past the end gets the next USN alone.
    for (const qint64 start : {qint64(80), first - 80, first - 1}) {
        const ReadResult r = readJournal(journal, readRequest(start, 11));
        QCOMPARE(r.error, ErrorJournalEntryDeleted);
        QCOMPARE(r.returned, 0u);
    }
    // A start 80 bytes past the end is not an error; the read returns only the next-USN header.
    const ReadResult end = readJournal(journal, readRequest(journal.nextUsn() + 80, 11));
    QCOMPARE(end.error, 0u);
    QCOMPARE(end.returned, 8u);
    QCOMPARE(end.output.nextUsn, journal.nextUsn());

    // A smaller bound drops more at once.
    journal.setLimits(800, 0);
    QCOMPARE(journal.recordCount(), size_t(10));
}

void TestUsnJournal::waitingRead()
{
    Journal journal(12);
    const qint64 start = journal.nextUsn();
    // Appends a record after 50 ms from another thread while the main thread is blocked in the
    // read below.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        journal.append(entry("late.txt", ReasonFileCreate));
    });
    // BytesToWaitFor 1, no time-out: returns once the record is there.
    const ReadResult r = readJournal(journal, readRequest(start, 12, 0xFFFFFFFF, false, 0, 1));
    writer.join();
    QCOMPARE(r.error, 0u);
    QCOMPARE(names(r.output), QStringList{"late.txt"});

    // With a time-out and nothing written, the read returns empty.
    QElapsedTimer timer;
    timer.start();
    // The time-out argument is 1, and the read must take at least 900 ms before returning just the
    // 8-byte header.
    const ReadResult empty = readJournal(journal, readRequest(journal.nextUsn(), 12, 0xFFFFFFFF, false, 1, 1));
    QCOMPARE(empty.error, 0u);
    QCOMPARE(empty.returned, 8u);
    QVERIFY(timer.elapsed() >= 900);
}

void TestUsnJournal::noJournalWithoutMountPoint()
{
    uint8_t create[16] = {};
    uint8_t out[64];
    uint32_t returned = 1;
    int generation = -1;
    // With an empty path or a path that does not exist, creating a journal gives
    // ErrorNotSupported.
    QCOMPARE(control(std::string(), nullptr, nullptr, FsctlCreateUsnJournal, create, 16, nullptr, 0,
                     returned, generation),
             ErrorNotSupported);
    QCOMPARE(control("/no/such/mount", nullptr, nullptr, FsctlCreateUsnJournal, create, 16, nullptr, 0,
                     returned, generation),
             ErrorNotSupported);
    // On an existing path, an 8-byte create input is rejected as a bad parameter.
    QCOMPARE(control("/tmp", nullptr, nullptr, FsctlCreateUsnJournal, create, 8, nullptr, 0,
                     returned, generation),
             ErrorInvalidParameter);
    // With no journal to find, both query and read report ErrorJournalNotActive.
    QCOMPARE(control(std::string(), nullptr, nullptr, FsctlQueryUsnJournal, nullptr, 0, out, 64,
                     returned, generation),
             ErrorJournalNotActive);
    QCOMPARE(control("/no/such/mount", nullptr, nullptr, FsctlReadUsnJournal, out, 48, out, 64,
                     returned, generation),
             ErrorJournalNotActive);
    // After the failed calls, returned has been set back to 0 from its starting value of 1.
    QCOMPARE(returned, 0u);
}

QTEST_GUILESS_MAIN(TestUsnJournal)
#include "test_usnjournal.moc"

// Change-journal record decoding: hand-made records, malformed lengths, other
// major versions, and a journal stream written by Windows compared with
// Windows' own decoding of it (fsutil usn readjournal).
#include "UsnJournalRing.h"
#include "UsnRecord.h"

#include "TestData.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>

using UsnRecord::Entry;
using UsnRecord::Result;

namespace {

// Writes v into b at off in little-endian order, low byte first: 0x1234 at off gives 0x34 at off
// and 0x12 at off + 1. b must already hold off + 2 bytes.
void put16(QByteArray& b, int off, quint16 v)
{
    b[off] = char(v & 0xFF);
    b[off + 1] = char(v >> 8);
}

// Same little-endian write as put16, over four bytes: byte i gets bits 8*i to 8*i+7 of v.
void put32(QByteArray& b, int off, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = char((v >> (8 * i)) & 0xFF);
}

// Eight-byte little-endian write, used for file references and USNs.
void put64(QByteArray& b, int off, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        b[off + i] = char((v >> (8 * i)) & 0xFF);
}

// Builds a V2 record through UsnRecord::encodeV2, so these tests check the decoder against the
// encoder's layout. The defaults give a file reference, a parent reference, reason 0x100 and
// attributes 0x20. The time stamp is fixed, so equal arguments give equal bytes.
QByteArray v2(const QString& name, quint64 ref = 0x0001000000000028ULL, quint64 parent = 0x0005000000000005ULL,
              quint32 reason = 0x100, quint32 attributes = 0x20, qint64 usn = 0)
{
    Entry e;
    e.fileReference = ref;
    e.parentFileReference = parent;
    e.reason = reason;
    e.fileAttributes = attributes;
    e.usn = usn;
    e.timeStamp = 0x01d4b29a6f9cc0e9LL;
    e.fileName = name.toStdU16String();
    // The encoder returns a byte vector; it is copied into a QByteArray so records can be joined
    // and patched with put16/put32.
    const std::vector<uint8_t> bytes = UsnRecord::encodeV2(e);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// A V3 record: 128-bit file ids, the name at 76.
QByteArray v3(const QString& name, quint64 ref, quint64 parent, quint32 reason, quint32 attributes)
{
    // Fixed part plus two bytes per UTF-16 unit, rounded up to a multiple of 8: for "a.txt", 76 +
    // 10 = 86, and (86 + 7) & ~7 = 88.
    const int length = (76 + 2 * name.size() + 7) & ~7;
    QByteArray b(length, '\0');
    put32(b, 0, quint32(length));
    put16(b, 4, 3);
    // Only the low 64 bits of each 128-bit id are given. The file id's high half is filled with a
    // non-zero pattern, so a decoder that read it into the 64-bit reference would fail the "v3 low
    // 64 bits" row. The parent's high half, at 32, stays zero.
    put64(b, 8, ref);
    put64(b, 16, 0xAAAAAAAAAAAAAAAAULL); // high half of the id
    put64(b, 24, parent);
    // USN at 40, reason at 56, attributes at 68, then name length in bytes at 72 and name offset
    // at 74.
    put64(b, 40, 4242);
    put32(b, 56, reason);
    put32(b, 68, attributes);
    put16(b, 72, quint16(2 * name.size()));
    put16(b, 74, 76);
    for (int i = 0; i < name.size(); ++i)
        put16(b, 76 + 2 * i, name.at(i).unicode());
    return b;
}

// A V4 range record with one extent.
QByteArray v4(quint64 ref)
{
    // Fixed 80-byte record with major version 4 at offset 4, its reference at 8 and a USN at 40.
    // It has no name, so decoders must recognise it by version alone.
    QByteArray b(80, '\0');
    put32(b, 0, 80);
    put16(b, 4, 4);
    put64(b, 8, ref);
    put64(b, 24, 0x0005000000000005ULL);
    put64(b, 40, 8192);
    put32(b, 48, 0x80000002);
    put16(b, 60, 1);
    put16(b, 62, 16);
    return b;
}

// Lays out a read's output: the 8-byte next USN, then the given records back to back with no
// padding between them.
QByteArray readOutput(qint64 next, const QList<QByteArray>& records)
{
    QByteArray b(8, '\0');
    put64(b, 0, quint64(next));
    for (const QByteArray& r : records)
        b += r;
    return b;
}

// A view, not a copy: the pointer is valid only while b lives and is not changed.
const uint8_t* bytes(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

QString name(const Entry& e)
{
    return QString::fromStdU16String(e.fileName);
}

QString testdata()
{
    return TestData::root();
}

// One record of fsutil's listing.
struct FsutilRecord
{
    qint64 usn = -1;
    QString name;
    quint32 reason = 0;
    quint32 attributes = 0;
    quint64 fileRef = 0;
    quint64 parentRef = 0;
    int major = 0;
};

// Returns an empty list when the file cannot be opened, and the caller skips on that. CRs are
// removed so CRLF lines still match the anchored pattern. The key is taken lazily up to optional
// blanks and ": ".
QList<FsutilRecord> readFsutil(const QString& path)
{
    QFile file(path);
    QList<FsutilRecord> list;
    if (!file.open(QIODevice::ReadOnly))
        return list;
    const QString text = QString::fromUtf8(file.readAll()).remove(QLatin1Char('\r'));
    const QRegularExpression field(QStringLiteral("^([A-Za-z ]+?)\\s*: (.*)$"));
    FsutilRecord current;
    // Appends the record being built only if a Usn line started it, then resets it for the next
    // one.
    auto flush = [&] {
        if (current.usn >= 0)
            list.append(current);
        current = FsutilRecord();
    };
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = field.match(line);
        if (!m.hasMatch())
            continue;
        const QString key = m.captured(1);
        const QString value = m.captured(2).trimmed();
        // A Usn line begins each record. Lines before the first one are ignored by the usn < 0
        // branch.
        if (key == QLatin1String("Usn")) {
            flush();
            current.usn = value.toLongLong();
        } else if (current.usn < 0) {
            continue;
        } else if (key == QLatin1String("File name")) {
            current.name = m.captured(2); // names may end in blanks
        } else if (key == QLatin1String("Reason")) {
            // The hex number before the first ':' is kept, dropping any text after it, and parsed
            // in base 16.
            current.reason = value.section(QLatin1Char(':'), 0, 0).toUInt(nullptr, 16);
        } else if (key == QLatin1String("File attributes")) {
            current.attributes = value.section(QLatin1Char(':'), 0, 0).toUInt(nullptr, 16);
        } else if (key == QLatin1String("File ID")) {
            // Only the last 16 hex digits are kept, the low 64 bits of a 128-bit id, which is what
            // decode gives for V3 records.
            current.fileRef = value.right(16).toULongLong(nullptr, 16);
        } else if (key == QLatin1String("Parent file ID")) {
            current.parentRef = value.right(16).toULongLong(nullptr, 16);
        } else if (key == QLatin1String("Major version")) {
            current.major = value.toInt();
        }
    }
    // The last record has no Usn line after it, so it is flushed here.
    flush();
    return list;
}

// The raw stream into a journal, each record at its own USN (the stream's
// pages end in zeros where the next record did not fit).
bool loadStream(const QByteArray& stream, UsnJournal::Journal& journal, int& loaded)
{
    // Each record is appended at its own byte offset as its USN. A zero length means the rest of
    // the page is padding, so off jumps to the next 4,096 boundary: 4000 goes to 4096 and 4096
    // goes to 8192. The walk stops at the first appendRaw failure, returning false, or when fewer
    // than 8 bytes remain.
    loaded = 0;
    qint64 off = 0;
    while (off + 8 <= stream.size()) {
        const quint32 length = qFromLittleEndian<quint32>(stream.constData() + off);
        if (length == 0) {
            off = (off / 4096 + 1) * 4096;
            continue;
        }
        if (!journal.appendRaw(off, bytes(stream) + off, length))
            return false;
        ++loaded;
        off += length;
    }
    return true;
}

// Input in the layout of READ_USN_JOURNAL_DATA_V1, padded to 48 bytes: StartUsn at 0, every reason
// bit at 8, ReturnOnlyOnClose, Timeout and BytesToWaitFor left zero, journal id at 32, and the
// major version range at 40 and 42.
QByteArray readRequest(qint64 start, quint64 journalId, quint16 minMajor, quint16 maxMajor)
{
    QByteArray in(48, '\0');
    put64(in, 0, quint64(start));
    put32(in, 8, 0xFFFFFFFF);
    put64(in, 32, journalId);
    put16(in, 40, minMajor);
    put16(in, 42, maxMajor);
    return in;
}

} // namespace

// Qt Test case for UsnRecord decoding and encoding, and for reading a recorded journal through
// UsnJournal::Journal. The _data slots feed their namesakes row by row.
class TestUsnRecord : public QObject
{
    Q_OBJECT

private slots:
    void decodesRecords_data();
    void decodesRecords();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void walksReadOutput_data();
    void walksReadOutput();
    void encodesAlignedRecords();
    void windowsJournalMatchesFsutil();
};

void TestUsnRecord::decodesRecords_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("major");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint64>("fileRef");
    QTest::addColumn<quint64>("parentRef");
    QTest::addColumn<quint32>("reason");
    QTest::addColumn<quint32>("attributes");

    QTest::newRow("v2 folder") << v2("New folder", 0x0001000000000028ULL, 0x0005000000000005ULL, 0x100, 0x10) << 2
                               << "New folder" << quint64(0x0001000000000028ULL) << quint64(0x0005000000000005ULL)
                               << quint32(0x100) << quint32(0x10);
    QTest::newRow("v2 chinese name, close")
        << v2(QStringLiteral("季度报告 2024.docx"), 0x00020000000001F4ULL, 0x0001000000000040ULL, 0x80000102, 0x20)
        << 2 << QStringLiteral("季度报告 2024.docx") << quint64(0x00020000000001F4ULL)
        << quint64(0x0001000000000040ULL) << quint32(0x80000102) << quint32(0x20);
    QTest::newRow("v2 empty name") << v2(QString()) << 2 << QString() << quint64(0x0001000000000028ULL)
                                   << quint64(0x0005000000000005ULL) << quint32(0x100) << quint32(0x20);
    QTest::newRow("v3 low 64 bits of the ids")
        << v3("a.txt", 0x000300000000AB12ULL, 0x0005000000000005ULL, 0x2000, 0x20) << 3 << "a.txt"
        << quint64(0x000300000000AB12ULL) << quint64(0x0005000000000005ULL) << quint32(0x2000) << quint32(0x20);
}

// The 0x7f bytes after the record must not change the result: recordLength must come from the
// record's own length field, never from the buffer size.
void TestUsnRecord::decodesRecords()
{
    QFETCH(QByteArray, record);
    QFETCH(int, major);
    QFETCH(QString, name);
    QFETCH(quint64, fileRef);
    QFETCH(quint64, parentRef);
    QFETCH(quint32, reason);
    QFETCH(quint32, attributes);

    Entry e;
    // Extra bytes after the record are not part of it.
    const QByteArray buffer = record + QByteArray(16, '\x7f');
    QCOMPARE(UsnRecord::decode(bytes(buffer), size_t(buffer.size()), e), Result::Ok);
    QCOMPARE(int(e.majorVersion), major);
    QCOMPARE(e.recordLength, quint32(record.size()));
    // Every V2 and V3 row expects a length that is a multiple of 8, since v2 and v3 both round up.
    QCOMPARE(e.recordLength % 8, 0u);
    QCOMPARE(::name(e), name);
    QCOMPARE(e.fileReference, fileRef);
    QCOMPARE(e.parentFileReference, parentRef);
    QCOMPARE(e.reason, reason);
    QCOMPARE(e.fileAttributes, attributes);
}

// Each variant patches one field of an 88-byte V2 record (60 + 22, rounded up). Offset 56 is the
// name length, 58 the name offset and 4 the major version.
void TestUsnRecord::rejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("available"); // -1: the whole buffer
    QTest::addColumn<int>("result");

    const QByteArray good = v2("report.docx");
    QByteArray zeroLength = good;
    put32(zeroLength, 0, 0);
    QByteArray tooShort = good;
    put32(tooShort, 0, 40); // below the fixed part of a V2 record
    QByteArray oversized = good;
    put32(oversized, 0, 4096);
    QByteArray nameOutside = good;
    // A 200-byte name starting at 60 runs well past the record's 88 bytes.
    put16(nameOutside, 56, 200);
    QByteArray nameInHeader = good;
    put16(nameInHeader, 58, 8);
    QByteArray nameOffsetPast = good;
    put16(nameOffsetPast, 58, 0xFFFF);
    QByteArray v5 = good;
    put16(v5, 4, 5);
    QByteArray oddName = good;
    put16(oddName, 56, 3); // one whole code unit and a stray byte

    QTest::newRow("zero RecordLength") << zeroLength << -1 << int(Result::Malformed);
    QTest::newRow("RecordLength below the fixed part") << tooShort << -1 << int(Result::Malformed);
    QTest::newRow("RecordLength past the bytes left") << oversized << -1 << int(Result::Malformed);
    // 59 bytes ends one byte short of the 60-byte fixed part.
    QTest::newRow("record cut short") << good << 59 << int(Result::Malformed);
    QTest::newRow("fewer than 8 bytes") << good << 7 << int(Result::Malformed);
    QTest::newRow("no bytes") << good << 0 << int(Result::Malformed);
    QTest::newRow("name past the record") << nameOutside << -1 << int(Result::Malformed);
    QTest::newRow("name inside the header") << nameInHeader << -1 << int(Result::Malformed);
    QTest::newRow("name offset past the record") << nameOffsetPast << -1 << int(Result::Malformed);
    QTest::newRow("v4 range record") << v4(0x2c) << -1 << int(Result::OtherVersion);
    QTest::newRow("unknown version") << v5 << -1 << int(Result::OtherVersion);
    // A 3-byte name length is taken as one code unit; the stray byte is dropped rather than
    // rejected.
    QTest::newRow("odd name length") << oddName << -1 << int(Result::Ok);
}

void TestUsnRecord::rejectsMalformed()
{
    QFETCH(QByteArray, record);
    QFETCH(int, available);
    QFETCH(int, result);
    Entry e;
    // An available of -1 means the whole record; otherwise decode sees only the first available
    // bytes.
    const size_t size = available < 0 ? size_t(record.size()) : size_t(available);
    QCOMPARE(int(UsnRecord::decode(bytes(record), size, e)), result);
    // Even for OtherVersion the decoder must fill recordLength within bounds, so callers can step
    // over the record.
    if (result != int(Result::Malformed))
        QVERIFY(e.recordLength >= UsnRecord::CommonHeaderSize && e.recordLength <= size);
    // With a name length of 3, only the first unit of "report.docx" is decoded.
    if (QByteArray(QTest::currentDataTag()) == "odd name length")
        QCOMPARE(::name(e), QStringLiteral("r"));
}

// Each row gives the names expected in order, whether the first record was of another version, how
// many such records were skipped, and whether the walk stopped on a bad record.
void TestUsnRecord::walksReadOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("firstIsOther");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<bool>("malformed");

    const QByteArray a = v2("a.txt");
    const QByteArray b = v2("b.txt");
    QByteArray zero = v2("z.txt");
    put32(zero, 0, 0);
    QByteArray oversized = v2("o.txt");
    put32(oversized, 0, 10000);

    QTest::newRow("next usn only") << readOutput(512, {}) << QStringList() << false << 0 << false;
    QTest::newRow("two records") << readOutput(512, {a, b}) << QStringList{"a.txt", "b.txt"} << false << 0 << false;
    QTest::newRow("v2 and v3") << readOutput(512, {a, v3("c.txt", 1, 5, 0x100, 0x20)})
                               << QStringList{"a.txt", "c.txt"} << false << 0 << false;
    // A V4 record first stops the walk with no names, so a later read can start at it.
    QTest::newRow("first record v4") << readOutput(512, {v4(1), a}) << QStringList() << true << 0 << false;
    QTest::newRow("v4 between") << readOutput(512, {a, v4(1), b}) << QStringList{"a.txt", "b.txt"} << false << 1
                                << false;
    // A zero length cannot be stepped over, so the walk stops after "a.txt" and flags malformed,
    // dropping "b.txt".
    QTest::newRow("zero length stops the walk") << readOutput(512, {a, zero, b}) << QStringList{"a.txt"} << false
                                                << 0 << true;
    QTest::newRow("oversized last record") << readOutput(512, {a, oversized}) << QStringList{"a.txt"} << false << 0
                                           << true;
    // Five bytes after the last record are too few for a record and count as malformed.
    QTest::newRow("stray bytes after the records") << readOutput(512, {a}) + QByteArray(5, '\1')
                                                   << QStringList{"a.txt"} << false << 0 << true;
}

void TestUsnRecord::walksReadOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, names);
    QFETCH(bool, firstIsOther);
    QFETCH(int, skipped);
    QFETCH(bool, malformed);

    // Every row is built with a next USN of 512.
    UsnRecord::ReadOutput out;
    QVERIFY(UsnRecord::parseReadOutput(bytes(output), size_t(output.size()), out));
    QCOMPARE(out.nextUsn, qint64(512));
    QStringList got;
    for (const Entry& e : out.records)
        got << name(e);
    QCOMPARE(got, names);
    QCOMPARE(out.firstIsOtherVersion, firstIsOther);
    QCOMPARE(int(out.otherVersions), skipped);
    QCOMPARE(out.malformed, malformed);

    // Fewer than the 8 bytes of the next USN is no output at all.
    QVERIFY(!UsnRecord::parseReadOutput(bytes(output), 7, out));
}

// For n = 3, 60 + 6 = 66 rounds up to 72. The name offset at 58 is always 60, right after the
// fixed part.
void TestUsnRecord::encodesAlignedRecords()
{
    // 60 fixed bytes plus the name, rounded up to 8; the USN lands at 24.
    for (int n = 0; n <= 9; ++n) {
        const QByteArray r = v2(QString(n, QLatin1Char('x')), 1, 5, 0x100, 0x20, 0x1234);
        QCOMPARE(r.size(), (60 + 2 * n + 7) & ~7);
        QCOMPARE(qFromLittleEndian<qint64>(r.constData() + UsnRecord::usnOffset(2)), qint64(0x1234));
        QCOMPARE(qFromLittleEndian<quint16>(r.constData() + 58), quint16(60));
    }
}

// Skips when the recorded stream or fsutil's listing is absent or yields no records.
void TestUsnRecord::windowsJournalMatchesFsutil()
{
    const QString dir = testdata() + QStringLiteral("/ntfs/usn/");
    TAMSEL_REQUIRE_TESTDATA(dir + QStringLiteral("dfir_ntfs__usnjrnlj.bin"),
                            dir + QStringLiteral("dfir_ntfs__usnjrnlj.fsutil.txt"));
    QFile raw(dir + QStringLiteral("dfir_ntfs__usnjrnlj.bin"));
    const QList<FsutilRecord> fsutil = readFsutil(dir + QStringLiteral("dfir_ntfs__usnjrnlj.fsutil.txt"));
    if (!raw.open(QIODevice::ReadOnly) || fsutil.isEmpty())
        QSKIP("the recorded Windows change journal is not there (shared/testdata/ntfs/usn)");
    const QByteArray stream = raw.readAll();

    // The read requests carry this id; it is the id the journal is built with.
    const quint64 id = 0x01d4b29a6f9cc0e9ULL;
    UsnJournal::Journal journal(id);
    int loaded = 0;
    QVERIFY(loadStream(stream, journal, loaded));
    // The stream may hold more records than the listing, for records written after the listing was
    // taken.
    QVERIFY(loaded >= fsutil.size());

    // Records are keyed by USN. Major-version-4 records are counted apart, since V2-only reads
    // never return them.
    QMap<qint64, FsutilRecord> byUsn;
    int fsutilNamed = 0;
    int fsutilRange = 0;
    for (const FsutilRecord& r : fsutil) {
        byUsn.insert(r.usn, r);
        if (r.major == 4)
            ++fsutilRange;
        else
            ++fsutilNamed;
    }
    QCOMPARE(fsutilRange, 7);

    // As the watcher reads: versions 2 to 2, 4,096 bytes at a time, from the
    // next USN each read returns.
    qint64 start = 0;
    int compared = 0;
    int reads = 0;
    QList<qint64> seen;
    for (;;) {
        QByteArray out(4096, '\0');
        uint32_t returned = 0;
        const QByteArray in = readRequest(start, id, 2, 2);
        // A zero result means the read succeeded. The output always starts with the 8-byte next
        // USN.
        QCOMPARE(journal.read(bytes(in), uint32_t(in.size()), reinterpret_cast<uint8_t*>(out.data()), 4096, returned),
                 0u);
        QVERIFY(returned >= 8 && returned <= 4096);
        UsnRecord::ReadOutput parsed;
        QVERIFY(UsnRecord::parseReadOutput(bytes(out), returned, parsed));
        QVERIFY(!parsed.malformed);
        QVERIFY(!parsed.firstIsOtherVersion);
        QCOMPARE(int(parsed.otherVersions), 0);
        ++reads;
        // An empty read ends the walk. Its next USN must then be the journal's end, so no record
        // lies past the last read.
        if (parsed.records.empty()) {
            QCOMPARE(parsed.nextUsn, journal.nextUsn());
            break;
        }
        // The next USN must move forward, or the loop would reread the same records. The reads <
        // 1000 check bounds it as well.
        QVERIFY(parsed.nextUsn > start);
        start = parsed.nextUsn;
        for (const Entry& e : parsed.records) {
            QCOMPARE(int(e.majorVersion), 2);
            seen << e.usn;
            if (!byUsn.contains(e.usn))
                continue; // written after fsutil read the journal
            const FsutilRecord& f = byUsn[e.usn];
            QVERIFY2(f.major != 4, qPrintable(QString::number(e.usn)));
            QCOMPARE(name(e), f.name);
            QCOMPARE(e.fileReference, f.fileRef);
            QCOMPARE(e.parentFileReference, f.parentRef);
            QCOMPARE(e.reason, f.reason);
            QCOMPARE(e.fileAttributes, f.attributes);
            ++compared;
        }
        QVERIFY(reads < 1000);
    }
    // Each named record in fsutil's listing matched exactly one decoded record.
    QCOMPARE(compared, fsutilNamed);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QVERIFY(reads > 7); // 4,096-byte reads: the stream takes several

    // Asking for versions up to 4 brings the range records too: a read that
    // starts with one is not decoded (the watcher reads it again later), and
    // one inside a read is stepped over.
    start = 0;
    int ranges = 0;
    for (reads = 0; reads < 1000; ++reads) {
        QByteArray out(4096, '\0');
        uint32_t returned = 0;
        const QByteArray in = readRequest(start, id, 2, 4);
        QCOMPARE(journal.read(bytes(in), uint32_t(in.size()), reinterpret_cast<uint8_t*>(out.data()), 4096, returned),
                 0u);
        UsnRecord::ReadOutput parsed;
        QVERIFY(UsnRecord::parseReadOutput(bytes(out), returned, parsed));
        // Eight bytes means only the next USN came back, which is the end of the journal.
        if (returned == 8)
            break;
        if (parsed.firstIsOtherVersion) {
            Entry range;
            // The first record is decoded on its own to learn its USN and length. parseReadOutput
            // returns no record for it.
            QCOMPARE(UsnRecord::decode(bytes(out) + 8, returned - 8, range), Result::OtherVersion);
            QVERIFY(byUsn.contains(range.usn));
            QCOMPARE(byUsn[range.usn].major, 4);
            QCOMPARE(range.reason, byUsn[range.usn].reason);
            QCOMPARE(range.fileReference, byUsn[range.usn].fileRef);
            ++ranges;
            // Records sit at their own offsets as USNs, as loadStream appended them, so the record
            // after the range starts at its USN plus its length.
            start = range.usn + range.recordLength; // what a later read would reach
            continue;
        }
        ranges += int(parsed.otherVersions);
        start = parsed.nextUsn;
    }
    QCOMPARE(ranges, 7);
}

QTEST_GUILESS_MAIN(TestUsnRecord)
#include "test_usnrecord.moc"

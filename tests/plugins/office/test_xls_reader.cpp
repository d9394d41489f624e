// The xls reader, cell by cell: real-world workbooks (BIFF8 and BIFF5, made
// by Excel and other writers) against LibreOffice's CSV export of them, and
// hostile input.

#include "PeakMemory.h"
#include "TestPaths.h"
#include "ReferenceCompare.h"
#include "XlsReader.h"

#include <QtTest>

#include <cstdint>

namespace {

QStringList cellsOf(const QString& path)
{
    QStringList cells;
    xls::XlsReader reader(QFile::encodeName(path).toStdString());
    for (unsigned int sheet = 0; sheet < reader.sheetCount(); ++sheet) {
        reader.startSheet(sheet);
        for (xls::XlsCell cell = reader.nextCell(); !cell.blank; cell = reader.nextCell())
            cells.append(QString::fromStdString(cell.text));
    }
    return cells;
}

// The cells of a workbook, or none when it cannot be read.
QStringList cellsOrNone(const QString& path)
{
    try {
        return cellsOf(path);
    } catch (const xls::XlsException&) {
        return QStringList();
    }
}

// An OLE2 compound file of 512-byte sectors: the header and `sectors`
// sectors, zero-filled, for the test to fill in.
class CompoundBuilder
{
public:
    static constexpr uint32_t kFree = 0xffffffff;
    static constexpr uint32_t kEnd = 0xfffffffe;
    static constexpr uint32_t kFatSector = 0xfffffffd;

    explicit CompoundBuilder(int sectors) : m_bytes(512 * (sectors + 1), '\0')
    {
        const unsigned char signature[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
        std::memcpy(m_bytes.data(), signature, 8);
        put16(0x1a, 3);      // major version
        put16(0x1c, 0xfffe); // byte order
        put16(0x1e, 9);      // 512-byte sectors
        put16(0x20, 6);      // 64-byte mini sectors
        header(0x2c, 1);     // FAT sectors
        header(0x38, 4096);  // mini stream cutoff
        header(0x3c, kEnd);  // mini FAT
        header(0x44, kEnd);  // DIFAT
        for (int i = 0; i < 109; ++i)
            header(0x4c + 4 * i, kFree);
    }

    void header(int offset, uint32_t value) { put32(offset, value); }
    void entry(uint32_t sector, int index, uint32_t value) { put32(512 * (sector + 1) + 4 * index, value); }

    // A directory entry (128 bytes) in a sector.
    void directoryEntry(uint32_t sector, int slot, const QString& name, int type, uint32_t start, uint32_t size)
    {
        const int at = 512 * (sector + 1) + 128 * slot;
        for (int i = 0; i < name.size(); ++i)
            put16(at + 2 * i, name[i].unicode());
        put16(at + 0x40, static_cast<uint16_t>(2 * (name.size() + 1)));
        m_bytes[at + 0x42] = static_cast<char>(type);
        put32(at + 0x44, kFree);
        put32(at + 0x48, kFree);
        put32(at + 0x4c, kFree);
        put32(at + 0x74, start);
        put32(at + 0x78, size);
    }

    const QByteArray& bytes() const { return m_bytes; }

private:
    void put16(int offset, uint16_t value)
    {
        m_bytes[offset] = static_cast<char>(value & 0xff);
        m_bytes[offset + 1] = static_cast<char>(value >> 8);
    }
    void put32(int offset, uint32_t value)
    {
        put16(offset, static_cast<uint16_t>(value & 0xffff));
        put16(offset + 2, static_cast<uint16_t>(value >> 16));
    }

    QByteArray m_bytes;
};

// Hostile compound files of about `sectors` sectors whose chains come back
// to sectors they have visited.
QByteArray hostileCompoundFile(const QString& shape, int sectors)
{
    CompoundBuilder file(sectors);
    // Sector 0 is the FAT, the directory starts in sector 2.
    file.entry(0, 0, CompoundBuilder::kFatSector);
    file.header(0x30, 2);
    file.directoryEntry(2, 0, QStringLiteral("Root Entry"), 5, CompoundBuilder::kEnd, 0);
    file.directoryEntry(2, 1, QStringLiteral("Workbook"), 2, 3, static_cast<uint32_t>(512 * (sectors - 4)));
    file.entry(0, 2, CompoundBuilder::kEnd);
    for (int i = 3; i < 127; ++i)
        file.entry(0, i, static_cast<uint32_t>(i + 1));
    file.entry(0, 127, CompoundBuilder::kEnd);
    if (shape == QLatin1String("difat")) {
        // A DIFAT sector that names itself as the next one and sector 0 as
        // every FAT sector; the directory chain loops on itself.
        file.header(0x2c, static_cast<uint32_t>(sectors - 2));
        file.header(0x44, 1);
        file.header(0x48, static_cast<uint32_t>(sectors - 2));
        for (int i = 0; i < 109; ++i)
            file.header(0x4c + 4 * i, 0);
        for (int i = 0; i < 127; ++i)
            file.entry(1, i, 0);
        file.entry(1, 127, 1);
        file.entry(0, 2, 2);
    } else if (shape == QLatin1String("fat")) {
        // The header names sector 0 as each of 109 FAT sectors.
        file.header(0x2c, 109);
        for (int i = 0; i < 109; ++i)
            file.header(0x4c + 4 * i, 0);
        file.entry(0, 2, 2);
    } else if (shape == QLatin1String("directory")) {
        file.entry(0, 2, 1);
        file.entry(0, 1, 2);
    } else if (shape == QLatin1String("stream")) {
        file.entry(0, 20, 3); // the workbook's chain goes back to its start
    } else if (shape == QLatin1String("mini")) {
        // The mini FAT and the mini stream are one sector that points to itself.
        file.header(0x3c, 1);
        file.header(0x40, 1);
        file.entry(0, 1, 1);
        file.directoryEntry(2, 0, QStringLiteral("Root Entry"), 5, 1, 512);
        file.directoryEntry(2, 1, QStringLiteral("Workbook"), 2, 0, 4000);
        for (int i = 0; i < 128; ++i)
            file.entry(1, i, 0);
    }
    return file.bytes();
}

} // namespace

class TestXlsReader : public QObject
{
    Q_OBJECT

private slots:
    void realWorldWorkbooks_data()
    {
        TestData::addFileRows("file", QStringLiteral("office/xls"), {QStringLiteral("*.xls")});
    }

    void realWorldWorkbooks()
    {
        QFETCH(QString, file);
        TAMSEL_REQUIRE_TESTDATA(file);
        const QString name = QFileInfo(file).fileName();
        const QStringList reference = plugintest::referenceFields(
            plugintest::testdata(QStringLiteral("office/reference/libreoffice/xls")), name + QStringLiteral("-"));
        const QStringList cells = cellsOf(file);
        QVERIFY(!cells.isEmpty());
        const QStringList problems = plugintest::compareContent(cells, reference);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }

    // Formula cells give their stored result, and a chart sheet gives no
    // cells (its substream holds the cached values of its series).
    void formulasAndChartSheets()
    {
        const QString excel95 = plugintest::testdata(QStringLiteral("office/xls/poi__testEXCEL_95.xls"));
        const QString anySheets = plugintest::testdata(QStringLiteral("office/xls/calamine__any_sheets.xls"));
        TAMSEL_REQUIRE_TESTDATA(excel95, anySheets);
        const QStringList cells = cellsOf(excel95);
        QVERIFY(cells.contains(QStringLiteral("225.000000"))); // =B20*B20
        QVERIFY(cells.contains(QStringLiteral("15.000000")));  // =B19+1

        xls::XlsReader reader(anySheets.toStdString());
        QCOMPARE(reader.sheetCount(), 4u); // Visible, Hidden, VeryHidden, Chart
        reader.startSheet(3);
        QVERIFY(reader.nextCell().blank);
    }

    void numberText()
    {
        QCOMPARE(xls::BiffWorkbook::numberText(12), std::string("12.000000"));
        QCOMPARE(xls::BiffWorkbook::numberText(-0.125), std::string("-0.125000"));
        QCOMPARE(xls::BiffWorkbook::numberText(1e20), std::string("100000000000000000000.000000"));
    }

    // Chains that come back to visited sectors end the read: peak memory
    // stays within 4 x the file's size + 64 MiB. The read's times are figures
    // of bench/hostile_reads.
    // (A self-naming DIFAT sector made an 8 MB file take over 1 GB.)
    void hostileCompoundFiles_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("DIFAT sector names itself") << "difat";
        QTest::newRow("one FAT sector listed 109 times") << "fat";
        QTest::newRow("directory chain loops") << "directory";
        QTest::newRow("stream chain loops") << "stream";
        QTest::newRow("mini stream loops") << "mini";
    }

    void hostileCompoundFiles()
    {
        QFETCH(QString, shape);
        const int sectors = plugintest::sanitized() ? 2048 : 16384; // 1 or 8 MB
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("hostile.xls"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(hostileCompoundFile(shape, sectors));
        out.close();
        try {
            cellsOf(path);
            QFAIL("read a broken file");
        } catch (const xls::XlsException& error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("XlsReader: Not an Excel workbook"));
        }
        if (plugintest::sanitized())
            QSKIP("figures are not meaningful under the sanitizers");
        const double megabytes = QFileInfo(path).size() / 1048576.0;
        const plugintest::ReadCost cost = plugintest::measureRead(path);
        QVERIFY(cost.ok);
        QVERIFY2(cost.megabytes <= 4 * megabytes + 64, qPrintable(QString::number(cost.megabytes)));
        // Its time is a figure of bench/hostile_reads, not a bound here.
        plugintest::printReadCost(QTest::currentDataTag(), cost);
    }

    // Every prefix and a few corrupted copies of a real workbook: an
    // exception or a result, never a crash or a hang.
    void damagedWorkbooks()
    {
        QFile source(plugintest::fixture(QStringLiteral("mixed.xls")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("damaged.xls"));
        auto attempt = [&](const QByteArray& content) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(content);
            out.close();
            try {
                cellsOf(path);
            } catch (const xls::XlsException& error) {
                QVERIFY(QByteArray(error.what()).startsWith("XlsReader: "));
            }
        };
        for (qsizetype size = 0; size < bytes.size(); size += 256)
            attempt(bytes.left(size));
        for (qsizetype at = 0; at < bytes.size(); at += 97) {
            QByteArray copy = bytes;
            copy[at] = static_cast<char>(copy[at] ^ 0xff);
            attempt(copy);
        }
    }
};

int main(int argc, char** argv)
{
    int result = 0;
    if (plugintest::childReading(argc, argv, [](const char* path) { cellsOrNone(QString::fromLocal8Bit(path)); },
                                 result))
        return result;
    QCoreApplication app(argc, argv);
    TestXlsReader test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_xls_reader.moc"

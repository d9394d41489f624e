// The program's own xlsx reader: fixtures written by openpyxl and XlsxWriter,
// real-world workbooks from Excel, LibreOffice and others (strict OOXML too)
// against LibreOffice's CSV export, and hostile packages.

#include "PeakMemory.h"
#include "ReferenceCompare.h"
#include "TestPaths.h"
#include "ingest/xlsx/XlsxCreator.h"
#include "ingest/xlsx/XlsxProcessor.h"
#include "ingest/xlsx/XlsxWorkbookReader.h"

#include "ToText/CreatorManager.h"

#include <QtConcurrent>
#include <QtTest>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <functional>

using plugintest::fixture;

namespace {

// Writes a package whose entries are given as name and content.
bool writePackage(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const auto& entry : entries) {
        // libzip keeps the buffer until zip_close: copy it to the heap.
        char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(entry.second.size()) + 1));
        std::memcpy(copy, entry.second.constData(), static_cast<size_t>(entry.second.size()));
        // The final argument 1 hands ownership of the copy to libzip, which frees it with the
        // source.
        zip_source_t* source = zip_source_buffer(zip, copy, static_cast<zip_uint64_t>(entry.second.size()), 1);
        // A failed source or add abandons the whole archive with zip_discard, so nothing is
        // written and the function returns false.
        if (!source || zip_file_add(zip, entry.first.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_discard(zip);
            return false;
        }
    }
    // libzip writes nothing until zip_close, which compresses and writes every added entry; its
    // success is the function's result.
    return zip_close(zip) == 0;
}

// Root relationships that name xl/workbook.xml as the office document, the part a reader starts
// from.
const char* const kRootRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\""
    " Target=\"xl/workbook.xml\"/></Relationships>";
// A workbook of one sheet, "S", bound to relationship rId1 of the workbook relationships below.
const char* const kWorkbook =
    "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
// rId2 names sharedStrings.xml even when workbookEntries leaves that part out, so packages without
// shared strings point at a part that is absent.
const char* const kWorkbookRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\""
    " Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\""
    " Target=\"sharedStrings.xml\"/></Relationships>";

// Wraps row markup in a worksheet of the main namespace; an empty argument gives an empty
// sheetData.
QByteArray sheetXml(const QByteArray& sheetData)
{
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" + sheetData + "</sheetData></worksheet>";
}

// A one-sheet package around the given sheet data and shared strings.
QList<QPair<QString, QByteArray>> workbookEntries(const QByteArray& sheetData, const QByteArray& sharedStrings = {})
{
    QList<QPair<QString, QByteArray>> entries = {
        {"_rels/.rels", kRootRels},
        {"xl/workbook.xml", kWorkbook},
        {"xl/_rels/workbook.xml.rels", kWorkbookRels},
        {"xl/worksheets/sheet1.xml", sheetXml(sheetData)},
    };
    // The shared-strings part exists only for non-empty input; callers pass bare si elements, and
    // the sst wrapper is added here.
    if (!sharedStrings.isEmpty())
        entries.append({"xl/sharedStrings.xml",
                        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + sharedStrings +
                            "</sst>"});
    return entries;
}

// A part written as it is compressed: a head, `pieces` pieces, a tail.
struct GeneratedPart
{
    QByteArray head;
    // Number of pieces; piece(i) is called for i from 0 to pieces - 1, in order, while the part is
    // read.
    qint64 pieces = 0;
    std::function<QByteArray(qint64)> piece;
    QByteArray tail;
    // Reading state.
    qint64 next = -1; // -1: the head, pieces: the tail
    // Bytes now being served: the head, the current piece or the tail; `at` is the read offset
    // within them.
    QByteArray pending;
    qsizetype at = 0;
};

// A libzip source callback that produces the part on demand, so the whole part never exists in
// memory at once.
zip_int64_t generatedSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* part = static_cast<GeneratedPart*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Each open starts again from the head, so a second read of the source yields the same
        // bytes.
        part->next = -1;
        part->pending = part->head;
        part->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        zip_uint64_t done = 0;
        while (done < length) {
            // When pending is used up, advance: with pieces = 2, next goes -1 (head), 0, 1
            // (pieces), 2 (tail), 3 (empty); at 3, next exceeds pieces and the loop stops.
            if (part->at == part->pending.size()) {
                if (part->next > part->pieces)
                    break;
                ++part->next;
                part->pending = part->next < part->pieces ? part->piece(part->next)
                                : part->next == part->pieces ? part->tail : QByteArray();
                part->at = 0;
                continue;
            }
            // Takes as much as both the pending bytes and the caller's buffer allow, so a piece
            // may span several reads or one read may span several pieces.
            const qsizetype take = std::min<qsizetype>(part->pending.size() - part->at,
                                                       static_cast<qsizetype>(length - done));
            std::memcpy(static_cast<char*>(data) + done, part->pending.constData() + part->at,
                        static_cast<size_t>(take));
            part->at += take;
            done += static_cast<zip_uint64_t>(take);
        }
        // A short count marks the end of the data; after the tail, a read returns 0.
        return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        // zip_stat_init clears every validity flag, so no size or CRC is declared in advance;
        // libzip learns them while compressing.
        zip_stat_init(stat);
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return 0;
    // Nothing to release: the GeneratedPart belongs to the caller.
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Lists exactly the commands handled above, ended by -1; any other command reaches the
        // default and fails.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

// A one-sheet package whose sheet or shared-string part is made as it is
// compressed, so that a part of hundreds of MB costs no memory to write.
bool writeGeneratedPackage(const QString& path, const QByteArray& sheetData, const QByteArray& sharedStrings,
                           GeneratedPart& generated, bool generatedIsSheet)
{
    // The ordinary entries come first; the one named by generatedIsSheet then gets the callback
    // source instead of its fixed content. That content only makes the entry exist, so shared
    // strings must be non-empty when they are to be generated.
    QList<QPair<QString, QByteArray>> entries = workbookEntries(sheetData, sharedStrings);
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    const QString generatedName =
        generatedIsSheet ? QStringLiteral("xl/worksheets/sheet1.xml") : QStringLiteral("xl/sharedStrings.xml");
    // Stays false when the list has no entry for the generated part, for instance with empty
    // shared strings, and the function then returns false.
    bool generatedAdded = false;
    for (const auto& entry : entries) {
        zip_source_t* source;
        if (entry.first == generatedName) {
            // libzip keeps the pointer and reads through it during zip_close, so `generated` must
            // outlive the close.
            source = zip_source_function(zip, generatedSource, &generated);
            generatedAdded = true;
        } else {
            char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(entry.second.size()) + 1));
            std::memcpy(copy, entry.second.constData(), static_cast<size_t>(entry.second.size()));
            source = zip_source_buffer(zip, copy, static_cast<zip_uint64_t>(entry.second.size()), 1);
        }
        if (!source || zip_file_add(zip, entry.first.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_discard(zip);
            return false;
        }
    }
    return generatedAdded && zip_close(zip) == 0;
}

} // namespace

class TestXlsxReader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    ToText::CreatorManager* m_manager = nullptr;

    // Each call asks the registry for a new "xlsx" processor and converts through wide strings;
    // concurrentReads relies on these calls being independent.
    QString textOf(const QString& path)
    {
        const boost::shared_ptr<ToText::Processor> processor = m_manager->createProcessor(L"xlsx");
        return QString::fromStdWString(processor->text(path.toStdWString()));
    }

private slots:
    void initTestCase()
    {
        // As start-up does: the registry, then the program's creator.
        m_manager = new ToText::CreatorManager();
        // The creator is registered with a null parent, which creatorMakesNewProcessors checks on
        // the processors it makes.
        m_manager->addCreator(new XlsxCreator(L"xlsx", nullptr));
    }

    void creatorMakesNewProcessors()
    {
        const boost::shared_ptr<ToText::Processor> a = m_manager->createProcessor(L"xlsx");
        const boost::shared_ptr<ToText::Processor> b = m_manager->createProcessor(L"xlsx");
        // `a != b` compares pointers: two requests must yield two distinct objects.
        QVERIFY(a && b && a != b);
        auto* processor = dynamic_cast<XlsxProcessor*>(a.get());
        QVERIFY(processor);
        QVERIFY(!processor->parent());
    }

    void text_data()
    {
        // Expected text is every cell's text joined with no separator.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("A1 ab, B1 c, A2 12") << fixture("abc12.xlsx") << "abc12";
        // Inline strings, shortest number forms, booleans, a date as its
        // serial number, gaps; the second sheet follows directly.
        QTest::newRow("two sheets of openpyxl")
            << fixture("mixed.xlsx") << QStringLiteral("中文文本2.50.3truefalse-31e+2045306尾x7");
        // Stored formula results (number, string, boolean, error), a rich
        // string of two runs, shared strings.
        QTest::newRow("formulas of XlsxWriter") << fixture("formulas.xlsx") << QStringLiteral("2xytrue#DIV/0!富文本false0.25");
        QTest::newRow("inline rich string") << fixture("inline.xlsx") << "inline3";
        QTest::newRow("chart sheet adds nothing") << fixture("chart.xlsx") << "kva1b2";
        QTest::newRow("no cells") << fixture("empty.xlsx") << "";
        QTest::newRow("workbook order, not part order") << fixture("reordered.xlsx") << "1st2nd3rd";
        // Packages that are not workbooks, non-zip files, a missing path and a directory all give
        // empty text rather than an error.
        QTest::newRow("a docx is no workbook") << fixture("abcdefgh.docx") << "";
        QTest::newRow("an xls is no zip") << fixture("abcd.xls") << "";
        QTest::newRow("missing") << m_dir.filePath("missing.xlsx") << "";
        QTest::newRow("directory") << m_dir.path() << "";
    }

    void text()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QCOMPARE(textOf(file), expected);
    }

    // Hand-made packages for what the writers above do not produce.
    void packages_data()
    {
        QTest::addColumn<QByteArray>("sheetData");
        QTest::addColumn<QByteArray>("sharedStrings");
        QTest::addColumn<QString>("expected");
        // Output follows row and column order, not document order: A1 holds 1 and then 2, and the
        // later value wins, so A1 = 2, A2 = 3, B2 = 4, giving "234".
        QTest::newRow("cells out of order, the later of two at one place counts")
            << QByteArray("<row r=\"2\"><c r=\"B2\"><v>4</v></c><c r=\"A2\"><v>3</v></c></row>"
                          "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>")
            << QByteArray() << "234";
        // Cells without an r attribute take the next places in order; a t="str" value is taken as
        // text.
        QTest::newRow("cells without references")
            << QByteArray("<row><c><v>1</v></c><c t=\"str\"><v>b</v></c></row><row><c><v>3</v></c></row>")
            << QByteArray() << "1b3";
        // Index 1 is the two runs "o" and "n e" (the blank kept by xml:space), and its phonetic
        // rPh text is not included; index 0 is "zero"; index 7 is out of range and "x" is not a
        // number, so both give nothing.
        QTest::newRow("shared strings with runs and phonetic text")
            << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
                          "<c r=\"C1\" t=\"s\"><v>7</v></c><c r=\"D1\" t=\"s\"><v>x</v></c></row>")
            << QByteArray("<si><t>zero</t></si><si><r><t>o</t></r><r><rPr/><t xml:space=\"preserve\">n e</t></r>"
                          "<rPh><t>PH</t></rPh></si>")
            << "on ezero";
        // Pieces: 0.30000000000000004 is kept as written, 12.0 becomes 12, 1E-7 becomes 1e-07, the
        // non-number abc stays as text, and the empty value adds nothing.
        QTest::newRow("number forms")
            << QByteArray("<row r=\"1\"><c r=\"A1\"><v>0.30000000000000004</v></c><c r=\"B1\" t=\"n\"><v>12.0</v></c>"
                          "<c r=\"C1\"><v>1E-7</v></c><c r=\"D1\"><v>abc</v></c><c r=\"E1\"><v></v></c></row>")
            << QByteArray() << "0.30000000000000004121e-07abc";
        // Elements are matched by namespace, not by prefix.
        QTest::newRow("namespace prefixes")
            << QByteArray("<x:row xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" r=\"1\">"
                          "<x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>pre</x:t></x:is></x:c></x:row>")
            << QByteArray() << "pre";
        // The third row's mismatched end tag stops the part: the first two cells are kept, and the
        // third is lost.
        QTest::newRow("broken XML keeps the cells before the fault")
            << QByteArray("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row><row><c><v>3</oops>")
            << QByteArray() << "12";
        // Predefined entities and a hexadecimal character reference are decoded in inline strings.
        QTest::newRow("character references")
            << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&amp;&lt;&#x4E2D;</t></is></c></row>")
            << QByteArray() << QStringLiteral("&<中");
    }

    void packages()
    {
        QFETCH(QByteArray, sheetData);
        QFETCH(QByteArray, sharedStrings);
        QFETCH(QString, expected);
        // Every row rewrites the same file; writePackage truncates it first.
        const QString path = m_dir.filePath(QStringLiteral("made.xlsx"));
        QVERIFY(writePackage(path, workbookEntries(sheetData, sharedStrings)));
        QCOMPARE(textOf(path), expected);
    }

    // Nested entity definitions ("billion laughs") stop the part instead of
    // expanding without bound.
    void entityExpansionIsBounded()
    {
        // a0 is "laugh" (5 characters), and each of a1 to a11 holds ten references to the level
        // below, so &a11; would expand to 5 × 10^11 characters.
        QByteArray doctype = "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a0 \"laugh\">";
        for (int i = 1; i < 12; ++i) {
            doctype += "<!ENTITY a" + QByteArray::number(i) + " \"";
            for (int k = 0; k < 10; ++k)
                doctype += "&a" + QByteArray::number(i - 1) + ";";
            doctype += "\">";
        }
        doctype += "]>";
        // The sheet part is replaced whole, so the DOCTYPE comes before the worksheet element.
        QList<QPair<QString, QByteArray>> entries = workbookEntries("");
        for (auto& entry : entries) {
            if (entry.first == QLatin1String("xl/worksheets/sheet1.xml"))
                entry.second = doctype +
                               "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                               "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"str\"><v>&a11;</v></c></row>"
                               "</sheetData></worksheet>";
        }
        const QString path = m_dir.filePath(QStringLiteral("laughs.xlsx"));
        QVERIFY(writePackage(path, entries));
        // A1 comes before the entity reference and is kept; B1's value is dropped.
        QCOMPARE(textOf(path), QStringLiteral("1"));
    }

    // A shared string of 1 Mi characters used in 17 cells: the text stops at
    // the cap, keeping everything before it.
    void textIsCapped()
    {
        // 17 cells of 1 Mi each make 17 Mi characters, so the comparisons below hold only while
        // the cap is under 17 Mi.
        const qsizetype cap = XlsxWorkbookReader::kMaxTextLength;
        QByteArray row = "<row r=\"1\">";
        for (int i = 0; i < 17; ++i)
            row += "<c t=\"s\"><v>0</v></c>";
        row += "</row>";
        const QString path = m_dir.filePath(QStringLiteral("capped.xlsx"));
        QVERIFY(writePackage(path, workbookEntries(row, "<si><t>" + QByteArray(1024 * 1024, 'q') + "</t></si>")));
        const QString text = textOf(path);
        QCOMPARE(text.size(), cap);
        QCOMPARE(text.count(QLatin1Char('q')), cap);
    }

    // A part that inflates past the part limit is read up to it: the cell
    // behind it is never reached. Here with a limit of 1 MiB (the program's
    // is kMaxPartSize), over a 2 MiB part that deflates to a few kB.
    void inflationIsCapped()
    {
        QByteArray sheetData = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
        sheetData += QByteArray(2 * 1024 * 1024, ' ');
        sheetData += "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>";
        const QString path = m_dir.filePath(QStringLiteral("bomb.xlsx"));
        QVERIFY(writePackage(path, workbookEntries(sheetData)));
        QVERIFY(QFileInfo(path).size() < 64 * 1024);
        XlsxWorkbookReader::Limits limits;
        limits.partSize = 1024 * 1024;
        QCOMPARE(XlsxWorkbookReader::readFile(path, limits), QStringLiteral("1"));
        // With the default limits both cells are read, so the default part limit is above this 2
        // MiB part.
        QCOMPARE(XlsxWorkbookReader::readFile(path), QStringLiteral("12"));
    }

    // Sheets that all name one large part: reading stops once the whole
    // package has inflated its limit.
    void totalInflationIsCapped()
    {
        // Three sheets, S, T and U, all bound to rId1, so the one sheet part of about 100 KiB is
        // read three times.
        QList<QPair<QString, QByteArray>> entries =
            workbookEntries("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>x</v></c></row>" + QByteArray(100 * 1024, ' '));
        for (auto& entry : entries) {
            if (entry.first == QLatin1String("xl/workbook.xml"))
                entry.second.replace("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
                                     "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                     "<sheet name=\"T\" sheetId=\"2\" r:id=\"rId1\"/>"
                                     "<sheet name=\"U\" sheetId=\"3\" r:id=\"rId1\"/>");
        }
        const QString path = m_dir.filePath(QStringLiteral("repeated.xlsx"));
        QVERIFY(writePackage(path, entries));
        QCOMPARE(XlsxWorkbookReader::readFile(path), QStringLiteral("xxx"));
        XlsxWorkbookReader::Limits limits;
        limits.inflatedSize = 250 * 1024;
        // With a total limit of 250 KiB, two reads of about 100 KiB fit and a third would pass the
        // limit, so only two "x" appear.
        QCOMPARE(XlsxWorkbookReader::readFile(path, limits), QStringLiteral("xx"));
    }

    // Cells written out of order (rows from last to first), 16 Mi of them in
    // a file of well under 1 MB; and a shared-string table of 8 million
    // strings that three cells use. Peak memory stays under 256 MiB (an
    // index of 8 bytes a cell; the table as one pool). The read's times are
    // figures of bench/hostile_reads.
    void hostileWorkbooks_data()
    {
        QTest::addColumn<bool>("outOfOrder");
        QTest::newRow("16 Mi cells out of order") << true;
        QTest::newRow("8 million shared strings, three used") << false;
    }

    void hostileWorkbooks()
    {
        QFETCH(bool, outOfOrder);
        // Sanitizer builds use smaller sizes and skip the memory figures.
        const bool small = plugintest::sanitized();
        const QString path = m_dir.filePath(QStringLiteral("hostile.xlsx"));
        GeneratedPart part;
        QString expected;
        if (outOfOrder) {
            // 1024 rows × 16384 cells = 16 Mi cells; 128 rows give 2 Mi.
            const qint64 rows = small ? 128 : 1024;
            QByteArray cells;
            for (int i = 0; i < 16384; ++i)
                cells += "<c><v>1</v></c>";
            // The head is the worksheet up to and including the opening sheetData, made by cutting
            // the closing tags off an empty sheet.
            part.head = sheetXml("").replace("</sheetData></worksheet>", "");
            part.pieces = rows;
            // Piece i writes row rows - i, so rows run from last to first; the cells have no
            // references and fill columns in order.
            part.piece = [rows, cells](qint64 i) {
                return "<row r=\"" + QByteArray::number(rows - i) + "\">" + cells + "</row>";
            };
            part.tail = "</sheetData></worksheet>";
            // The empty sheet data is replaced by the generated part; the "unused" string still
            // gives a real shared-strings part.
            QVERIFY(writeGeneratedPackage(path, "", "<si><t>unused</t></si>", part, true));
            expected = QString(rows * 16384, QLatin1Char('1'));
        } else {
            // String i holds the digit i % 10. Cells use index 7 (digit 7), strings / 2 + 3
            // (4000003 → 3; 500003 when small) and strings - 1 (7999999 → 9), so the text is "739"
            // in both sizes.
            const qint64 strings = small ? 1000000 : 8000000;
            part.head = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
            part.pieces = strings;
            part.piece = [](qint64 i) { return "<si><t>" + QByteArray::number(i % 10) + "</t></si>"; };
            part.tail = "</sst>";
            const QByteArray row = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c><c r=\"B1\" t=\"s\"><v>" +
                                   QByteArray::number(strings / 2 + 3) + "</v></c><c r=\"C1\" t=\"s\"><v>" +
                                   QByteArray::number(strings - 1) + "</v></c></row>";
            // "x" only makes the shared-strings entry exist; the generated source takes its place.
            QVERIFY(writeGeneratedPackage(path, row, "x", part, false));
            expected = QStringLiteral("739");
        }
        // Both packages must compress to under 1 MiB, however large they are once inflated.
        QVERIFY(QFileInfo(path).size() < 1024 * 1024);
        const QString text = textOf(path);
        // The sizes are compared first, and equality then uses QVERIFY, which prints no values, so
        // a mismatch does not print millions of characters.
        QCOMPARE(text.size(), expected.size());
        QVERIFY(text == expected);
        if (small)
            QSKIP("figures are not meaningful under the sanitizers");
        const plugintest::ReadCost cost = plugintest::measureRead(path);
        QVERIFY(cost.ok);
        // The measured peak in MiB is printed as the failure message.
        QVERIFY2(cost.megabytes < 256, qPrintable(QString::number(cost.megabytes)));
        // Its time is a figure of bench/hostile_reads, not a bound here.
        plugintest::printReadCost(QTest::currentDataTag(), cost);
    }

    void realWorldWorkbooks_data()
    {
        // One row per *.xlsx file under the office/xlsx test data.
        TestData::addFileRows("file", QStringLiteral("office/xlsx"), {QStringLiteral("*.xlsx")});
    }

    // Content against LibreOffice's CSV of every sheet (see ReferenceCompare.h);
    // the text is the cells joined.
    void realWorldWorkbooks()
    {
        QFETCH(QString, file);
        TAMSEL_REQUIRE_TESTDATA(file);
        const QString name = QFileInfo(file).fileName();
        // Reference fields come from the LibreOffice exports whose names start with the workbook's
        // file name and "-", one CSV per sheet.
        const QStringList reference = plugintest::referenceFields(
            plugintest::testdata(QStringLiteral("office/reference/libreoffice/xlsx")), name + QStringLiteral("-"));
        const QStringList cells = XlsxWorkbookReader::cellValues(file);
        QVERIFY(!cells.isEmpty());
        // Ties the processor's text to cellValues, so comparing the cells against the reference
        // also checks the text.
        QCOMPARE(textOf(file), cells.join(QString()));
        const QStringList problems = plugintest::compareContent(cells, reference);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }

    // Processors share nothing: many at once give the same texts.
    void concurrentReads()
    {
        const QStringList files = {fixture("abc12.xlsx"), fixture("mixed.xlsx"), fixture("formulas.xlsx"),
                                   fixture("reordered.xlsx")};
        // Expected texts are read one at a time first, before any concurrency.
        QStringList expected;
        for (const QString& file : files)
            expected.append(textOf(file));
        QStringList work;
        // 16 copies of the four files make 64 jobs, so job i reads files[i % 4].
        for (int i = 0; i < 16; ++i)
            work += files;
        // blockingMapped runs textOf on the global thread pool and returns results in input order,
        // which the index check below relies on.
        const QStringList texts = QtConcurrent::blockingMapped(work, [this](const QString& file) { return textOf(file); });
        for (qsizetype i = 0; i < texts.size(); ++i)
            QCOMPARE(texts[i], expected[i % files.size()]);
    }
};

int main(int argc, char** argv)
{
    int result = 0;
    // If childReading recognises its arguments, the binary reads one file with a fresh
    // XlsxProcessor and exits with `result`, before any application or test object exists.
    if (plugintest::childReading(
            argc, argv, [](const char* path) { XlsxProcessor().text(QString::fromLocal8Bit(path).toStdWString()); },
            result))
        return result;
    // Otherwise it runs as an ordinary test binary.
    QCoreApplication app(argc, argv);
    TestXlsxReader test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_xlsx_reader.moc"

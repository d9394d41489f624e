// The xls reader, cell by cell: real-world workbooks (BIFF8 and BIFF5, made
// by Excel and other writers) against LibreOffice's CSV export of them, and
// hostile input.

#include "TestPaths.h"
#include "ReferenceCompare.h"
#include "XlsReader.h"

#include <QtTest>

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

QTEST_GUILESS_MAIN(TestXlsReader)
#include "test_xls_reader.moc"

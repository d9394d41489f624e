// The office plug-in, loaded for real from a plug-in list file together with
// the plain-text plug-in, as the program loads them.

#include "PluginHarness.h"

#include <QtTest>

#include <stdexcept>

using plugintest::fixture;
using plugintest::PluginHarness;

class TestBrindlemoss : public QObject
{
    Q_OBJECT

    PluginHarness* m_harness = nullptr;

    // The message of the exception the text operation throws, or "<none>".
    QString failureOf(const QString& type, const QString& path)
    {
        try {
            m_harness->text(type, path);
        } catch (const std::runtime_error& error) {
            return QString::fromUtf8(error.what());
        } catch (const std::exception& error) {
            return QStringLiteral("<not a runtime_error> ") + QString::fromUtf8(error.what());
        }
        return QStringLiteral("<none>");
    }

private slots:
    void initTestCase()
    {
        m_harness = new PluginHarness({QStringLiteral("libVellumark.so"), QStringLiteral("libBrindlemoss.so")});
    }

    void registersTheOfficeTypes()
    {
        for (const char* type : {"doc", "docx", "ppt", "pptx", "xls", "wps", "txt"})
            QVERIFY2(m_harness->manager().createProcessor(QString::fromLatin1(type).toStdWString()), type);
        // The plug-in's own xlsx creator is never registered.
        QVERIFY(!m_harness->manager().createProcessor(L"xlsx"));
        QVERIFY(!m_harness->manager().createProcessor(L"XLS"));
    }

    // doc, ppt and wps files are not read: existing or not, the text is empty.
    void unreadTypesGiveEmptyText()
    {
        const QString existing = m_harness->writeFile(QStringLiteral("any.doc"), "not read at all");
        const QString missing = m_harness->tempPath(QStringLiteral("missing.doc"));
        for (const QString type : {"doc", "ppt", "wps"}) {
            QCOMPARE(m_harness->text(type, existing), QString());
            QCOMPARE(m_harness->text(type, missing), QString());
        }
    }

    void text_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("xls: one row") << "xls" << fixture("abcd.xls") << "abcd";
        // Numbers keep six decimals, booleans read true or false, sheets
        // follow one another without separators.
        QTest::newRow("xls: two sheets")
            << "xls" << fixture("mixed.xls")
            << QStringLiteral("中文12.0000002.500000b2-0.125000truexy");
        QTest::newRow("xls: no cells") << "xls" << fixture("empty.xls") << "";
        QTest::newRow("docx: paragraphs, then the table") << "docx" << fixture("abcdefgh.docx") << "abcdefgh";
        QTest::newRow("docx: missing") << "docx" << m_harness->tempPath("missing.docx") << "";
    }

    void text()
    {
        QFETCH(QString, type);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QCOMPARE(m_harness->text(type, file), expected);
    }

    // Workbooks that cannot be read throw a runtime error "XlsReader: ...",
    // which reaches the caller through the plug-in boundary.
    void xlsFailures()
    {
        QCOMPARE(failureOf("xls", m_harness->tempPath("missing.xls")), QStringLiteral("XlsReader: Unable to open file"));
        const QString text = m_harness->writeFile(QStringLiteral("text.xls"), QByteArray("just text\n").repeated(100));
        QVERIFY(failureOf("xls", text).startsWith(QStringLiteral("XlsReader: ")));
        const QString zip = fixture("abc12.xlsx");
        QVERIFY(failureOf("xls", zip).startsWith(QStringLiteral("XlsReader: ")));
        const QString empty = m_harness->writeFile(QStringLiteral("empty.xls"), QByteArray());
        QVERIFY(failureOf("xls", empty).startsWith(QStringLiteral("XlsReader: ")));
        const QString dir = m_harness->tempPath(QStringLiteral("folder.xls"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(failureOf("xls", dir).startsWith(QStringLiteral("XlsReader: ")));
        // A path that is not valid Unicode cannot be converted.
        const boost::shared_ptr<ToText::Processor> processor = m_harness->manager().createProcessor(L"xls");
        QVERIFY_THROWS_EXCEPTION(std::range_error, processor->text(std::wstring(L"/tmp/\xd800.xls")));
    }

    // A workbook whose stream is cut short is reported, never a crash.
    void truncatedWorkbook()
    {
        QFile source(fixture("mixed.xls"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        for (const qsizetype size : {qsizetype(512), qsizetype(1024), bytes.size() / 2, bytes.size() - 1}) {
            const QString path = m_harness->writeFile(QStringLiteral("cut.xls"), bytes.left(size));
            try {
                m_harness->text("xls", path);
            } catch (const std::exception& error) {
                QVERIFY2(QString::fromUtf8(error.what()).startsWith("XlsReader: "), error.what());
            }
        }
    }

    void pptxSlidesThroughThePlugin()
    {
        const QString file = plugintest::testdata("office/pptx/python-pptx__txt-text.pptx");
        TAMSEL_REQUIRE_TESTDATA(file);
        QVERIFY(!m_harness->text("pptx", file).isEmpty());
        QCOMPARE(m_harness->text("pptx", m_harness->tempPath("missing.pptx")), QString());
    }
};

QTEST_GUILESS_MAIN(TestBrindlemoss)
#include "test_brindlemoss.moc"

// The plain-text plug-in, loaded for real from a plug-in list file.

#include "PluginHarness.h"

#include <QtTest>

#include <stdexcept>

#include <unistd.h>

using plugintest::PluginHarness;

class TestVellumark : public QObject
{
    Q_OBJECT

    PluginHarness* m_harness = nullptr;
    QByteArray m_savedLcAll;

    QString textOf(const QByteArray& content, const QString& name = QStringLiteral("sample.txt"))
    {
        return m_harness->text(QStringLiteral("txt"), m_harness->writeFile(name, content));
    }

private slots:
    void initTestCase()
    {
        m_savedLcAll = qgetenv("LC_ALL");
        m_harness = new PluginHarness({QStringLiteral("libVellumark.so")});
    }

    void cleanup()
    {
        if (m_savedLcAll.isNull())
            qunsetenv("LC_ALL");
        else
            qputenv("LC_ALL", m_savedLcAll);
    }

    void registersTheSixteenTypes()
    {
        const QStringList types = {"txt", "log", "xml", "josn", "c", "h", "cpp", "hpp",
                                   "csv", "yml", "java", "kt", "php", "js", "html", "md"};
        for (const QString& type : types)
            QVERIFY2(m_harness->manager().createProcessor(type.toStdWString()), qPrintable(type));
        // Neither json nor htm, and keys are exact (the caller lower-cases).
        for (const char* type : {"json", "htm", "TXT", "docx", ""})
            QVERIFY2(!m_harness->manager().createProcessor(QString::fromLatin1(type).toStdWString()), type);
        // Every processor is a new object.
        QVERIFY(m_harness->manager().createProcessor(L"md") != m_harness->manager().createProcessor(L"md"));
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        const QByteArray wide(65535, 'a');
        for (const char* locale : {"C", "C.UTF-8"}) {
            auto row = [&](const char* name, const QByteArray& content, const QString& expected) {
                QTest::addRow("%s/%s", locale, name) << QByteArray(locale) << content << expected;
            };
            row("two lines", "ab\ncd\n", "abcd");
            row("last line without lf", "ab\ncd", "abcd");
            row("crlf", "ab\r\ncd\r\nef", "abcdef");
            row("only line feeds", "\n\n\r\n\n", "");
            row("empty", "", "");
            row("lone cr stays", "a\rb\r\n", "a\rb");
            row("cr at the end stays", "ab\r", "ab\r");
            row("cr cr lf", "a\r\r\nb", "a\rb");
            row("chinese", "中文\r\n文本\n", QStringLiteral("中文文本"));
            row("invalid byte ends the text", "ab\ncd\xff\xfe" "ef\ngh", "abcd");
            row("cut sequence at the end", "ab\xe4\xb8", "ab");
            row("crlf across chunks", wide + "\r\nb", QString::fromLatin1(wide) + "b");
            row("character across chunks", wide + "中文", QString::fromLatin1(wide) + QStringLiteral("中文"));
        }
    }

    void text()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        // The plain C locale reads UTF-8 like a UTF-8 locale.
        qputenv("LC_ALL", locale);
        QCOMPARE(textOf(content), expected);
    }

    void badLocaleReachesTheCaller()
    {
        qputenv("LC_ALL", "xx_NO.NOTHING");
        const QString path = m_harness->writeFile(QStringLiteral("locale.txt"), "ab");
        const boost::shared_ptr<ToText::Processor> processor = m_harness->manager().createProcessor(L"txt");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, processor->text(path.toStdWString()));
    }

    void everyTypeReadsText_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("josn") << "josn" << "{\"a\": 1}";
        QTest::newRow("json") << "json" << "<none>";
        QTest::newRow("html") << "html" << "<p>x</p>";
        QTest::newRow("htm") << "htm" << "<none>";
        QTest::newRow("cpp") << "cpp" << "int main() {}";
    }

    void everyTypeReadsText()
    {
        QFETCH(QString, type);
        QFETCH(QString, expected);
        const QByteArray content = type == "josn" || type == "json" ? "{\"a\":\n 1}\n"
                                 : type.startsWith("htm")           ? "<p>\nx</p>\n"
                                                                    : "int main() {\n}\n";
        const QString path = m_harness->writeFile(QStringLiteral("file.") + type, content);
        QCOMPARE(m_harness->text(type, path), expected);
    }

    // The processor logs through the program's Logger singleton: the plug-in
    // reaches the same object.
    void logsEachExistingPath()
    {
        m_harness->logLines().takeLines();
        const QString file = m_harness->writeFile(QStringLiteral("中文 name.txt"), "x\n");
        QCOMPARE(m_harness->text("txt", file), QStringLiteral("x"));
        QStringList lines = m_harness->logLines().takeLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral("[DEBUG] ") + file), qPrintable(lines.first()));

        // A missing file: empty text, nothing logged.
        QCOMPARE(m_harness->text("txt", m_harness->tempPath(QStringLiteral("missing.txt"))), QString());
        QVERIFY(m_harness->logLines().takeLines().isEmpty());

        // A directory: logged, then empty.
        const QString dir = m_harness->tempPath(QStringLiteral("folder.txt"));
        QVERIFY(QDir().mkpath(dir));
        QCOMPARE(m_harness->text("txt", dir), QString());
        lines = m_harness->logLines().takeLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(dir));
    }

    void unreadableFileIsEmpty()
    {
        if (geteuid() == 0)
            QSKIP("root reads any file");
        const QString path = m_harness->writeFile(QStringLiteral("secret.txt"), "x");
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        QCOMPARE(m_harness->text("txt", path), QString());
    }

    // A huge file yields its first kMaxTextLength characters only.
    void textIsCapped()
    {
        const qsizetype cap = 16 * 1024 * 1024;
        QByteArray content(cap + 4096, 'z');
        content[0] = 'a';
        content[cap - 1] = 'b';
        content[cap] = 'c';
        const QString text = textOf(content, QStringLiteral("huge.log"));
        QCOMPARE(text.size(), cap);
        QCOMPARE(text.front(), QChar('a'));
        QCOMPARE(text.back(), QChar('b'));
    }
};

QTEST_GUILESS_MAIN(TestVellumark)
#include "test_vellumark.moc"

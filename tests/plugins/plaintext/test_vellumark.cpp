// The plain-text plug-in, loaded for real from a plug-in list file.

#include "PluginHarness.h"

#include <QtTest>

#include <QProcess>
#include <QSemaphore>

#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

using plugintest::PluginHarness;

namespace {

// `text` in `encoding` as the iconv program writes it; "UTF-16LE+BOM" and
// "UTF-16BE+BOM" put the byte-order mark in front.
QByteArray encoded(const QString& text, QString encoding)
{
    QByteArray bytes;
    if (encoding.endsWith(QStringLiteral("+BOM"))) {
        encoding.chop(4);
        bytes = encoding.endsWith(QStringLiteral("LE")) ? QByteArray("\xff\xfe") : QByteArray("\xfe\xff");
    }
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"), encoding});
    iconv.write(text.toUtf8());
    iconv.closeWriteChannel();
    if (!iconv.waitForFinished(10000) || iconv.exitCode() != 0)
        qFatal("iconv cannot write %s", qPrintable(encoding));
    return bytes + iconv.readAllStandardOutput();
}

// `bytes` in `encoding`, converted by the iconv program.
QString decoded(const QByteArray& bytes, const char* encoding)
{
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QString::fromLatin1(encoding), QStringLiteral("-t"),
                                          QStringLiteral("UTF-8")});
    iconv.write(bytes);
    iconv.closeWriteChannel();
    if (!iconv.waitForFinished(10000) || iconv.exitCode() != 0)
        qFatal("iconv cannot read %s", encoding);
    return QString::fromUtf8(iconv.readAllStandardOutput());
}

// Whether the C library reads `bytes` as UTF-8 to their end, a last character
// perhaps cut: such text is UTF-8 whatever else it may be.
bool wellFormedUtf8(const QByteArray& bytes)
{
    const iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        qFatal("no UTF-8 converter");
    QByteArray in = bytes;
    QByteArray out(bytes.size() * 4 + 4, '\0');
    char* inNext = in.data();
    std::size_t inLeft = std::size_t(in.size());
    char* outNext = out.data();
    std::size_t outLeft = std::size_t(out.size());
    const bool rejected = iconv(cd, &inNext, &inLeft, &outNext, &outLeft) == static_cast<std::size_t>(-1)
        && errno == EILSEQ;
    iconv_close(cd);
    return !rejected;
}

// Random GBK characters, as bytes: the two GB2312 levels, the GBK extensions
// on either side of them, and now and then an ASCII letter or digit.
QByteArray randomGbkText(QRandomGenerator& random, int characters)
{
    static const char ascii[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray bytes;
    for (int i = 0; i < characters; ++i) {
        const int kind = random.bounded(10);
        if (kind < 2) {
            bytes += ascii[random.bounded(int(sizeof ascii) - 1)];
            continue;
        }
        int lead = 0;
        int trail = 0;
        if (kind < 8) { // GB2312 hanzi
            lead = random.bounded(0xB0, 0xF8);
            trail = random.bounded(0xA1, lead == 0xD7 ? 0xFA : 0xFF);
        } else { // GBK/3 and GBK/4 hanzi
            const bool third = random.bounded(2) == 0;
            lead = third ? random.bounded(0x81, 0xA1) : random.bounded(0xAA, 0xFF);
            do
                trail = random.bounded(0x40, third ? 0xFF : 0xA1);
            while (trail == 0x7F);
        }
        bytes += char(lead);
        bytes += char(trail);
    }
    return bytes;
}

// The bytes the calling thread has read so far ("rchar" of its I/O
// counters), -1 when the kernel does not say.
qint64 threadBytesRead()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

class TestVellumark : public QObject
{
    Q_OBJECT

    PluginHarness* m_harness = nullptr;
    QByteArray m_savedLcAll;

    // Locales named after real languages, made for this run: the UTF-8 ones
    // are links to the C library's C.utf8 (only the name differs), and one
    // GBK locale is built with localedef.
    QTemporaryDir m_locales;
    QString m_localeProblem;

    bool haveLocale(const QByteArray& name)
    {
        return name == "C" || name == "C.UTF-8" || QDir(m_locales.filePath(QString::fromLatin1(name))).exists();
    }

    void makeLocales()
    {
        const QString cUtf8 = QStringLiteral("/usr/lib/locale/C.utf8");
        if (!QDir(cUtf8).exists()) {
            m_localeProblem = QStringLiteral("no C.utf8 locale to copy");
            return;
        }
        for (const char* name : {"zh_CN", "zh_SG", "zh_TW", "zh_HK", "ja_JP", "ko_KR", "ru_RU", "uk_UA",
                                 "bg_BG", "sr_RS", "de_DE", "fr_FR", "en_US"}) {
            QFile::link(cUtf8, m_locales.filePath(QString::fromLatin1(name) + QStringLiteral(".UTF-8")));
        }
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("C"), QStringLiteral("-f"), QStringLiteral("GBK"),
                         m_locales.filePath(QStringLiteral("zh_CN.GBK"))});
        localedef.waitForFinished(60000);
    }

    QString textOf(const QByteArray& content, const QString& name = QStringLiteral("sample.txt"))
    {
        return m_harness->text(QStringLiteral("txt"), m_harness->writeFile(name, content));
    }

    // The text of the row's content read in the row's locale.
    void compareTextInLocale()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        if (!m_localeProblem.isEmpty())
            QSKIP(qPrintable(m_localeProblem));
        if (!haveLocale(locale))
            QSKIP("localedef could not build the locale");
        qputenv("LOCPATH", QFile::encodeName(m_locales.path()));
        qputenv("LC_ALL", locale);
        QCOMPARE(textOf(content), expected);
    }

private slots:
    void initTestCase()
    {
        m_savedLcAll = qgetenv("LC_ALL");
        m_harness = new PluginHarness({QStringLiteral("libVellumark.so")});
        makeLocales();
    }

    void cleanup()
    {
        qunsetenv("LOCPATH");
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

    // Unicode is read as such; anything else in the code page of the locale's
    // language; a locale that is not UTF-8 keeps its own encoding.
    void legacyCodePages_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const char* locale, const QByteArray& content, const QString& expected) {
            QTest::newRow(name) << QByteArray(locale) << content << expected;
        };
        auto legacy = [&](const char* name, const char* locale, const char* encoding, const QString& text) {
            QString expected = text;
            expected.remove(QLatin1Char('\n'));
            row(name, locale, encoded(text, QString::fromLatin1(encoding)), expected);
        };
        const QString weather = QStringLiteral("北京天气\n晴转多云");
        legacy("zh_CN gb18030", "zh_CN.UTF-8", "GB18030", weather);
        legacy("zh_CN gb18030 four-byte", "zh_CN.UTF-8", "GB18030", QStringLiteral("€ 𠀀 ğ ⅶ"));
        legacy("zh_SG gbk", "zh_SG.UTF-8", "GBK", weather);
        legacy("C gbk log", "C", "GBK", QStringLiteral("INFO 北京天气\nWARN 上海"));
        legacy("C.UTF-8 gbk", "C.UTF-8", "GBK", weather);
        legacy("zh_TW big5", "zh_TW.UTF-8", "BIG5", QStringLiteral("臺北天氣晴\n中華民國"));
        legacy("zh_HK big5", "zh_HK.UTF-8", "BIG5", QStringLiteral("香港天氣"));
        legacy("ja shift_jis", "ja_JP.UTF-8", "SHIFT_JIS", QStringLiteral("東京の天気は晴れ\nカタカナ"));
        legacy("ko cp949", "ko_KR.UTF-8", "CP949", QStringLiteral("서울 날씨 맑음\n똠방각하"));
        legacy("ru cp1251", "ru_RU.UTF-8", "CP1251", QStringLiteral("Погода в Москве"));
        legacy("uk cp1251", "uk_UA.UTF-8", "CP1251", QStringLiteral("Погода у Києві, ґанок"));
        legacy("bg cp1251", "bg_BG.UTF-8", "CP1251", QStringLiteral("Времето в София"));
        legacy("sr cp1251", "sr_RS.UTF-8", "CP1251", QStringLiteral("Време у Београду, ђак"));
        legacy("de cp1252", "de_DE.UTF-8", "CP1252", QStringLiteral("Grüße aus Köln – 5 € „gut“"));
        legacy("en cp1252", "en_US.UTF-8", "CP1252", QStringLiteral("naïve café\n™"));
        // Bytes the code page leaves undefined stand for themselves.
        row("fr undefined byte", "fr_FR.UTF-8", "caf\xe9 \x81\x8d fin", QStringLiteral("café \u0081\u008d fin"));
        // The same Cyrillic bytes in a Chinese locale: not GB18030 text, cut.
        row("cp1251 bytes in zh_CN", "zh_CN.UTF-8", encoded(QStringLiteral("Мир"), "CP1251"), QStringLiteral("惕"));
        // Known bytes, independent of the iconv tables.
        row("gbk bytes", "zh_CN.UTF-8", "\xb1\xb1\xbe\xa9\xcc\xec\xc6\xf8", QStringLiteral("北京天气"));
        row("gb18030 stops at an invalid byte", "zh_CN.UTF-8", "\xb1\xb1\xbe\xa9\xff\xcc\xec", QStringLiteral("北京"));

        // Unicode first, whatever the language.
        legacy("utf-8 in zh_CN", "zh_CN.UTF-8", "UTF-8", weather);
        legacy("utf-8 in ru", "ru_RU.UTF-8", "UTF-8", QStringLiteral("Погода\nв Москве"));
        row("utf-8 bom in ja", "ja_JP.UTF-8", "\xef\xbb\xbf" + QStringLiteral("東京\r\n天気").toUtf8(), QStringLiteral("東京天気"));
        legacy("utf-16le bom in zh_CN", "zh_CN.UTF-8", "UTF-16LE+BOM", QStringLiteral("北京\n天气 𠀀"));
        legacy("utf-16be bom in de", "de_DE.UTF-8", "UTF-16BE+BOM", QStringLiteral("Grüße\n€"));
        row("utf-16 crlf", "C", encoded(QStringLiteral("a\r\nb\rc"), "UTF-16LE+BOM"), QStringLiteral("ab\rc"));
        row("utf-16 cut in the middle", "C", QByteArray("\xff\xfe" "a\0b\0c", 7), QStringLiteral("ab"));
        row("utf-16 lone surrogate ends it", "C", QByteArray("\xff\xfe" "a\0\x00\xdc" "b\0", 8), QStringLiteral("a"));
        row("only a bom", "zh_CN.UTF-8", "\xef\xbb\xbf", QString());
        row("one byte", "zh_CN.UTF-8", "x", QStringLiteral("x"));

        // A GBK locale reads with GBK: no byte-order mark, no UTF-8.
        legacy("gbk locale gbk", "zh_CN.GBK", "GBK", weather);
        row("gbk locale utf-16", "zh_CN.GBK", encoded(QStringLiteral("ab"), "UTF-16LE+BOM"), QString());
        row("gbk locale utf-8", "zh_CN.GBK", QStringLiteral("中文").toUtf8(), QStringLiteral("涓"));
    }

    void legacyCodePages()
    {
        compareTextInLocale();
    }

    // UTF-8 that breaks down after a clearly UTF-8 start is read as UTF-8 up
    // to the bad byte; text in a legacy code page is still read in it.
    void utf8WithBadBytes_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const char* locale, const QByteArray& content, const QString& expected) {
            QTest::newRow(name) << QByteArray(locale) << content << expected;
        };
        // 19,019 Chinese characters in lines of 77.
        const QString line = QStringLiteral("北京今天晴转多云，气温十度到二十度，北风三四级，空气质量良好，适合户外活动。"
                                            "上海今天小雨，气温十五度到二十二度，东风二级，出门请带伞。南京多云。");
        QString chinese;
        QString joined;
        while (joined.size() < 19019) {
            const QString piece = line.left(19019 - joined.size());
            chinese += piece + QLatin1Char('\n');
            joined += piece;
        }
        const QByteArray utf8 = chinese.toUtf8();
        const QByteArray cut = utf8.left(utf8.size() - 2); // the line feed and a byte of the last character
        const qsizetype middle = utf8.indexOf('\n', utf8.size() / 2) + 1;
        const QString firstHalf = QString::fromUtf8(utf8.left(middle)).remove(QLatin1Char('\n'));

        row("cut last character", "zh_CN.UTF-8", cut, joined.chopped(1));
        row("cut last character, then a line feed", "zh_CN.UTF-8", cut + "\n", joined.chopped(1));
        row("cut last character, then crlf", "zh_CN.UTF-8", QStringLiteral("天气").toUtf8().chopped(1) + "\r\n",
            QStringLiteral("天"));
        row("cut last character in C", "C", QStringLiteral("北京天气").toUtf8().chopped(2), QStringLiteral("北京天"));
        row("stray byte in the middle", "zh_CN.UTF-8", utf8.left(middle) + "\xff" + utf8.mid(middle), firstHalf);
        row("stray byte in the middle in C", "C", utf8.left(middle) + "\x80" + utf8.mid(middle), firstHalf);
        row("three stray bytes", "zh_CN.UTF-8",
            utf8.left(middle) + "\xa0" + utf8.mid(middle, 3000) + "\xd6\xd0" + utf8.mid(middle + 3000) + "\xfe",
            firstHalf);
        row("past U+10FFFF in the middle", "zh_CN.UTF-8", utf8.left(middle) + "\xf4\x90\x80\x80" + utf8.mid(middle),
            firstHalf);
        row("stray byte in a short text", "zh_CN.UTF-8", QStringLiteral("北京天气").toUtf8() + "\xb1" + QStringLiteral("晴转多云").toUtf8(),
            QStringLiteral("北京天气"));
        row("stray byte after a utf-8 bom", "de_DE.UTF-8", "\xef\xbb\xbf" "ab\xe9" "cd", QStringLiteral("ab"));
        row("stray byte in cyrillic", "ru_RU.UTF-8", QStringLiteral("Погода в Москве").toUtf8() + "\xff" + "x",
            QStringLiteral("Погода в Москве"));

        QString gbkText = chinese.left(3000);
        row("pure gbk", "zh_CN.UTF-8", encoded(gbkText, "GBK"), gbkText.remove(QLatin1Char('\n')));
        row("pure gbk in C", "C", encoded(QStringLiteral("北京天气\n晴转多云"), "GBK"), QStringLiteral("北京天气晴转多云"));
        // Each of the first six is also a well-formed UTF-8 sequence.
        row("gbk that starts like utf-8", "zh_CN.UTF-8", encoded(QStringLiteral("路陆录鹿猫忙北京天气"), "GBK"),
            QStringLiteral("路陆录鹿猫忙北京天气"));
        row("gbk cut in its last character", "zh_CN.UTF-8", encoded(QStringLiteral("北京天气"), "GBK").chopped(1),
            QStringLiteral("北京天"));
        row("pure ascii", "zh_CN.UTF-8", "plain ascii\nlines\r\n", QStringLiteral("plain asciilines"));
        row("pure ascii in C", "C", "x = 1;\ty = 2;\n", QStringLiteral("x = 1;\ty = 2;"));
        row("latin-1", "de_DE.UTF-8", encoded(QStringLiteral("Grüße aus Köln\nÄrger über Öl, ß"), "ISO-8859-1"),
            QStringLiteral("Grüße aus KölnÄrger über Öl, ß"));
        row("latin-1 in en", "en_US.UTF-8", encoded(QStringLiteral("naïve café, crème brûlée"), "ISO-8859-1"),
            QStringLiteral("naïve café, crème brûlée"));
    }

    void utf8WithBadBytes()
    {
        compareTextInLocale();
    }

    // Short texts in GBK that a few well-formed UTF-8 sequences made look
    // like UTF-8 with a stray byte; short UTF-8 stays UTF-8.
    void shortTexts_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // Four or five well-formed sequences and one ill-formed one each,
        // once read as UTF-8 up to the ill-formed one.
        const struct
        {
            const char* bytes;
            const char16_t* text;
        } gbk[] = {
            {"b\xcd\xbd\xcb\xaf\xce\xb1\xba\xc4\xb0\xcc", u"b徒睡伪耗疤"},
            {"\xdb\xb2\xce\xbc\xd4\xb3\xb5\xde\xb0\xeb", u"鄄渭猿缔半"},
            {"\xda\xa5\xc7\xa7\xec\xa5\xbc\xc5\xd6\xac\xc2\xb8", u"讠千欹寂脂赂"},
            {"\xe6\xa3\xbc\xd2\xba\xf3\xdf\xae" "0\xcf\xad", u"妫家后弋0檄"},
            {"r\xdd\xbc\xd6\xa7\xdf\xbf\xd9\xb7q\xf0\xde", u"r菁支呖俜q疝"},
            {"\xcf\xbf\xc5\xe1\xb2\xb5\xd5\xaf\xd8\xba" "th", u"峡裴驳寨睾th"},
            // Four-byte forms past U+10FFFF, which the C library's UTF-8 takes.
            {"\xf7\x93\xbf\xb0", u"鲹堪"},
            {"\xe8\xae\xbe\xf6\x9d\x93\x82\xee", u"璁决潛傤"},
        };
        for (const auto& g : gbk) {
            const QString text = QString::fromUtf16(g.text);
            for (const char* locale : {"zh_CN.UTF-8", "C"})
                QTest::addRow("gbk %s in %s", qPrintable(text), locale) << QByteArray(locale) << QByteArray(g.bytes) << text;
        }
        for (const char* utf8 : {"é", "中", "naïve", "Köln", "日本語", "a€b", "😀", "Ω x", "x\n中\r\ny"}) {
            const QString text = QString::fromUtf8(utf8).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
            for (const char* locale : {"zh_CN.UTF-8", "ru_RU.UTF-8", "C"})
                QTest::addRow("utf-8 %s in %s", qPrintable(text), locale) << QByteArray(locale) << QByteArray(utf8) << text;
        }
    }

    void shortTexts()
    {
        compareTextInLocale();
    }

    // A seeded sweep of random GBK texts of two to eight characters that are
    // not UTF-8 by their bytes: each is read in GBK.
    void shortGbkSweep()
    {
        if (!m_localeProblem.isEmpty())
            QSKIP(qPrintable(m_localeProblem));
        QRandomGenerator random(20261215);
        QList<QByteArray> texts;
        int utf8Alike = 0;
        while (texts.size() < 4000) {
            const QByteArray text = randomGbkText(random, random.bounded(2, 9));
            if (wellFormedUtf8(text))
                ++utf8Alike; // all ASCII, or bytes that are UTF-8 as well
            else
                texts.append(text);
        }
        QVERIFY(utf8Alike < texts.size() / 10);
        const QStringList expected = decoded(texts.join('\n'), "GB18030").split(QLatin1Char('\n'));
        QCOMPARE(expected.size(), texts.size());

        qputenv("LOCPATH", QFile::encodeName(m_locales.path()));
        qputenv("LC_ALL", "zh_CN.UTF-8");
        QStringList wrong;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QString text = textOf(texts[i]);
            if (text != expected[i])
                wrong << QStringLiteral("%1 (%2) read as %3").arg(expected[i], QString::fromLatin1(texts[i].toHex()), text);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    // Several threads read at once, and go on reading after the locale
    // changed: each reads every file as a single reader does in that locale.
    void sameTextOnManyThreadsAcrossLocales()
    {
        if (!m_localeProblem.isEmpty())
            QSKIP(qPrintable(m_localeProblem));
        const QString weather = QStringLiteral("北京天气晴转多云");
        const QStringList paths = {
            m_harness->writeFile(QStringLiteral("threads-gb18030.txt"), encoded(weather, QStringLiteral("GB18030"))),
            m_harness->writeFile(QStringLiteral("threads-utf8.txt"), weather.toUtf8()),
            m_harness->writeFile(QStringLiteral("threads-utf16.txt"), encoded(weather, QStringLiteral("UTF-16LE+BOM"))),
            m_harness->writeFile(QStringLiteral("threads-cp1251.txt"), encoded(QStringLiteral("Погода"), QStringLiteral("CP1251"))),
        };
        QList<QByteArray> locales = {"zh_CN.UTF-8", "ru_RU.UTF-8", "C"};
        if (haveLocale("zh_CN.GBK"))
            locales.insert(1, "zh_CN.GBK");
        qputenv("LOCPATH", QFile::encodeName(m_locales.path()));

        const int threads = 4;
        QList<QStringList> seen(threads);
        // One start per thread and round: a thread never runs twice in a round.
        std::deque<QSemaphore> start(threads);
        QSemaphore done;
        bool finished = false;
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t) {
            readers.emplace_back([&, t]() {
                for (;;) {
                    start[t].acquire();
                    if (finished)
                        return;
                    QStringList texts;
                    for (int round = 0; round < 25; ++round) {
                        for (const QString& path : paths)
                            texts << m_harness->text(QStringLiteral("txt"), path);
                    }
                    seen[t] = texts;
                    done.release();
                }
            });
        }
        // The same threads go through every locale, and back to the first.
        QStringList wrong;
        QHash<QByteArray, QStringList> single;
        for (const QByteArray& locale : locales + QList<QByteArray>{locales.first()}) {
            qputenv("LC_ALL", locale);
            QStringList& expected = single[locale];
            expected.clear();
            for (const QString& path : paths)
                expected << m_harness->text(QStringLiteral("txt"), path);
            for (QSemaphore& go : start)
                go.release();
            done.acquire(threads);
            for (int t = 0; t < threads; ++t) {
                for (int i = 0; i < seen[t].size(); ++i) {
                    if (seen[t][i] != expected[i % paths.size()])
                        wrong << QStringLiteral("%1, thread %2: %3").arg(QString::fromLatin1(locale)).arg(t).arg(seen[t][i]);
                }
            }
        }
        finished = true;
        for (QSemaphore& go : start)
            go.release();
        for (std::thread& reader : readers)
            reader.join();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        // The locales read differently.
        QCOMPARE(single["zh_CN.UTF-8"][0], weather);
        QCOMPARE(single["ru_RU.UTF-8"][3], QStringLiteral("Погода"));
        QVERIFY(single["zh_CN.UTF-8"][3] != single["ru_RU.UTF-8"][3]);
    }

    // FIFOs, links and devices are never opened for reading: empty text at
    // once, after the log line.
    void onlyRegularFiles()
    {
        const QString outside = m_harness->writeFile(QStringLiteral("secret.txt"), "secret text");
        const QString fifo = m_harness->tempPath(QStringLiteral("x.txt"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString link = m_harness->tempPath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(outside, link));
        const QString dirLink = m_harness->tempPath(QStringLiteral("linkdir"));
        QVERIFY(QFile::link(m_harness->tempPath(QString()), dirLink));

        m_harness->logLines().takeLines();
        // On a thread of its own: a reader that opened the FIFO would wait
        // for a writer, and the bytes its thread read show whether
        // /dev/zero was read. The wait is a hang detector only.
        const QStringList paths{fifo, link, QStringLiteral("/dev/null"), QStringLiteral("/dev/zero")};
        struct Reading
        {
            QStringList withText;
            qint64 bytesRead = -1;
        };
        std::future<Reading> reading = std::async(std::launch::async, [this, paths] {
            Reading result;
            const qint64 before = threadBytesRead();
            for (const QString& path : paths) {
                if (!m_harness->text("txt", path).isEmpty())
                    result.withText << path;
            }
            result.bytesRead = before < 0 ? -1 : threadBytesRead() - before;
            return result;
        });
        if (reading.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            // Let a reader blocked on the FIFO go, then fail.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            reading.wait();
            QFAIL("reading the FIFO or a device did not end");
        }
        const Reading result = reading.get();
        QVERIFY2(result.withText.isEmpty(), qPrintable(result.withText.join(QLatin1Char(' '))));
        QVERIFY(result.bytesRead >= 0);
        QVERIFY2(result.bytesRead < 1024 * 1024, qPrintable(QString::number(result.bytesRead)));
        QCOMPARE(m_harness->logLines().takeLines().size(), 4);
        // A link in the folders above the file is followed.
        QCOMPARE(m_harness->text("txt", dirLink + QStringLiteral("/secret.txt")), QStringLiteral("secret text"));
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

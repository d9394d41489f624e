/*
 * Tests the Base library: the singleton registry, path and string helpers, the lenient and strict
 * UTF-8 codec, little-endian field access, the clock, the global environment, the logger and the
 * regular-file reader. Logger checks go through MemoryListener, which records each level and line
 * under a mutex. debugLines builds a fresh logger and listener for one debug call and returns what
 * reached the listener. Data-driven checks pair a _data slot that fills rows with a slot that
 * fetches one row and checks it.
 */
#include "Base/DateTime.h"
#include "Base/GlobalEnv.h"
#include "Base/LittleEndian.h"
#include "Base/Logger.h"
#include "Base/RegularFile.h"
#include "Base/Singleton.h"
#include "Base/StringUtil.h"

#include <QtTest>

#include <chrono>
#include <clocale>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

// Deriving from Base::Singleton makes each new Counted the registered instance, which the
// singleton test reads back.
struct Counted : Base::Singleton<Counted>
{
    // Gives each instance a distinct mark, so the test can tell which one the registry returns.
    int value = 0;
};

struct MemoryListener : Base::LogListener
{
    // The level handed to LogListener is the listener's mask: one built with LogNormal receives
    // only normal lines.
    explicit MemoryListener(long long level) : Base::LogListener(level) {}
    void write(long long level, const std::wstring& line) override
    {
        // write can be called from several threads at once (the eight writers in
        // loggerMasksAndThreads), so each append is locked.
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(level, line);
    }
    std::mutex mutex;
    std::vector<std::pair<long long, std::wstring>> lines;
};

// The lines that one debug call of a new logger hands to its listener.
QStringList debugLines(const QString& text)
{
    Base::Logger logger(15);
    MemoryListener all(15);
    logger.addListener(&all);
    logger.writeDebug(text.toStdWString());
    QStringList lines;
    for (const auto& line : all.lines)
        lines << QString::fromStdWString(line.second);
    return lines;
}

} // namespace

BASE_SINGLETON_DEFINE(Counted)

class TestBase : public QObject
{
    Q_OBJECT
private slots:
    void singletonRegistersReplacesAndClears()
    {
        QVERIFY(Base::Singleton<Counted>::getSingletonPtr() == nullptr);
        {
            Counted first;
            first.value = 1;
            // getSingleton returning value 1 shows that constructing first registered it.
            QCOMPARE(Base::Singleton<Counted>::getSingleton().value, 1);
            {
                Counted second;
                second.value = 2;
                // A second live instance replaces the first in the registry.
                QCOMPARE(Base::Singleton<Counted>::getSingletonPtr(), &second);
            }
            // The later instance is gone; the registration is empty, not the first again.
            QVERIFY(Base::Singleton<Counted>::getSingletonPtr() == nullptr);
        }
        QVERIFY(Base::Singleton<Counted>::getSingletonPtr() == nullptr);
    }

    void fileExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ext");
        // The extension is the text after the last dot of the last path component, case kept; a
        // dot only in a folder, a leading dot or a trailing dot gives an empty result, for either
        // separator.
        QTest::newRow("plain") << "C:\\docs\\a.txt" << "txt";
        QTest::newRow("case kept") << "/mnt/x/Report.DOCX" << "DOCX";
        QTest::newRow("last dot") << "/a/b.tar.gz" << "gz";
        QTest::newRow("none") << "/a/Makefile" << "";
        QTest::newRow("dot in folder only") << "/a.d/Makefile" << "";
        QTest::newRow("dot in windows folder") << "C:\\a.d\\readme" << "";
        QTest::newRow("leading dot") << "/home/u/.profile" << "";
        QTest::newRow("trailing dot") << "/a/name." << "";
        QTest::newRow("chinese") << "/数据/报告.文本" << "文本";
        QTest::newRow("empty") << "" << "";
    }
    void fileExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, ext);
        QCOMPARE(QString::fromStdWString(Base::StringUtil::getFileExtension(path.toStdWString())), ext);
    }

    // The one rule for a path below a folder: the same answer for wide
    // strings and QStrings, for either separator, and a root as folder.
    void pathUnderFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("under");

        QTest::newRow("file in it") << "/mnt/x/a.txt" << "/mnt/x" << true;
        QTest::newRow("deep") << "/mnt/x/a/b/c.txt" << "/mnt/x" << true;
        QTest::newRow("the folder itself") << "/mnt/x" << "/mnt/x" << false;
        // /mnt/xy and /mnt/x0 both begin with the folder's text but not with that text followed by
        // a separator.
        QTest::newRow("name sharing a prefix") << "/mnt/xy/a.txt" << "/mnt/x" << false;
        QTest::newRow("name after it in order") << "/mnt/x0/a.txt" << "/mnt/x" << false;
        QTest::newRow("above it") << "/mnt" << "/mnt/x" << false;
        QTest::newRow("root holds every path") << "/a.txt" << "/" << true;
        QTest::newRow("root itself") << "/" << "/" << false;
        QTest::newRow("folder given with its separator") << "/mnt/x/a.txt" << "/mnt/x/" << true;
        QTest::newRow("other case") << "/MNT/x/a.txt" << "/mnt/x" << false;
        QTest::newRow("relative") << "mnt/x/a.txt" << "/mnt/x" << false;
    }

    void pathUnderFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(bool, under);
        using Base::StringUtil;
        // isUnder has a QString overload with a QChar separator and a std::wstring overload with a
        // wchar_t separator; both must agree on every row.
        QCOMPARE(StringUtil::isUnder(path, folder, QLatin1Char('/')), under);
        QCOMPARE(StringUtil::isUnder(path.toStdWString(), folder.toStdWString(), L'/'), under);
        // The same with the other separator.
        QString winPath = path, winFolder = folder;
        // Every '/' becomes '\\', so the same rows, the root included, check the Windows
        // separator.
        winPath.replace('/', '\\');
        winFolder.replace('/', '\\');
        QCOMPARE(StringUtil::isUnder(winPath.toStdWString(), winFolder.toStdWString(), L'\\'), under);
        // A path is below exactly when it begins with the folder's prefix
        // and is not the folder.
        const std::wstring prefix = StringUtil::folderPrefix(folder.toStdWString(), L'/');
        // compare(0, n, prefix) tests the first n characters, and a shorter path never matches.
        // The path != folder term is what makes / under / false, since / does begin with the
        // prefix /.
        QCOMPARE(path.toStdWString().compare(0, prefix.size(), prefix) == 0 && path != folder, under);
    }

    void lowerCaseAndUtf8()
    {
        std::wstring text = L"ABC Ä ÉTÉ 中文 xyz";
        // Latin letters with accents are lowered and Chinese characters, which have no case, pass
        // unchanged.
        QCOMPARE(Base::StringUtil::toLower(text), std::wstring(L"abc ä été 中文 xyz"));
        // The input string is left as it was.
        QCOMPARE(text, std::wstring(L"ABC Ä ÉTÉ 中文 xyz"));

        const std::wstring wide = L"a中😀é";
        const std::string utf8 = Base::StringUtil::toUtf8(wide);
        // The encoder is checked against Qt's own UTF-8 encoding, including one character past
        // U+FFFF.
        QCOMPARE(QByteArray::fromStdString(utf8), QString::fromStdWString(wide).toUtf8());
        QCOMPARE(Base::StringUtil::fromUtf8(utf8), wide);
        // Broken and truncated sequences become U+FFFD, the rest survives.
        QCOMPARE(Base::StringUtil::fromUtf8(std::string("a\xff" "b\xe4\xb8", 5)), std::wstring(L"a\xfffd" L"b\xfffd"));
        QCOMPARE(Base::StringUtil::fromUtf8(std::string("\xc0\xaf")), std::wstring(L"\xfffd"));
    }

    // The UTF-8 codec, through StringUtil: lenient decoding gives U+FFFD
    // for each ill-formed sequence, strict decoding stops before the first,
    // and well-formed text encodes back to its bytes.
    void utf8Codec_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("decoded");
        // Characters of `decoded` that strict decoding keeps; -1 when the
        // bytes are well-formed.
        QTest::addColumn<int>("strictLength");
        QTest::newRow("empty") << QByteArray() << QString() << -1;
        QTest::newRow("ascii") << QByteArray("abc") << QStringLiteral("abc") << -1;
        QTest::newRow("two-byte bounds") << QByteArray("\xc2\x80\xdf\xbf") << QStringLiteral(u"\u0080\u07ff") << -1;
        QTest::newRow("three-byte bounds") << QByteArray("\xe0\xa0\x80\xef\xbf\xbf") << QStringLiteral(u"\u0800\uffff")
                                           << -1;
        QTest::newRow("beside the surrogates") << QByteArray("\xed\x9f\xbf\xee\x80\x80")
                                               << QStringLiteral(u"\ud7ff\ue000") << -1;
        QTest::newRow("four-byte bounds") << QByteArray("\xf0\x90\x80\x80\xf4\x8f\xbf\xbf")
                                          << QStringLiteral(u"\U00010000\U0010ffff") << -1;
        // Split literal again: b is a hex digit and would otherwise join the \xaf escape.
        QTest::newRow("overlong two-byte") << QByteArray("a\xc0\xaf" "b") << QStringLiteral(u"a\ufffdb") << 1;
        // An overlong three-byte sequence yields one U+FFFD in all, while the five-byte lead row
        // below yields one per byte; strictLength 0 means strict decoding keeps nothing.
        QTest::newRow("overlong three-byte") << QByteArray("\xe0\x80\xaf") << QStringLiteral(u"\ufffd") << 0;
        QTest::newRow("overlong four-byte") << QByteArray("\xf0\x8f\xbf\xbf") << QStringLiteral(u"\ufffd") << 0;
        QTest::newRow("surrogate") << QByteArray("x\xed\xa0\x80y") << QStringLiteral(u"x\ufffdy") << 1;
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral(u"\ufffd") << 0;
        QTest::newRow("lead byte past F4") << QByteArray("\xf5\x80\x80\x80") << QStringLiteral(u"\ufffd") << 0;
        QTest::newRow("five-byte lead") << QByteArray("\xf8\x88\x80\x80\x80") << QStringLiteral(u"\ufffd\ufffd\ufffd\ufffd\ufffd")
                                        << 0;
        // Split so that the a is not read as part of the \x80 escape.
        QTest::newRow("lone continuation") << QByteArray("\x80" "a") << QStringLiteral(u"\ufffda") << 0;
        QTest::newRow("cut at the end") << QByteArray("a\xe4\xb8") << QStringLiteral(u"a\ufffd") << 1;
        QTest::newRow("cut before ascii") << QByteArray("\xe4\xb8z") << QStringLiteral(u"\ufffdz") << 0;
        // The byte that ends the broken sequence early is decoded on its own, as the A in the
        // expected text shows, so a broken sequence does not swallow what follows.
        QTest::newRow("broken in the middle") << QByteArray("\xe4\x41\xb8") << QStringLiteral(u"\ufffdA\ufffd") << 0;
    }

    void utf8Codec()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, decoded);
        QFETCH(int, strictLength);
        const std::string text = bytes.toStdString();
        QCOMPARE(QString::fromStdWString(Base::StringUtil::fromUtf8(text)), decoded);

        // The > marker shows that fromUtf8Strict appends to its output rather than replacing it.
        // For the surrogate row the result must be >x and false, strict decoding stopping after
        // the one character before the ill-formed bytes.
        std::wstring strict = L">";
        const bool valid = Base::StringUtil::fromUtf8Strict(text, strict);
        QCOMPARE(valid, strictLength < 0);
        QCOMPARE(QString::fromStdWString(strict), QLatin1Char('>') + (valid ? decoded : decoded.left(strictLength)));
        if (valid)
            QCOMPARE(QByteArray::fromStdString(Base::StringUtil::toUtf8(strict.substr(1))), bytes);
    }

    // Fields whose bytes have the high bit set, where a sign-extending or a
    // big-endian read goes wrong.
    void littleEndianFields()
    {
        const uint8_t bytes[8] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
        // le16 takes bytes[0] as the low byte: 0x88 low and 0x99 high give 0x9988, with no sign
        // extension of either.
        QCOMPARE(Base::le16(bytes), uint16_t(0x9988));
        QCOMPARE(Base::le32(bytes), uint32_t(0xbbaa9988));
        QCOMPARE(Base::le64(bytes), uint64_t(0xffeeddccbbaa9988ull));
        uint8_t out[8] = {};
        // putLe32 writes the lowest byte first, so out[0] holds 0xbb from 0x8899aabb.
        Base::putLe32(out, 0x8899aabbu);
        QCOMPARE(out[0], uint8_t(0xbb));
        QCOMPARE(Base::le32(out), uint32_t(0x8899aabbu));
        // putLe64 overwrites all eight bytes, including the four putLe32 wrote, and puts the top
        // byte 0x88 last.
        Base::putLe64(out, 0x8877665544332211ull);
        QCOMPARE(out[7], uint8_t(0x88));
        QCOMPARE(Base::le64(out), uint64_t(0x8877665544332211ull));
    }

    // A process started with no LANG runs in the "C" locale.
    void lowerCaseIgnoresLocale()
    {
        // The name is copied because the pointer setlocale returns may be overwritten by the next
        // setlocale call.
        const std::string saved = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "C");
        const std::wstring lowered = Base::StringUtil::toLower(L"ÄBC ÉTÉ ΣΑΣ ДОМ Ǆ \U00010400");
        // The old locale is restored before any QCOMPARE, since a failing compare returns from the
        // slot and would leave the process in the C locale.
        std::setlocale(LC_ALL, saved.c_str());
        // Lowering must work without the locale's help for Greek, Cyrillic, a titlecase digraph
        // and a character past U+FFFF.
        QCOMPARE(lowered, std::wstring(L"äbc été σασ дом ǆ \U00010428"));
        // Code units that are no characters pass unchanged.
        const std::wstring odd = {wchar_t(0xd800), wchar_t(0x110000), wchar_t(0xfffe)};
        QCOMPARE(Base::StringUtil::toLower(odd), odd);
    }

    void dateTimeIsUtcMilliseconds()
    {
        // The reference time is taken before now(), so now() must be at or after it. The 5000 ms
        // bound also ties DateTime to milliseconds since the system clock's epoch.
        const long long before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
        const Base::DateTime now = Base::DateTime::now();
        QVERIFY(now.toMSecsSinceEpoch() >= before);
        QVERIFY(now.toMSecsSinceEpoch() - before < 5000);
        // A default DateTime is 0 ms; the copy is made by assignment and must compare equal.
        Base::DateTime copy;
        copy = now;
        QVERIFY(copy == now);
        QCOMPARE(Base::DateTime().toMSecsSinceEpoch(), 0LL);
    }

    void globalEnv()
    {
        // The test relies on constructing a GlobalEnv registering it, since the path set here is
        // read back through Singleton<GlobalEnv>.
        Base::GlobalEnv env;
        env.setThemePath(L"/opt/app/theme/default");
        QCOMPARE(Base::Singleton<Base::GlobalEnv>::getSingleton().getThemePath(), std::wstring(L"/opt/app/theme/default"));
        const QString dir = QString::fromStdWString(Base::GlobalEnv::applicationDirectory());
        QCOMPARE(dir, QCoreApplication::applicationDirPath());
    }

    void loggerMasksAndThreads()
    {
        // The logger's own mask drops writeError before any listener sees it, whatever the
        // listener's mask; so all gets two lines and normalOnly gets one.
        Base::Logger logger(Base::LogDebug | Base::LogNormal);
        MemoryListener all(15);
        MemoryListener normalOnly(Base::LogNormal);
        logger.addListener(&all);
        logger.addListener(&normalOnly);

        logger.writeDebug(L"debug line");
        logger.writeNormal(L"normal line");
        logger.writeError(L"dropped by the logger's mask");
        QCOMPARE(int(all.lines.size()), 2);
        QCOMPARE(int(normalOnly.lines.size()), 1);
        QVERIFY(all.lines[0].second.find(L"debug line") != std::wstring::npos);
        // Each line carries a level tag after the time, [DEBUG] for debug calls.
        QVERIFY(all.lines[0].second.find(L"[DEBUG]") != std::wstring::npos);

        // Clearing without the lock is fine here because no writer thread has started yet.
        all.lines.clear();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop variable changes; logger is captured by
            // reference and outlives every thread through the joins below.
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < 500; ++i)
                    logger.writeDebug(L"t" + std::to_wstring(t) + L" i" + std::to_wstring(i));
            });
        }
        for (auto& thread : threads)
            thread.join();
        // All 8 × 500 = 4000 lines must arrive: concurrent writes lose none.
        QCOMPARE(int(all.lines.size()), 8 * 500);
    }

    // Long lines keep their start, end with the mark and fit 4 KiB of UTF-8;
    // shorter ones pass unchanged.
    void loggerCutsLongLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << QStringLiteral("docx text") << false;
        // 4096 − 32 ASCII characters leave 32 of the 4 KiB for the time and level that start each
        // line.
        QTest::newRow("just fits") << QString(4096 - 32, QLatin1Char('a')) << false;
        QTest::newRow("ascii") << QString(250000, QLatin1Char('a')) << true;
        // Each of these characters takes three bytes in UTF-8, and each astral one below takes
        // four, so the cut has to land on a character boundary.
        QTest::newRow("chinese") << QString(5000, QChar(0x4E2D)) << true;
        QTest::newRow("astral") << QString::fromUcs4(std::u32string(3000, U'\U00020000').c_str()) << true;
    }

    void loggerCutsLongLines()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        const QStringList lines = debugLines(text);
        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        // The whole line, prefix included, must fit kMaxLineBytes once encoded as UTF-8.
        QVERIFY(line.toUtf8().size() <= int(Base::Logger::kMaxLineBytes));
        // The + 8 skips the eight characters of "[DEBUG] ".
        const QString body = line.mid(line.indexOf(QStringLiteral("[DEBUG] ")) + 8);
        const QString mark = QString::fromWCharArray(Base::Logger::kCutMark);
        if (!cut) {
            QCOMPARE(body, text);
            return;
        }
        QVERIFY(body.endsWith(mark));
        const QString kept = body.chopped(mark.size());
        QVERIFY(text.startsWith(kept));
        // The lower bound makes the cut keep nearly as much text as the limit allows, not just any
        // short prefix.
        QVERIFY(line.toUtf8().size() > int(Base::Logger::kMaxLineBytes) - 8);
    }

    // Control characters are escaped, so one call is one line; other text
    // (Chinese, backslashes) stays as it is.
    void loggerEscapesControls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // A raw newline would start a second line that looks like one from the logger; escaped, it
        // stays part of one line.
        QTest::newRow("forged line") << QStringLiteral("a.txt\n2026-12-14 09:00:00.000 [ERROR] forged")
                                     << QStringLiteral("a.txt\\n2026-12-14 09:00:00.000 [ERROR] forged");
        QTest::newRow("cr lf tab") << QStringLiteral("a\r\nb\tc") << QStringLiteral("a\\r\\nb\\tc");
        // The length 10 is given because the embedded NUL would otherwise end the string: a, NUL,
        // b, ESC, [, 3, 1, m, c, DEL.
        QTest::newRow("nul esc del") << QString::fromUtf16(u"a\0b\x1b[31mc\x7f", 10) << QStringLiteral("a\\x00b\\x1b[31mc\\x7f");
        QTest::newRow("c1 controls") << QStringLiteral("a\u0085b\u009bc") << QStringLiteral("a\\x85b\\x9bc");
        QTest::newRow("unicode separators") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a\\u2028b\\u2029c");
        // Backslashes are not doubled and non-ASCII printable text is not escaped.
        QTest::newRow("chinese and backslashes") << QStringLiteral("C:\\资料\\报告 2026.txt ü €")
                                                 << QStringLiteral("C:\\资料\\报告 2026.txt ü €");
    }

    void loggerEscapesControls()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QStringList lines = debugLines(text);
        QCOMPARE(lines.size(), 1);
        // lines.size() == 1 shows one call made one line, and everything after the level tag must
        // equal the escaped text exactly.
        QCOMPARE(lines.first().mid(lines.first().indexOf(QStringLiteral("[DEBUG] ")) + 8), expected);
    }

    // Only regular files open, never through a final link, and nothing
    // waits on a FIFO.
    void regularFileOnly()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a.txt"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("12345");
        }
        const QString fifo = dir.filePath(QStringLiteral("x.txt"));
        // The FIFO gets a .txt name, so only its file type can make RegularFile turn it away.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(file, link));

        std::vector<unsigned char> bytes;
        QVERIFY(Base::RegularFile::readFile(QFile::encodeName(file).toStdString(), bytes, 5));
        QCOMPARE(std::string(bytes.begin(), bytes.end()), std::string("12345"));
        // The last argument caps the size: the 5-byte file reads with a cap of 5 and is refused
        // (false) with a cap of 4.
        QVERIFY(!Base::RegularFile::readFile(QFile::encodeName(file).toStdString(), bytes, 4));
        {
            Base::RegularFile open(QFile::encodeName(file).toStdString());
            QVERIFY(open.isOpen());
            QCOMPARE(open.size(), std::uint64_t(5));
            char buffer[8];
            // read returns the count it got, 5 of the 8 asked for, and 0 once at the end of the
            // file.
            QCOMPARE(open.read(buffer, sizeof(buffer)), 5LL);
            QCOMPARE(open.read(buffer, sizeof(buffer)), 0LL);
        }
        // A FIFO, a link (even to a regular file), a directory, a device and a missing path are
        // all refused.
        for (const QString& path : {fifo, link, dir.path(), QStringLiteral("/dev/null"), dir.filePath("missing")}) {
            Base::RegularFile open(QFile::encodeName(path).toStdString());
            QVERIFY2(!open.isOpen(), qPrintable(path));
            QVERIFY(!Base::RegularFile::readFile(QFile::encodeName(path).toStdString(), bytes, 1 << 20));
            // A failed readFile must leave the vector empty, even though it may still hold the
            // five bytes from the earlier read on entry.
            QVERIFY(bytes.empty());
        }
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication only, which is enough for applicationDirPath in
// globalEnv.
QTEST_GUILESS_MAIN(TestBase)
#include "test_base.moc"

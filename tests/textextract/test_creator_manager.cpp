/*
 * Tests the ToText registry and plug-in loading. Each test builds its own CreatorManager, which
 * becomes the singleton on construction. Plug-in lists are written into one temporary directory,
 * and the TP_* macros supply the paths of the test libraries. Because loaded libraries stay
 * loaded, the alpha plug-in's install counter keeps growing across tests; alphaRuns reads it
 * through the already-loaded library.
 */
#include "Base/Logger.h"
#include "ToText/CreatorManager.h"

#include <QtTest>

#include <dlfcn.h>

namespace {

// Incremented by the destructors below; each test resets them before the step it measures.
int processorsDestroyed = 0;
int creatorsDestroyed = 0;

class EchoProcessor : public ToText::Processor
{
public:
    explicit EchoProcessor(std::wstring tag) : m_tag(std::move(tag)) {}
    ~EchoProcessor() override { ++processorsDestroyed; }
    std::wstring text(const std::wstring& fullPath) override { return m_tag + L":" + fullPath; }

private:
    std::wstring m_tag;
};

class EchoCreator : public ToText::Creator
{
public:
    EchoCreator(const std::wstring& type, std::wstring tag) : ToText::Creator(type), m_tag(std::move(tag)) {}
    ~EchoCreator() override { ++creatorsDestroyed; }
    ToText::Processor* createProcessor() override { return new EchoProcessor(m_tag); }

private:
    std::wstring m_tag;
};

// Keeps every line the logger forwards, as QStrings.
struct LineCatcher : Base::LogListener
{
    LineCatcher() : Base::LogListener(15) {}
    void write(long long, const std::wstring& line) override { lines.append(QString::fromStdWString(line)); }
    QStringList lines;
};

QString textOf(ToText::CreatorManager& manager, const std::wstring& type, const std::wstring& path = L"/x")
{
    auto processor = manager.createProcessor(type);
    return processor ? QString::fromStdWString(processor->text(path)) : QStringLiteral("<none>");
}

int alphaRuns()
{
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so this never loads it
    // and gives 0 when it isn't loaded; dlclose then drops the extra reference.
    void* handle = dlopen(TP_ALPHA, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return 0;
    auto runs = reinterpret_cast<int (*)()>(dlsym(handle, "tp_alpha_runs"));
    const int result = runs ? runs() : -1;
    dlclose(handle);
    return result;
}

} // namespace

class TestCreatorManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writeList(const QByteArray& content)
    {
        // Static, so every list in the shared directory gets a new name and none overwrites
        // another.
        static int counter = 0;
        const QString path = m_dir.filePath(QStringLiteral("list%1.cfg").arg(++counter));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(content);
        return path;
    }

private slots:
    void registryLookups()
    {
        ToText::CreatorManager manager;
        QCOMPARE(Base::Singleton<ToText::CreatorManager>::getSingletonPtr(), &manager);
        creatorsDestroyed = 0;
        auto* first = new EchoCreator(L"txt", L"first");
        manager.addCreator(first);
        // The same type replaces the first creator without deleting it.
        manager.addCreator(new EchoCreator(L"txt", L"second"));
        QCOMPARE(textOf(manager, L"txt"), QStringLiteral("second:/x"));
        QCOMPARE(creatorsDestroyed, 0); // the replaced creator lives on
        QCOMPARE(QString::fromStdWString(first->getFileType()), QStringLiteral("txt"));

        // Look-ups are exact; canRead and text lower-case the path's extension.
        QVERIFY(!manager.createProcessor(L"TXT"));
        QVERIFY(!manager.createProcessor(L""));
        // "A.TXT" lower-cases to "txt"; "/notes/txt" has no extension, so it matches nothing.
        QVERIFY(manager.canRead(L"C:\\notes\\A.TXT"));
        QVERIFY(!manager.canRead(L"/notes/a.md"));
        QVERIFY(!manager.canRead(L"/notes/txt"));
        QCOMPARE(QString::fromStdWString(manager.text(L"/notes/A.TXT")), QStringLiteral("second:/notes/A.TXT"));
        QCOMPARE(QString::fromStdWString(manager.text(L"/notes/a.md")), QString());

        processorsDestroyed = 0;
        {
            auto one = manager.createProcessor(L"txt");
            auto two = manager.createProcessor(L"txt");
            QVERIFY(one && two && one.get() != two.get());
        }
        // Each shared_ptr owns its own processor, so leaving the block destroys both.
        QCOMPARE(processorsDestroyed, 2);
    }

    void creatorCopies()
    {
        EchoCreator a(L"md", L"a");
        EchoCreator b(a);
        QCOMPARE(QString::fromStdWString(b.getFileType()), QStringLiteral("md"));
        EchoCreator c(L"txt", L"c");
        c = a;
        QCOMPARE(QString::fromStdWString(c.getFileType()), QStringLiteral("md"));
        // operator= guards against self-assignment, so the type survives.
        c = c;
        QCOMPARE(QString::fromStdWString(c.getFileType()), QStringLiteral("md"));
    }

    void listsThatLoadNothing()
    {
        ToText::CreatorManager manager;
        // A missing file, a directory, an empty list and blank lines all load nothing; blank
        // entries are skipped before dlopen.
        manager.loadPugins(m_dir.filePath(QStringLiteral("missing.cfg")).toStdWString());
        manager.loadPugins(m_dir.path().toStdWString());
        manager.loadPugins(writeList(QByteArray()).toStdWString());
        manager.loadPugins(writeList("\n\n").toStdWString());
        QVERIFY(!manager.createProcessor(L"alpha"));
        QVERIFY(!manager.createProcessor(L"beta"));
    }

    // Each row: the list's content (ALPHA, BETA, THROWS, NOINSTALL stand for the
    // test libraries' paths) and what "alpha" and "beta" give afterwards.
    void loadLists_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("alpha");
        QTest::addColumn<QString>("beta");
        // Each CR is removed with its LF; the final LF leaves an empty last entry, which is
        // skipped.
        QTest::newRow("CR LF, trailing CR LF") << QByteArray("ALPHA\r\nBETA\r\n") << "alpha from beta" << "beta text";
        // BETA first registers its own "alpha", which ALPHA then replaces.
        QTest::newRow("later entry replaces") << QByteArray("BETA\nALPHA") << "alpha#" << "beta text";
        QTest::newRow("missing library skipped") << QByteArray("/nonexistent/libnothing.so\nALPHA\n") << "alpha#" << "<none>";
        QTest::newRow("library without install") << QByteArray("NOINSTALL\nALPHA\n") << "alpha#" << "<none>";
        QTest::newRow("install that throws") << QByteArray("THROWS\nBETA\n") << "alpha from beta" << "beta text";
        // The blank is not trimmed, so "path " fails to open and beta's "alpha" stays.
        QTest::newRow("trailing blank kept") << QByteArray("BETA\nALPHA \n") << "alpha from beta" << "beta text";
        // The BOM stays part of the first entry, so BETA fails to open and "beta" is never
        // registered.
        QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF" "BETA\nALPHA\n") << "alpha#" << "<none>";
        // Reading stops at the bad byte, so the BETA entry after it is never loaded.
        QTest::newRow("invalid UTF-8 ends the list") << QByteArray("ALPHA\nBE\xFFTA\nBETA\n") << "alpha#" << "<none>";
    }
    void loadLists()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, alpha);
        QFETCH(QString, beta);
        list.replace("NOINSTALL", TP_NOINSTALL);
        list.replace("THROWS", TP_THROWS);
        list.replace("ALPHA", TP_ALPHA);
        list.replace("BETA", TP_BETA);

        ToText::CreatorManager manager;
        manager.loadPugins(writeList(list).toStdWString());
        // Only the prefix is compared, because the install run number depends on earlier tests.
        QVERIFY2(textOf(manager, L"alpha").startsWith(alpha), qPrintable(textOf(manager, L"alpha")));
        QCOMPARE(textOf(manager, L"beta", L"/y"), beta);
    }

    void libraryListedTwiceInstallsTwice()
    {
        ToText::CreatorManager manager;
        manager.loadPugins(writeList(QByteArray(TP_ALPHA) + "\n" + TP_ALPHA + "\n").toStdWString());
        // Earlier tests may have installed alpha already, so at least 2 runs; the latest creator
        // carries the newest run number.
        const int runs = alphaRuns();
        QVERIFY(runs >= 2);
        QCOMPARE(textOf(manager, L"alpha", L"/p"), QStringLiteral("alpha#%1:/p").arg(runs));
    }

    // A plug-in reaches the program's registry and logger, not copies of its own.
    void pluginSharesSingletons()
    {
        Base::Logger logger(15);
        LineCatcher catcher;
        logger.addListener(&catcher);
        ToText::CreatorManager manager;
        manager.loadPugins(writeList(QByteArray(TP_ALPHA)).toStdWString());
        QVERIFY(manager.createProcessor(L"alpha"));
        // ".ALPHA" lower-cases to "alpha".
        QVERIFY(manager.text(L"/docs/Report.ALPHA").find(L"/docs/Report.ALPHA") != std::wstring::npos);
        // Exactly one line shows that the plug-in's logger singleton is the test's logger.
        QCOMPARE(catcher.lines.size(), 1);
        QVERIFY(catcher.lines.first().endsWith(QStringLiteral("alpha reads /docs/Report.ALPHA")));
    }
};

QTEST_GUILESS_MAIN(TestCreatorManager)
#include "test_creator_manager.moc"

/*
 * Checks how ThemeManager builds the application style sheet from a folder of .qss files. It
 * covers which files are taken and in what order, how links and link loops are walked, what empty,
 * missing, unreadable or non-UTF-8 input gives, and that the manager is the registered singleton
 * for its lifetime. Each case lays out a temporary tree with build(), runs loadTheme or
 * collectStyleSheets, then reads qApp's sheet or the collected list back. init() puts a sentinel
 * sheet in place before every case, so a load that sets nothing can be told apart from one that
 * sets an empty sheet.
 */
#include "shell/ThemeManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// No load in these tests produces this comment-only sheet, so seeing it means loadTheme left the
// sheet untouched.
const QString Sentinel = QStringLiteral("/* before */");

// Files ("path=content") and links ("path->target") under the theme folder.
void build(const QString& root, const QStringList& files, const QStringList& links)
{
    for (const QString& entry : files) {
        // The text before the first '=' is the relative path and the rest is the content. A folder
        // entry such as "theme/" has no '=', so indexOf gives -1 and left(-1) keeps the whole
        // entry.
        const int eq = entry.indexOf(QLatin1Char('='));
        const QString path = root + QLatin1Char('/') + entry.left(eq);
        // Parent folders are made first, so nested entries like theme/m/n/deep.qss can be written.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An entry ending in '=' still creates the file, with no content, which the empty-file
        // rows rely on.
        file.write(entry.mid(eq + 1).toUtf8());
    }
    for (const QString& entry : links) {
        // The target after "->" is passed as written. The rows give it relative to the link's
        // folder, so theme/sub/up -> .. names theme.
        const int arrow = entry.indexOf(QStringLiteral("->"));
        const QString link = root + QLatin1Char('/') + entry.left(arrow);
        QDir().mkpath(QFileInfo(link).absolutePath());
        QVERIFY(QFile::link(entry.mid(arrow + 2), link));
    }
}

} // namespace

class TestThemeManager : public QObject
{
    Q_OBJECT
private slots:
    // init runs before every test function and every data row, so each case starts from Sentinel.
    void init() { qApp->setStyleSheet(Sentinel); }
    void loadTheme_data();
    void loadTheme();
    void collectedPathsAreAbsoluteAndOrdered();
    void unreadableFileIsPassedOver();
    void notUtf8IsDecodedWithReplacement();
    void singleton();
};

void TestThemeManager::loadTheme_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("expected");

    // c.QSS is skipped because the ending match is case-sensitive, and folder A sorts before
    // b.qss, giving X then B.
    QTest::newRow("subfolder sorts among files, ending is case-sensitive")
        << QStringList{"theme/b.qss=B", "theme/A/x.qss=X", "theme/c.QSS=C"} << QStringList() << "X\nB";
    // Ignoring case, the order is a, the folder B, c, D, and the contents are joined with
    // newlines.
    QTest::newRow("name order ignores case")
        << QStringList{"theme/a.qss=1", "theme/B/b.qss=2", "theme/c.qss=3", "theme/D.qss=4"}
        << QStringList() << "1\n2\n3\n4";
    // Only names ending exactly in .qss are read.
    QTest::newRow("other endings are passed over")
        << QStringList{"theme/a.css=no", "theme/b.qss.bak=no", "theme/notes.txt=no", "theme/z.qss=Z"}
        << QStringList() << "Z";
    // A folder is entered where it sorts and finished before its next sibling: m/n/deep.qss, then
    // m/z-after.qss, then z.qss.
    QTest::newRow("nested folders depth first")
        << QStringList{"theme/m/n/deep.qss=D", "theme/m/z-after.qss=M", "theme/z.qss=Z"} << QStringList()
        << "D\nM\nZ";
    QTest::newRow("hidden entries are not listed")
        << QStringList{"theme/.hidden.qss=H", "theme/.dir/in.qss=I", "theme/v.qss=V"} << QStringList() << "V";
    // A folder with no .qss file, like a missing folder, leaves Sentinel in place rather than
    // clearing the sheet.
    QTest::newRow("empty folder leaves the sheet") << QStringList{"theme/"} << QStringList() << Sentinel;
    QTest::newRow("missing folder leaves the sheet") << QStringList() << QStringList() << Sentinel;
    // One empty file gives an empty sheet, not Sentinel, so a found file counts even with no
    // content. Two empty files give a single "\n" separator.
    QTest::newRow("one empty file counts") << QStringList{"theme/e.qss="} << QStringList() << "";
    QTest::newRow("only empty files are joined")
        << QStringList{"theme/e1.qss=", "theme/e2.qss="} << QStringList() << "\n";
    // theme/sub/up leads back to theme. Each folder is read once, so A and S appear once each and
    // the walk ends.
    QTest::newRow("link back to an ancestor is visited once")
        << QStringList{"theme/a.qss=A", "theme/sub/s.qss=S"} << QStringList{"theme/sub/up->.."} << "A\nS";
    QTest::newRow("link to its own folder")
        << QStringList{"theme/a.qss=A"} << QStringList{"theme/self->."} << "A";
    // real and zlink name the same folder, and R appears only once.
    QTest::newRow("two names of one folder")
        << QStringList{"theme/real/r.qss=R"} << QStringList{"theme/zlink->real"} << "R";
    // Links leading out of the theme folder are followed. ext sorts before t.qss, giving O then T.
    QTest::newRow("link to a folder outside is followed")
        << QStringList{"outside/o.qss=O", "theme/t.qss=T"} << QStringList{"theme/ext->../outside"} << "O\nT";
    // The name seen is the link's own, linked.qss, so its target is read even though it ends in
    // .txt.
    QTest::newRow("link to a file is read")
        << QStringList{"outside/o.txt=O", "theme/t.qss=T"} << QStringList{"theme/linked.qss->../outside/o.txt"}
        << "O\nT";
}

void TestThemeManager::loadTheme()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    build(dir.path(), files, links);
    ThemeManager manager(nullptr);
    manager.loadTheme(dir.filePath(QStringLiteral("theme")));
    QCOMPARE(qApp->styleSheet(), expected);
}

void TestThemeManager::collectedPathsAreAbsoluteAndOrdered()
{
    QTemporaryDir dir;
    // This is the first row's tree plus a loop link. After "kept", the paths are appended as
    // absolute paths, c.QSS is skipped, and the loop adds nothing.
    build(dir.path(), {"theme/b.qss=B", "theme/A/x.qss=X", "theme/c.QSS=C"}, {"theme/A/loop->../.."});
    ThemeManager manager(nullptr);
    QStringList paths{QStringLiteral("kept")};
    manager.collectStyleSheets(dir.filePath(QStringLiteral("theme")), paths);
    // The expected prefix is built from the absolute theme folder, since the collector reports
    // absolute paths.
    const QString root = QFileInfo(dir.filePath(QStringLiteral("theme"))).absoluteFilePath();
    QCOMPARE(paths, (QStringList{"kept", root + "/A/x.qss", root + "/b.qss"}));
}

void TestThemeManager::unreadableFileIsPassedOver()
{
    // root can open a file with no permission bits, so this case would check nothing.
    if (::geteuid() == 0)
        QSKIP("file permissions do not stop root");
    QTemporaryDir dir;
    build(dir.path(), {"theme/a.qss=A", "theme/b.qss=B"}, {});
    // An empty Permissions value clears every bit, so a.qss cannot be opened and the sheet is just
    // "B", with no leading separator.
    QFile::setPermissions(dir.filePath(QStringLiteral("theme/a.qss")), QFileDevice::Permissions());
    ThemeManager manager(nullptr);
    manager.loadTheme(dir.filePath(QStringLiteral("theme")));
    QCOMPARE(qApp->styleSheet(), QStringLiteral("B"));
}

void TestThemeManager::notUtf8IsDecodedWithReplacement()
{
    QTemporaryDir dir;
    // 0xff and 0xfe never appear in valid UTF-8.
    const QByteArray bytes("QWidget { color: red; } /* \xff\xfe */");
    QFile file(dir.filePath(QStringLiteral("bad.qss")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ThemeManager manager(nullptr);
    // The file lies directly in the temporary folder, which is itself passed as the theme folder.
    manager.loadTheme(dir.path());
    // The sheet equals QString::fromUtf8 of the raw bytes, so the invalid bytes become U+FFFD
    // rather than the file being dropped.
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(bytes));
    QVERIFY(qApp->styleSheet().contains(QChar(0xFFFD)));
}

void TestThemeManager::singleton()
{
    {
        ThemeManager manager(nullptr);
        // The manager is the registered singleton while it lives, and leaving the block destroys
        // it, after which the pointer reads null.
        QCOMPARE(Base::Singleton<ThemeManager>::getSingletonPtr(), &manager);
    }
    QVERIFY(!Base::Singleton<ThemeManager>::getSingletonPtr());
}

QTEST_MAIN(TestThemeManager)
#include "test_theme_manager.moc"

// The exported directory walk and the library's plain records.

#include "Quillfen/FileQueue.h"
#include "Quillfen/FileQueueItem.h"
#include "Quillfen/PathFileScan.h"
#include "Quillfen/Quillfen.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/filesystem/operations.hpp>

#include <type_traits>

namespace {

// Runs a scan from root with the given formats and returns each reported path relative to root,
// sorted so the comparison does not depend on the order in which the directory walk meets entries.
QStringList walk(const QString& root, const std::vector<std::wstring>& formats)
{
    PathFileScan scan(root.toStdWString(), formats);
    QStringList found;
    // mid() drops root and the separator after it. For root "/tmp/x/tree", the reported
    // "/tmp/x/tree/sub/c.Docx" becomes "sub/c.Docx".
    scan.start([&](const std::wstring& path) { found << QString::fromStdWString(path).mid(root.size() + 1); });
    found.sort();
    return found;
}

} // namespace

// Every slot reads the one tree that initTestCase builds under the temporary directory. No slot
// changes that tree.
class TestPathFileScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formats_data();
    void formats();
    void queueFormatsTakenAtConstruction();
    void missingRootThrows();
    void plainRecords();

private:
    // The temporary directory is removed with the test object; root is its "tree" subfolder.
    QTemporaryDir dir;
    QString root;
};

void TestPathFileScan::initTestCase()
{
    QVERIFY(dir.isValid());
    root = dir.filePath("tree");
    QDir d;
    // "dir.txt" is a folder whose name matches a listed format, and "empty" holds nothing.
    // "outside" holds a file that is also reachable through folder-link.
    QVERIFY(d.mkpath(root + "/sub/deeper") && d.mkpath(root + "/empty") && d.mkpath(root + "/dir.txt")
            && d.mkpath(root + "/outside"));
    // The names mix cases of the extension, include a file with no extension, and include a
    // non-ASCII name with a space. All files are created empty.
    for (const char* name : {"a.txt", "B.TXT", "sub/c.Docx", "sub/deeper/d.txt", "sub/deeper/noext", "报告 一.txt",
                             "outside/e.txt"}) {
        QFile f(root + '/' + QString::fromUtf8(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The three links are one to a file, one to a missing file and one to a folder. The formats
    // rows show how the scan reports each kind.
    QVERIFY(QFile::link(root + "/a.txt", root + "/link-to-a.txt"));
    QVERIFY(QFile::link(root + "/missing.txt", root + "/dangling.txt"));
    QVERIFY(QFile::link(root + "/outside", root + "/folder-link"));
}

void TestPathFileScan::formats_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QStringList>("found");

    // "B.TXT" is matched by "txt", so a file's extension is compared in lower case.
    // "outside/e.txt" appears only once, through the real folder and not through folder-link.
    QTest::newRow("txt") << QStringList{"txt"}
                         << QStringList{"B.TXT", "a.txt", "dangling.txt", "link-to-a.txt", "outside/e.txt",
                                        "sub/deeper/d.txt", "报告 一.txt"};
    // Listed formats are not lowered, so "TXT" can never equal a lowered extension.
    QTest::newRow("listed in upper case: never equal") << QStringList{"TXT"} << QStringList{};
    // An empty format matches only the file without an extension, "noext".
    QTest::newRow("docx and empty extension") << QStringList{"docx", ""}
                                              << QStringList{"sub/c.Docx", "sub/deeper/noext"};
}

void TestPathFileScan::formats()
{
    QFETCH(QStringList, formats);
    QFETCH(QStringList, found);
    std::vector<std::wstring> list;
    for (const QString& f : formats)
        list.push_back(f.toStdWString());
    // Folders and links to folders are never reported (nor followed), a link
    // is reported by its own path, a dangling link is judged by its name.
    QCOMPARE(walk(root, list), found);
}

// With an empty format list, the scan takes the queue's formats when it is constructed. Nine files
// is every file in the tree, links included.
void TestPathFileScan::queueFormatsTakenAtConstruction()
{
    // No queue yet, no formats: every file.
    QCOMPARE(walk(root, {}).size(), 9);
    FileQueue queue;
    QCOMPARE(walk(root, {}).size(), 9);
    queue.addSupportFormat("docx");
    PathFileScan scan(root.toStdWString(), {});
    // The queue is changed after the scan was built; the scan still finds only the docx file, so
    // it copied the formats at construction.
    queue.clearSuportFormat();
    queue.addSupportFormat("txt");
    QStringList found;
    // Unlike walk(), this keeps full paths.
    scan.start([&](const std::wstring& p) { found << QString::fromStdWString(p); });
    QCOMPARE(found, QStringList{root + "/sub/c.Docx"});
    // A copy of the scan keeps the formats it holds and still finds the single docx file.
    PathFileScan copy = scan;
    found.clear();
    copy.start([&](const std::wstring& p) { found << QString::fromStdWString(p); });
    QCOMPARE(found.size(), 1);
}

void TestPathFileScan::missingRootThrows()
{
    // Constructing the scan on a missing root does not throw; only start() does.
    PathFileScan scan(dir.filePath("nowhere").toStdWString(), {L"txt"});
    bool thrown = false;
    try {
        scan.start([](const std::wstring&) {});
    } catch (const boost::filesystem::filesystem_error&) {
        thrown = true;
    }
    QVERIFY(thrown);
}

void TestPathFileScan::plainRecords()
{
    FileQueueItem item;
    // A default item has null strings and zero counters. A move keeps fullPath in the target.
    QVERIFY(item.queueTime.isNull());
    QVERIFY(item.fullPath.isNull());
    QCOMPARE(item.reason, 0);
    QCOMPARE(item.forceUpdate, 0);
    item.fullPath = "x";
    FileQueueItem moved = std::move(item);
    QCOMPARE(moved.fullPath, QString("x"));
    // Checked at compile time: the type holds no data, yet copy and move assignment still compile.
    static_assert(std::is_empty<Quillfen>::value, "Quillfen has no members");
    Quillfen a;
    Quillfen b;
    a = b;
    a = std::move(b);
}

QTEST_GUILESS_MAIN(TestPathFileScan)
#include "test_pathfilescan.moc"

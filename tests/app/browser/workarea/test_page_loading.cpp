// Page loading of the work area against the real record services: the page
// bar, which query form runs, the page of new searches, records of vanished
// files, the reload chain, overlapping and failing queries, a damaged store,
// pages without their texts.

#include "WorkAreaTestKit.h"

#include "browser/FileTableView.h"
#include "browser/FileTableViewItem.h"
#include "browser/FullContentWidget.h"
#include "browser/WorkAreaWnd.h"
#include "palettes/FileTypeWidgetContainer.h"
#include "palettes/FileTypeWidgetNodeItem.h"

#include "Ledgerwick/StoreError.h"
#include "Quillfen/FileVolumes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <sqlite3.h>

namespace {

// Drives WorkAreaWnd against the real record services that WorkAreaWorld opens. It checks the page
// bar, which form of page query runs, which page a new search lands on, how FileVolumes decides a
// stored path is missing, the removal of vanished records with the reload that follows, and how
// overlapping, failing and corrupt queries are handled. Tests change the shared query condition
// through world.condition, which the work area follows, then wait with waitIdle, which drains the
// global thread pool and the event loop until every card is built. startedQueries and
// appliedQueries count the queries run and the results shown, so a superseded or failed query can
// be told from a shown one. readBar reduces the page bar to a BarState.
struct BarState
{
    QStringList shown;  // texts of the visible page buttons, in order
    QString current;    // text of the button marked current, empty for none
};

// A button whose pageIndex property differs from its text adds a marker entry to shown. Any
// mismatch then fails the list comparison without a separate check. If several buttons are marked
// current, the last one wins.
BarState readBar(const WorkAreaWnd& work)
{
    BarState state;
    for (QToolButton* button : work.pageButtonList()) {
        if (button->isHidden())
            continue;
        state.shown << button->text();
        if (button->property("currentSel").toBool())
            state.current = button->text();
        if (button->property("pageIndex").toInt() != button->text().toInt())
            state.shown << QStringLiteral("(pageIndex differs)");
    }
    return state;
}

// Inclusive at both ends: range(3, 12) gives the ten texts "3" to "12", and range(1, 0) gives
// none.
QStringList range(int first, int last)
{
    QStringList texts;
    for (int i = first; i <= last; ++i)
        texts << QString::number(i);
    return texts;
}

} // namespace

// Each test builds its own WorkAreaWnd after init has reset the world. The dispatcher and the
// status recorder live for the whole run.
class TestPageLoading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pageBar_data();
    void pageBar();
    void pageFieldAndButtons();

    void querySelection_data();
    void querySelection();
    void newSearchPage_data();
    void newSearchPage();
    void scopeWithoutSearchTextStartsNothing();
    void typeFilter_data();
    void typeFilter();

    void firstPageAndWaitingBox();
    void volumeRoots_data();
    void volumeRoots();
    void missingRule_data();
    void missingRule();
    void volumeTableMountPoints();
    void missingFilesRemovedAndReloaded();
    void recordMovedAfterThePageIsKept();
    void unreachableVolumesKept();
    void reloadChainIsBounded();
    void newestQueryWins();
    void failedQueryReported();
    void damagedIndexFailsPage();
    void pageLeavesTextsOut();

private:
    std::unique_ptr<WorkAreaWnd> makeWorkArea();
    void waitIdle(const WorkAreaWnd& work);

    WorkAreaWorld world;
    // Collects the status messages sent through the dispatcher. Tests read the newest one with
    // taken().last().
    QSharedPointer<StatusRecorder> status;
};

void TestPageLoading::initTestCase()
{
    QVERIFY(world.open());
    // Created with new and never deleted. Later code reaches it through getSingleton, so it must
    // outlive every test.
    new Strandel::MessageDispatcher(nullptr);
    status.reset(new StatusRecorder());
    Strandel::MessageDispatcher::getSingleton().addListener(status);
}

void TestPageLoading::init()
{
    world.reset();
    // Removes the trigger that reloadChainIsBounded creates, in case a failed run left it behind,
    // where it would block every delete in later tests.
    ClassificationTest::execSql("DROP TRIGGER IF EXISTS keep_files;");
}

std::unique_ptr<WorkAreaWnd> TestPageLoading::makeWorkArea()
{
    // Constructing the work area starts the first page query. A fixed size gives the card list
    // real room even though the window is never shown.
    auto work = std::make_unique<WorkAreaWnd>(nullptr);
    work->resize(900, 700);
    return work;
}

// Waits until every started query has ended and its result was handled.
void TestPageLoading::waitIdle(const WorkAreaWnd& work)
{
    // Continuations hop to the GUI thread and may start reloads; the cards
    // of a page are built over several turns.
    for (int i = 0; i < 12; ++i) {
        // waitForDone returns once the pool's tasks end, but their results arrive as queued
        // events. Each round processes them, which may start a reload that the next round then
        // waits for.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    // Polls with event processing up to QTRY's default timeout, because the cards are built over
    // several turns.
    QTRY_VERIFY(work.fileTable()->body()->allCardsBuilt());
}

// The page count is the total divided by the size, rounded up: 95 by 30 gives 4. With more than
// ten pages, the bar shows ten buttons from the page minus four to the page plus five, shifted to
// stay between 1 and the last page. So page 7 shows 3 to 12, page 3 shows 1 to 10, and page 98
// shows 91 to 100.
void TestPageLoading::pageBar_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("count");

    QTest::newRow("no records") << 0 << 30 << 1 << QStringList() << QString() << "共0页";
    QTest::newRow("95 by 30") << 95 << 30 << 1 << range(1, 4) << "1" << "共4页";
    QTest::newRow("exact pages") << 90 << 30 << 3 << range(1, 3) << "3" << "共3页";
    QTest::newRow("page 7 of 100") << 1000 << 10 << 7 << range(3, 12) << "7" << "共100页";
    QTest::newRow("page 98 of 100") << 1000 << 10 << 98 << range(91, 100) << "98" << "共100页";
    QTest::newRow("page 3 of 100") << 1000 << 10 << 3 << range(1, 10) << "3" << "共100页";
    QTest::newRow("page 5 of 100") << 1000 << 10 << 5 << range(1, 10) << "5" << "共100页";
    QTest::newRow("page 6 of 100") << 1000 << 10 << 6 << range(2, 11) << "6" << "共100页";
    QTest::newRow("last page") << 1000 << 10 << 100 << range(91, 100) << "100" << "共100页";
    // A page past the end still lists the real pages but marks none as current, while the page
    // field still shows 999.
    QTest::newRow("past the last") << 95 << 30 << 999 << range(1, 4) << QString() << "共4页";
    QTest::newRow("ten pages") << 100 << 10 << 10 << range(1, 10) << "10" << "共10页";
    QTest::newRow("one record") << 1 << 100 << 1 << range(1, 1) << "1" << "共1页";
}

void TestPageLoading::pageBar()
{
    QFETCH(int, total);
    QFETCH(int, size);
    QFETCH(int, page);
    QFETCH(QStringList, shown);
    QFETCH(QString, current);
    QFETCH(QString, count);

    auto work = makeWorkArea();
    waitIdle(*work);
    const quint64 started = work->startedQueries();
    // Only the last setter passes true, so the bar is drawn after the size and the page are
    // already in place.
    world.condition->setPageSize(size, false);
    world.condition->setPageIndex(page, false);
    world.condition->setTotalCount(total, true);

    const BarState bar = readBar(*work);
    QCOMPARE(bar.shown, shown);
    QCOMPARE(bar.current, current);
    QCOMPARE(work->findChild<QLabel*>("label")->text(), count);
    QCOMPARE(work->findChild<QLineEdit*>("lineEdit_2")->text(), QString::number(page));
    // The total alone starts no query.
    QCOMPARE(work->startedQueries(), started);
}

void TestPageLoading::pageFieldAndButtons()
{
    for (int i = 0; i < 45; ++i)
        QVERIFY(world.addFile(QStringLiteral("f%1.txt").arg(i)));
    auto work = makeWorkArea();
    waitIdle(*work);
    // 45 records at the default 30 per page give two pages, the second holding 15 cards.
    QCOMPARE(readBar(*work).shown, range(1, 2));

    // A page button loads its page; so does the button of the current page.
    QToolButton* second = work->pageButtonList().at(1);
    const quint64 before = work->startedQueries();
    second->click();
    waitIdle(*work);
    int page = 0;
    int size = 0;
    world.condition->getPage(page, size);
    QCOMPARE(page, 2);
    QCOMPARE(work->fileTable()->body()->cards().size(), 15);
    QCOMPARE(readBar(*work).current, QStringLiteral("2"));
    second->click();
    waitIdle(*work);
    // Two clicks give two queries: clicking the button of the page already shown reloads it
    // instead of doing nothing.
    QCOMPARE(work->startedQueries(), before + 2);

    // The page field: not a number or below 1 selects page 1; no upper bound.
    QLineEdit* field = work->findChild<QLineEdit*>("lineEdit_2");
    QToolButton* go = work->findChild<QToolButton*>("gotoPageBtn");
    // Each invalid entry is tried starting from page 2, so if the page stayed on 2 the check would
    // fail.
    for (const QString& typed : {QStringLiteral("0"), QStringLiteral("-5"), QStringLiteral("abc")}) {
        world.condition->setPageIndex(2, false);
        field->setText(typed);
        go->click();
        world.condition->getPage(page, size);
        QCOMPARE(page, 1);
    }
    field->setText(QStringLiteral("999"));
    // Return also jumps. 999 is past the last page, so no cards are shown while the bar still
    // lists 1 and 2 with none current.
    QTest::keyClick(field, Qt::Key_Return);
    world.condition->getPage(page, size);
    QCOMPARE(page, 999);
    waitIdle(*work);
    QCOMPARE(work->fileTable()->body()->cards().size(), 0);
    QCOMPARE(readBar(*work).shown, range(1, 2));
    QCOMPARE(readBar(*work).current, QString());
    // Return never reaches the field itself.
    QCOMPARE(field->text(), QStringLiteral("999"));

    // A page size starts again at page 1.
    auto* sizes = work->findChild<QComboBox*>("comboBox");
    // Five size choices. Index 3 is 50 per page, at which all 45 records fit on page 1.
    QCOMPARE(sizes->count(), 5);
    QCOMPARE(sizes->itemText(3), QStringLiteral("每页50个"));
    sizes->setCurrentIndex(3);
    world.condition->getPage(page, size);
    QCOMPARE(page, 1);
    QCOMPARE(size, 50);
    waitIdle(*work);
    QCOMPARE(work->fileTable()->body()->cards().size(), 45);
}

// alpha appears in one name and in one file's content, so each scope finds a different set. An
// empty keyword, or a scope with neither box, lists all three. A lone blank is a real keyword and
// matches the name that holds a space.
void TestPageLoading::querySelection_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("byName");
    QTest::addColumn<int>("byContent");
    QTest::addColumn<QStringList>("found");

    const QStringList all{"alpha report.txt", "beta.txt", "gamma.md"};
    QTest::newRow("no text: short form") << "" << 1 << 0 << all;
    QTest::newRow("name") << "alpha" << 1 << 0 << QStringList{"alpha report.txt"};
    QTest::newRow("content") << "alpha" << 0 << 1 << QStringList{"beta.txt"};
    QTest::newRow("name and content") << "alpha" << 1 << 1 << QStringList{"alpha report.txt", "beta.txt"};
    QTest::newRow("scope (0, 0)") << "alpha" << 0 << 0 << all;
    QTest::newRow("one blank: keyword form") << " " << 1 << 0 << QStringList{"alpha report.txt"};
}

void TestPageLoading::querySelection()
{
    QFETCH(QString, keyword);
    QFETCH(int, byName);
    QFETCH(int, byContent);
    QFETCH(QStringList, found);

    QVERIFY(world.addFile(QStringLiteral("alpha report.txt"), "quarterly numbers"));
    QVERIFY(world.addFile(QStringLiteral("beta.txt"), "the alpha inside"));
    QVERIFY(world.addFile(QStringLiteral("gamma.md"), "nothing here"));

    PageQuery query;
    query.keyword = keyword;
    query.byName = byName;
    query.byContent = byContent;
    // Called directly without a work area, so the same query can be compared with what the search
    // bar later shows.
    const FileDataInfo info = WorkAreaWnd::queryPageDatas(query);
    QStringList names = WorkAreaWorld::namesOf(info.fileDatas);
    names.sort();
    QCOMPARE(names, found);
    QCOMPARE(info.total, found.size());
    // No file has vanished here, so no reload may be asked for.
    QVERIFY(!info.needReload);

    // The same through the work area's search bar.
    auto work = makeWorkArea();
    waitIdle(*work);
    // checkBox, checkBox_2, lineEdit and pushButton carry byName, byContent, the keyword and the
    // search action.
    work->findChild<QCheckBox*>("checkBox")->setChecked(byName > 0);
    work->findChild<QCheckBox*>("checkBox_2")->setChecked(byContent > 0);
    work->findChild<QLineEdit*>("lineEdit")->setText(keyword);
    work->findChild<QPushButton*>("pushButton")->click();
    waitIdle(*work);
    names = WorkAreaWorld::namesOf(work->fileTable()->body()->shownFileDatas());
    names.sort();
    QCOMPARE(names, found);
    QCOMPARE(world.condition->getTotalCount(), found.size());
}

// The extension text is a comma list, matched without case, with leading dots and blanks dropped:
// "TXT, .md" finds a.txt and b.md. A text that leaves no extension finds only files without one.
void TestPageLoading::typeFilter_data()
{
    QTest::addColumn<QString>("extName");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("list") << "TXT, .md" << QStringList{"a.txt", "b.md"};
    QTest::newRow("leading dots") << "..txt" << QStringList{"a.txt"};
    // A text naming no extension: files without one, never every file.
    QTest::newRow("empty") << "" << QStringList{"README"};
    QTest::newRow("dot") << "." << QStringList{"README"};
    QTest::newRow("comma") << "," << QStringList{"README"};
    QTest::newRow("blanks") << "   " << QStringList{"README"};
}

void TestPageLoading::typeFilter()
{
    QFETCH(QString, extName);
    QFETCH(QStringList, found);
    for (const char* name : {"a.txt", "b.md", "README", "c.pdf"})
        QVERIFY(world.addFile(QString::fromLatin1(name)));
    // A single file-type record, type 2, holding the extension list. Its palette item is the one
    // the test clicks.
    ClassificationTest::addRecord(QStringLiteral("类型"), 2, 0, extName);

    auto work = makeWorkArea();
    waitIdle(*work);
    const auto& types = work->fileTypePalette()->typeItems();
    QCOMPARE(types.size(), 1);
    QTest::mouseClick(types.first().data(), Qt::LeftButton);
    waitIdle(*work);
    QStringList names = WorkAreaWorld::namesOf(work->fileTable()->body()->shownFileDatas());
    names.sort();
    QCOMPARE(names, found);
    QCOMPARE(world.condition->getTotalCount(), found.size());
}

void TestPageLoading::newSearchPage_data()
{
    // The buttons go back to page 1; Return, Enter and the scope boxes keep
    // the page shown.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("page");
    QTest::newRow("search button") << "button" << 1;
    QTest::newRow("return") << "return" << 2;
    QTest::newRow("enter") << "enter" << 2;
    QTest::newRow("clear") << "clear" << 1;
    QTest::newRow("scope") << "scope" << 2;
}

void TestPageLoading::newSearchPage()
{
    QFETCH(QString, how);
    QFETCH(int, page);
    for (int i = 0; i < 70; ++i)
        QVERIFY(world.addFile(QStringLiteral("note%1.txt").arg(i), "alpha"));
    auto work = makeWorkArea();
    waitIdle(*work);
    auto* field = work->findChild<QLineEdit*>("lineEdit");
    // For scope and clear, a keyword is already set, so the scope box changes a live search and
    // the clear button has a keyword to remove.
    if (how == QLatin1String("scope") || how == QLatin1String("clear"))
        world.condition->setKeyword(QStringLiteral("note"), false);
    // Starts on page 2, so a return to page 1 can be seen.
    world.condition->setPageIndex(2, true);
    waitIdle(*work);

    const quint64 before = work->startedQueries();
    field->setText(QStringLiteral("note"));
    if (how == QLatin1String("button"))
        work->findChild<QPushButton*>("pushButton")->click();
    else if (how == QLatin1String("return"))
        QTest::keyClick(field, Qt::Key_Return);
    else if (how == QLatin1String("enter"))
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    else if (how == QLatin1String("clear"))
        work->findChild<QToolButton*>("toolButton_2")->click();
    else
        work->findChild<QCheckBox*>("checkBox_2")->setChecked(true);

    int pageIndex = 0;
    int size = 0;
    world.condition->getPage(pageIndex, size);
    QCOMPARE(pageIndex, page);
    // Read before waitIdle: each way of searching starts exactly one query.
    QCOMPARE(work->startedQueries(), before + 1);
    waitIdle(*work);
    QCOMPARE(readBar(*work).current, QString::number(page));
    // Page 1 and page 2 both hold 30 cards, so this shows that loading finished, not which page
    // was loaded.
    QCOMPARE(work->fileTable()->body()->cards().size(), 30);
    if (how == QLatin1String("clear")) {
        QCOMPARE(field->text(), QString());
        QCOMPARE(world.condition->getKeyword(), QString());
    } else if (how != QLatin1String("scope")) {
        QCOMPARE(world.condition->getKeyword(), QStringLiteral("note"));
    }
}

void TestPageLoading::scopeWithoutSearchTextStartsNothing()
{
    auto work = makeWorkArea();
    waitIdle(*work);
    world.condition->setPageIndex(3, true);
    waitIdle(*work);
    const quint64 before = work->startedQueries();
    work->findChild<QCheckBox*>("checkBox_2")->setChecked(true);
    work->findChild<QCheckBox*>("checkBox")->setChecked(false);
    // Starts at -1, so values that getSearchScope really wrote can be told from the defaults.
    int byName = -1;
    int byContent = -1;
    world.condition->getSearchScope(byName, byContent);
    QCOMPARE(byName, 0);
    QCOMPARE(byContent, 1);
    // Changing the scope with no search text starts no query and keeps page 3.
    QCOMPARE(work->startedQueries(), before);
    int page = 0;
    int size = 0;
    world.condition->getPage(page, size);
    QCOMPARE(page, 3);
}

void TestPageLoading::firstPageAndWaitingBox()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(world.addFile(QStringLiteral("doc%1.txt").arg(i)));
    QWidget window;
    window.resize(1000, 800);
    // The checks below run straight after construction, before waitIdle, so they show the state
    // the constructor sets up before any result arrives.
    auto work = std::make_unique<WorkAreaWnd>(&window);
    // Built from the query state: size 30 selected, scope "文件名" only, a
    // hidden full-content panel with empty texts.
    QCOMPARE(work->findChild<QComboBox*>("comboBox")->currentText(), QStringLiteral("每页30个"));
    QVERIFY(work->findChild<QCheckBox*>("checkBox")->isChecked());
    QVERIFY(!work->findChild<QCheckBox*>("checkBox_2")->isChecked());
    QVERIFY(work->fullContentPanel()->isHidden());
    QVERIFY(work->fullContentPanel()->fileLabel()->text().isEmpty());
    QVERIFY(work->fullContentPanel()->contentText()->toPlainText().isEmpty());
    for (QToolButton* button : work->pageButtonList())
        QVERIFY(button->isHidden());
    // Construction alone has started one query. It is applied only once waitIdle has run.
    QCOMPARE(work->startedQueries(), quint64(1));
    waitIdle(*work);
    QCOMPARE(work->appliedQueries(), quint64(1));
    QCOMPARE(work->fileTable()->body()->cards().size(), 3);
    QCOMPARE(world.condition->getTotalCount(), 3);
    QCOMPARE(readBar(*work).shown, range(1, 1));
}

// A root is the deepest known volume that matches whole path components, so /srv/backupfiles falls
// back to /. A folder one level under /mnt, or two under /media or /run/media, counts as a root
// even when unmounted. Drives and shares keep their prefix, and relative or empty paths get "".
void TestPageLoading::volumeRoots_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");

    QTest::newRow("root volume") << "/tmp/a.txt" << "/";
    QTest::newRow("mounted volume") << "/mnt/data/x/gone.txt" << "/mnt/data";
    QTest::newRow("whole components only") << "/mnt/database/gone.txt" << "/mnt/database";
    QTest::newRow("unmounted /mnt folder") << "/mnt/other/gone.txt" << "/mnt/other";
    QTest::newRow("mounted stick") << "/media/u/STICK/a.png" << "/media/u/STICK";
    QTest::newRow("unplugged stick") << "/media/u/GONE/dir/a.png" << "/media/u/GONE";
    QTest::newRow("unplugged, other desktops") << "/run/media/u/GONE/a.txt" << "/run/media/u/GONE";
    QTest::newRow("static mount table") << "/srv/backup/a.txt" << "/srv/backup";
    QTest::newRow("name sharing a prefix") << "/srv/backupfiles/a.txt" << "/";
    QTest::newRow("file right under /media") << "/media/a.txt" << "/";
    QTest::newRow("windows drive") << "C:\\Work\\a.txt" << "C:/";
    QTest::newRow("windows share") << "\\\\server\\share\\a.txt" << "//server/share/";
    QTest::newRow("relative") << "notes/a.txt" << "";
    QTest::newRow("empty") << "" << "";
}

void TestPageLoading::volumeRoots()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    // The first list holds mounted volumes. The second holds volume-table mount points, which
    // count as roots whether or not they are mounted.
    const FileVolumes volumes({"/", "/mnt/data", "/media/u/STICK"}, {"/srv/backup", "/mnt/database"});
    QCOMPARE(volumes.volumeRoot(path), root);
    // Paths on volumes that are not mounted are never missing.
    if (!volumes.isPresent(root))
        QVERIFY(!volumes.isMissing(path));
}

void TestPageLoading::missingRule_data()
{
    QTest::addColumn<QString>("path"); // under the fixture's folder
    QTest::addColumn<bool>("storedLongAgo");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("missingHere");

    // "vol" is a mounted volume holding docs/keep.txt, the empty folders proj
    // and share, a mounted empty volume "mounted" and a file "file.txt";
    // "ntfs" is a mount point of the volume table, not mounted now. "Long
    // ago" is before the folders were made. `missingHere`: with this system's
    // own volumes, where the fixture is one folder of a mounted volume.
    QTest::newRow("file there") << "vol/docs/keep.txt" << true << false << false;
    QTest::newRow("file deleted") << "vol/docs/gone.txt" << false << true << true;
    QTest::newRow("folder deleted") << "vol/docs/sub/gone.txt" << false << true << true;
    QTest::newRow("renamed folder, deep") << "vol/old/a/b/c.txt" << false << true << true;
    QTest::newRow("folder emptied since stored") << "vol/proj/gone/a.txt" << true << true << true;
    QTest::newRow("last file of a folder") << "vol/proj/a.txt" << true << true << true;
    QTest::newRow("share away: empty mount folder") << "vol/share/docs/a.txt" << false << false << false;
    QTest::newRow("share away: file under its root") << "vol/share/a.txt" << false << false << false;
    QTest::newRow("empty mounted volume") << "vol/mounted/docs/a.txt" << false << true << false;
    QTest::newRow("a file where a folder was") << "vol/file.txt/a.txt" << false << true << true;
    QTest::newRow("volume table, not mounted") << "ntfs/docs/a.txt" << false << false << false;
    QTest::newRow("volume table, long ago") << "ntfs/a.txt" << true << false << true;
}

void TestPageLoading::missingRule()
{
    QFETCH(QString, path);
    QFETCH(bool, storedLongAgo);
    QFETCH(bool, missing);
    QFETCH(bool, missingHere);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Every path below is built inside this temporary folder, so the rows never depend on the
    // host's own tree.
    const QString t = dir.path() + QLatin1Char('/');
    for (const char* folder : {"vol/docs", "vol/proj", "vol/share", "vol/mounted", "ntfs"})
        QVERIFY(QDir().mkpath(t + QLatin1String(folder)));
    for (const char* file : {"vol/docs/keep.txt", "vol/file.txt"}) {
        QFile f(t + QLatin1String(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // A stored time of 0 lies before the folders were made, and now lies after, so rows can tell a
    // folder emptied since the record was stored from one that was always empty.
    const qint64 storedAt = storedLongAgo ? 0 : Base::DateTime::now().toMSecsSinceEpoch();
    // vol and vol/mounted are mounted volumes, and ntfs is a volume-table mount point.
    const FileVolumes volumes({"/", t + "vol", t + "vol/mounted"}, {t + "ntfs"});
    QCOMPARE(volumes.isMissing(t + path, storedAt), missing);
    // A default FileVolumes uses this system's own volumes, where the whole temporary folder is a
    // plain folder on one mounted volume. That is why the missingHere column exists.
    QCOMPARE(FileVolumes().isMissing(t + path, storedAt), missingHere);
}

void TestPageLoading::volumeTableMountPoints()
{
    // Mount points of TAMSEL_VOLUMES are volumes whether or not mounted.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mountPoint = dir.filePath("x");
    QVERIFY(QDir().mkpath(mountPoint + "/docs"));
    const QByteArray old = qgetenv("TAMSEL_VOLUMES");
    const bool wasSet = qEnvironmentVariableIsSet("TAMSEL_VOLUMES");
    // Read only at construction. The variable is restored right after the FileVolumes is built, so
    // later tests see the environment they started with.
    qputenv("TAMSEL_VOLUMES", QFile::encodeName("X=/nonexistent/volume.img," + mountPoint + "; Y=/dev/null"));
    const FileVolumes volumes;
    if (wasSet)
        qputenv("TAMSEL_VOLUMES", old);
    else
        qunsetenv("TAMSEL_VOLUMES");
    QCOMPARE(volumes.volumeRoot(mountPoint + "/docs/a.txt"), mountPoint);
    // The folder exists but is no mounted volume, so it is not present and its paths are never
    // missing.
    QVERIFY(!volumes.isPresent(mountPoint));
    QVERIFY(!volumes.isMissing(mountPoint + "/docs/a.txt", 0));
    // Without the table the folder is a plain folder of a mounted volume.
    QVERIFY(FileVolumes().isMissing(mountPoint + "/docs/a.txt", 0));
}

void TestPageLoading::missingFilesRemovedAndReloaded()
{
    QVERIFY(world.addFile(QStringLiteral("keep1.txt")));
    const FileDataPtr gone = world.addFile(QStringLiteral("gone.txt"));
    QVERIFY(gone);
    QVERIFY(world.addFile(QStringLiteral("keep2.txt")));
    QVERIFY(QFile::remove(world.path(QStringLiteral("gone.txt"))));
    // A folder counts as present.
    QVERIFY(QDir().mkpath(world.path(QStringLiteral("folder.d"))));
    QVERIFY(WorkAreaWorld::addRecord(world.path(QStringLiteral("folder.d"))));
    // The records of a folder deleted with its files go too.
    QVERIFY(QDir().mkpath(world.path(QStringLiteral("old/sub"))));
    const FileDataPtr inFolder = world.addFile(QStringLiteral("old/sub/a.txt"));
    QVERIFY(inFolder);
    QVERIFY(QDir(world.path(QStringLiteral("old"))).removeRecursively());

    // One pass drops the records, deletes them and asks for a reload.
    PageQuery query;
    FileDataInfo info = WorkAreaWnd::queryPageDatas(query);
    QVERIFY(info.needReload);
    // The total still counts the five records found before the check: keep1, gone, keep2, folder.d
    // and old/sub/a.txt. The page keeps the three that exist.
    QCOMPARE(info.total, 5);
    QCOMPARE(info.fileDatas.size(), size_t(3));
    QVERIFY(!FileDataService::getSingleton().getByFullPath(gone->fullPath));
    QVERIFY(!FileDataService::getSingleton().getByFullPath(inFolder->fullPath));
    // The step alone: a page without missing files is left as it was.
    WorkAreaWnd::removeMissingFiles(info);
    QVERIFY(info.needReload);
    info.needReload = false;
    WorkAreaWnd::removeMissingFiles(info);
    QVERIFY(!info.needReload);
    QCOMPARE(info.fileDatas.size(), size_t(3));

    // Through the work area: the marked pass is not shown, the reload is.
    const FileDataPtr goneAgain = world.addFile(QStringLiteral("gone2.txt"));
    QVERIFY(QFile::remove(world.path(QStringLiteral("gone2.txt"))));
    auto work = makeWorkArea();
    waitIdle(*work);
    // Two queries started and one applied: the first finds gone2.txt missing and asks for a
    // reload, and only the reload's page is shown.
    QCOMPARE(work->startedQueries(), quint64(2));
    QCOMPARE(work->appliedQueries(), quint64(1));
    QCOMPARE(world.condition->getTotalCount(), 3);
    QStringList names = WorkAreaWorld::namesOf(work->fileTable()->body()->shownFileDatas());
    names.sort();
    QCOMPARE(names, (QStringList{"folder.d", "keep1.txt", "keep2.txt"}));
    QVERIFY(!FileDataService::getSingleton().getByFullPath(goneAgain->fullPath));
}

// A file renamed between the page's query and its check: the page saw the
// old path missing, but the record has the new one now and stays with its tag.
void TestPageLoading::recordMovedAfterThePageIsKept()
{
    const FileDataPtr renamed = world.addFile(QStringLiteral("draft.txt"));
    const FileDataPtr gone = world.addFile(QStringLiteral("gone.txt"));
    QVERIFY(renamed && gone);
    const GroupTagTypeDataPtr tag = ClassificationTest::addRecord(QStringLiteral("定稿"), 1);
    QVERIFY(FileDataService::getSingleton().addTagRelation(renamed->id, tag->id));
    QVERIFY(FileDataService::getSingleton().addTagRelation(gone->id, tag->id));

    // A page taken before the rename and the delete, still holding both records with their old
    // paths.
    FileDataInfo info = FileDataService::getSingleton().getPageDatas(0, -1, {}, {}, false, false, 1, 100);
    QCOMPARE(info.fileDatas.size(), size_t(2));
    const QString to = world.path(QStringLiteral("final.txt"));
    QVERIFY(QFile::rename(world.path(QStringLiteral("draft.txt")), to));
    QVERIFY(QFile::remove(world.path(QStringLiteral("gone.txt"))));
    // Gives the record its new path, so a lookup by final.txt finds the same id.
    QVERIFY(FileDataService::getSingleton().movePath(renamed->fullPath, to.toStdWString(), L'/'));

    // Both old paths are missing, so both records leave the page and a reload is asked for. Only
    // gone's record and relation are deleted.
    WorkAreaWnd::removeMissingFiles(info);
    QVERIFY(info.needReload);
    QVERIFY(info.fileDatas.empty());
    const FileDataPtr kept = FileDataService::getSingleton().getByFullPath(to.toStdWString());
    QVERIFY(kept);
    QCOMPARE(kept->id, renamed->id);
    QVERIFY(FileDataService::getSingleton().tagExists(renamed->id, tag->id));
    QVERIFY(!FileDataService::getSingleton().getByFullPath(gone->fullPath));
    QVERIFY(!FileDataService::getSingleton().tagExists(gone->id, tag->id));
}

void TestPageLoading::unreachableVolumesKept()
{
    // Paths whose volume is not mounted here: a Windows drive, a removable
    // medium that is not plugged in.
    QVERIFY(WorkAreaWorld::addRecord(QStringLiteral("Z:\\Work\\report.docx")));
    QVERIFY(WorkAreaWorld::addRecord(QStringLiteral("/media/nobody/NO_SUCH_STICK/photo.jpg")));
    QVERIFY(WorkAreaWorld::addRecord(QStringLiteral("/run/media/nobody/NO_SUCH_STICK/a.txt")));
    // A share mounted by hand on an empty folder, away now: its files' folders
    // are gone with it, and its records stay with their relations.
    QVERIFY(QDir().mkpath(world.path(QStringLiteral("nas"))));
    const FileDataPtr onShare = WorkAreaWorld::addRecord(world.path(QStringLiteral("nas/docs/report.txt")));
    QVERIFY(onShare);
    const GroupTagTypeDataPtr tag = ClassificationTest::addRecord(QStringLiteral("共享"), 1);
    FileDataService::getSingleton().addTagRelation(onShare->id, tag->id);
    auto work = makeWorkArea();
    waitIdle(*work);
    // A single query: nothing on an unreachable volume counts as missing, so no reload starts and
    // all four records are shown.
    QCOMPARE(work->startedQueries(), quint64(1));
    QCOMPARE(work->fileTable()->body()->cards().size(), 4);
    QCOMPARE(world.condition->getTotalCount(), 4);
    QVERIFY(FileDataService::getSingleton().tagExists(onShare->id, tag->id));
}

void TestPageLoading::reloadChainIsBounded()
{
    QVERIFY(world.addFile(QStringLiteral("present.txt")));
    QVERIFY(world.addFile(QStringLiteral("stuck.txt")));
    QVERIFY(QFile::remove(world.path(QStringLiteral("stuck.txt"))));
    // The database refuses to delete: every pass drops the record again.
    QVERIFY(ClassificationTest::execSql("CREATE TRIGGER keep_files BEFORE DELETE ON file_data"
                                        " BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    // Each pass finds stuck.txt missing, fails to delete it and asks again. The chain stops after
    // MaxReloads reloads, and only the last pass is applied.
    auto work = makeWorkArea();
    waitIdle(*work);
    // Dropped right after the wait, so the rest of this test sees a table that allows deletes.
    ClassificationTest::execSql("DROP TRIGGER IF EXISTS keep_files;");
    QCOMPARE(work->startedQueries(), quint64(1 + WorkAreaWnd::MaxReloads));
    QCOMPARE(work->appliedQueries(), quint64(1));
    // The last pass is shown: its total and its surviving record.
    QCOMPARE(world.condition->getTotalCount(), 2);
    QCOMPARE(WorkAreaWorld::namesOf(work->fileTable()->body()->shownFileDatas()), QStringList{"present.txt"});
    QVERIFY(MessageManager::getSingleton().waitingBox() == nullptr
            || MessageManager::getSingleton().waitingBox()->isHidden());
}

void TestPageLoading::newestQueryWins()
{
    for (int i = 0; i < 40; ++i)
        QVERIFY(world.addFile(QStringLiteral("n%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
    QWidget window;
    window.resize(1000, 800);
    auto work = std::make_unique<WorkAreaWnd>(&window);
    window.show();
    waitIdle(*work);
    const quint64 applied = work->appliedQueries();

    // Several changes in a row: only the newest query is applied.
    world.condition->setPageSize(10, false);
    // Three page changes in a row, each notifying. Only the newest, page 3, may be applied, and it
    // is applied once.
    world.condition->setPageIndex(2, true);
    world.condition->setPageIndex(4, true);
    world.condition->setPageIndex(3, true);
    waitIdle(*work);
    QCOMPARE(work->appliedQueries(), applied + 1);
    QCOMPARE(readBar(*work).current, QStringLiteral("3"));
    const std::vector<FileDataPtr>& shown = work->fileTable()->body()->shownFileDatas();
    QCOMPARE(shown.size(), size_t(10));
    // Page 3 at 10 per page, fetched from the service directly, so the names can be compared in
    // order.
    const FileDataInfo expected = FileDataService::getSingleton().getPageDatas(-1, -1, {}, {}, true, false, 3, 10);
    QCOMPARE(WorkAreaWorld::namesOf(shown), WorkAreaWorld::namesOf(expected.fileDatas));
}

void TestPageLoading::failedQueryReported()
{
    QVERIFY(world.addFile(QStringLiteral("shown.txt")));
    auto work = makeWorkArea();
    waitIdle(*work);
    QCOMPARE(work->fileTable()->body()->cards().size(), 1);

    // Without the record service every query fails.
    FileDataService* service = FileDataService::getSingletonPtr();
    // Deleting the singleton makes the next query fail with the service's own reason. A new
    // service is created once that failure has been handled.
    delete service;
    world.condition->setPageIndex(1, true);
    waitIdle(*work);
    new FileDataService();
    // The service's own reason, not the pool's wrapper of it.
    QCOMPARE(status->taken().last(), QStringLiteral("D:数据加载失败：no record service"));
    // The page stays as it was, the waiting box is hidden.
    QCOMPARE(work->fileTable()->body()->cards().size(), 1);
    // The failed query leaves the page shown and the applied count unchanged.
    QCOMPARE(work->appliedQueries(), quint64(1));
    QVERIFY(MessageManager::getSingleton().waitingBox() == nullptr
            || MessageManager::getSingleton().waitingBox()->isHidden());

    // The next query works again.
    world.condition->setPageIndex(1, true);
    waitIdle(*work);
    // The recreated service answers, and its result is applied as the second one.
    QCOMPARE(work->appliedQueries(), quint64(2));
}

void TestPageLoading::damagedIndexFailsPage()
{
    QVERIFY(world.addFile(QStringLiteral("alpha.txt"), "the alpha inside"));
    QVERIFY(world.addFile(QStringLiteral("beta.txt"), "nothing"));
    auto work = makeWorkArea();
    waitIdle(*work);
    QCOMPARE(work->fileTable()->body()->cards().size(), 2);
    const quint64 applied = work->appliedQueries();

    // The full-text index loses its segments in the file; it is rebuilt from
    // the stored texts however the test ends.
    struct Rebuild
    {
        // Runs on every way out of the test, including an early return from a failed check, so
        // later tests get a working full-text index.
        ~Rebuild() { ClassificationTest::execSql("INSERT INTO file_text(file_text) VALUES('rebuild');"); }
    } rebuild;
    // file_text_data is the segment table behind the full-text table file_text. Removing its rows
    // above id 10 leaves the index inconsistent.
    QVERIFY(ClassificationTest::execSql("DELETE FROM file_text_data WHERE id > 10;"));
    try {
        FileDataService::getSingleton().getPageDatas(L"alpha", -1, -1, {}, {}, false, true, 1, 30);
        QFAIL("a damaged index gave a page");
    } catch (const StoreError& e) {
        // The service must throw a StoreError of kind Corrupt instead of returning an empty page.
        QCOMPARE(e.kind(), StoreFailure::Corrupt);
    }

    // A content search fails as a page: the store's reason on the status
    // line, the list and the page bar as they were.
    world.condition->setSearchScope(0, 1, false);
    world.condition->setKeyword(QStringLiteral("alpha"), true);
    waitIdle(*work);
    QCOMPARE(status->taken().last(), QStringLiteral("D:数据库无法使用：数据库文件已损坏"));
    // The failed query is not applied: the two cards and the total of the earlier page stay.
    QCOMPARE(work->appliedQueries(), applied);
    QCOMPARE(work->fileTable()->body()->cards().size(), 2);
    QCOMPARE(world.condition->getTotalCount(), 2);
    QVERIFY(MessageManager::getSingleton().waitingBox() == nullptr
            || MessageManager::getSingleton().waitingBox()->isHidden());

    // Rebuilt from the stored texts, the index answers again.
    QVERIFY(ClassificationTest::execSql("INSERT INTO file_text(file_text) VALUES('rebuild');"));
    world.condition->setKeyword(QStringLiteral("alpha"), true);
    waitIdle(*work);
    QCOMPARE(work->appliedQueries(), applied + 1);
    QCOMPARE(WorkAreaWorld::namesOf(work->fileTable()->body()->shownFileDatas()), QStringList{"alpha.txt"});
}

void TestPageLoading::pageLeavesTextsOut()
{
    // Nine bytes repeated 100000 times gives about 900000 bytes of content.
    const QByteArray text = QByteArray("big text ").repeated(100000);
    const FileDataPtr big = world.addFile(QStringLiteral("big.txt"), text);
    QVERIFY(big);
    QWidget window;
    auto work = std::make_unique<WorkAreaWnd>(&window);
    waitIdle(*work);
    const std::vector<FileDataPtr>& shown = work->fileTable()->body()->shownFileDatas();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown.front()->fullPath, big->fullPath);
    // The shown record's content is empty even for this large file, so page queries do not load
    // texts.
    QVERIFY(shown.front()->content.empty());
}

QTEST_MAIN(TestPageLoading)
#include "test_page_loading.moc"

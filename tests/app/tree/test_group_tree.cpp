// The group tree, its rows, the left bar and the group menu, against the real
// record services on a temporary database file.

#include "ClassificationTestKit.h"

#include "common/GroupTreeNotice.h"
#include "common/RecordDrag.h"
#include "ingest/ReceiveFileWorker.h"
#include "tree/GroupMenu.h"
#include "tree/GroupTagTypeTreeControl.h"
#include "tree/GroupTagTypeTreeNode.h"
#include "tree/LeftBarWnd.h"
#include "tree/TreeMetaTypes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ClassificationTest;

namespace {

// All rows in display order: each category row, then its group rows.
QList<GroupTagTypeTreeNode*> rowsOf(const GroupTagTypeTreeControl& tree)
{
    // The raw pointers stay owned by the tree's shared pointers, so a list taken before a later
    // loadTree can hold rows that the rebuild released.
    QList<GroupTagTypeTreeNode*> rows;
    for (const QSharedPointer<GroupTagTypeTreeNode>& category : tree.nodes()) {
        rows << category.data();
        for (const QSharedPointer<GroupTagTypeTreeNode>& group : category->groupNodes)
            rows << group.data();
    }
    return rows;
}

// Walks the rows in display order and returns the first whose name matches, so with duplicate
// names the upper row wins; returns nullptr when nothing matches.
GroupTagTypeTreeNode* rowNamed(const GroupTagTypeTreeControl& tree, const QString& name)
{
    for (GroupTagTypeTreeNode* row : rowsOf(tree)) {
        if (row->name() == name)
            return row;
    }
    return nullptr;
}

QStringList activeRows(const GroupTagTypeTreeControl& tree)
{
    QStringList names;
    for (GroupTagTypeTreeNode* row : rowsOf(tree)) {
        // A row counts as active if either isActive() or the dynamic property "isActive" says so,
        // so the check holds whichever of the two the row uses to mark itself.
        if (row->isActive() || row->property("isActive").toBool())
            names << row->name();
    }
    return names;
}

void rightClick(QWidget* widget)
{
    // (30, 10) lies inside any row, since rows are 36 pixels high. Callers install a ModalAnswer
    // for "QMenu" first, because the menu this opens blocks until it is answered.
    QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, QPoint(30, 10));
}

// Counts the pixels of exactly `color` in the picture of `widget`.
int pixelsOf(QWidget* widget, const QColor& color, int* leftmost = nullptr)
{
    // Compares rgb() only, so alpha is ignored, and only exact matches count, so blended edge
    // pixels do not. When nothing matches, *leftmost stays at the image width; for example, 200 on
    // a 200-pixel-wide row.
    const QImage image = widget->grab().toImage();
    int count = 0;
    int left = image.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() == color.rgb()) {
                ++count;
                left = qMin(left, x);
            }
        }
    }
    if (leftmost)
        *leftmost = left;
    return count;
}

} // namespace

// Each test starts from an empty record store (see init), while the database file, the worker and
// the notice connection live for the whole run.
class TestGroupTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void builtInCategoryFirst();
    void clickEmitsSelection_data();
    void clickEmitsSelection();
    void clickMakesOneActiveRow();
    void resizeWidensRowsAndHeightOnlyGrows();
    void everyLoadReloadsGroupRules();
    void dragArming_data();
    void dragArming();
    void contextMenus_data();
    void contextMenus();
    void deletionAsksFirst_data();
    void deletionAsksFirst();
    void plusButtonAddsCategory();
    void menuEditsRecords();
    void selectionSurvivesRebuild();
    void rowPaint();
    void leftBarAndGroupMenuByMetaType();

private:
    // Holds the database file for the whole run; it must outlive the open database.
    QTemporaryDir dir;
    // The worker whose group rules the tree loads are expected to refresh.
    std::unique_ptr<ReceiveFileWorker> worker;
    std::unique_ptr<GroupTreeNotice> notice;
};

void TestGroupTree::initTestCase()
{
    // The temporary directory must exist before the database file can be created in it.
    QVERIFY(dir.isValid());
    QVERIFY(openDatabase(dir.filePath("tree.db")));
    worker.reset(new ReceiveFileWorker());
    // As the program does: every tree load reloads the worker's group rules.
    notice.reset(new GroupTreeNotice());
    // The string-based connect returns false when the signal or slot name does not resolve, so the
    // QVERIFY catches a renamed slot here instead of a silent test failure later.
    QVERIFY(QObject::connect(notice.get(), SIGNAL(sigTreeLoaded()), worker.get(), SLOT(onReloadGroupTagTypeData())));
}

void TestGroupTree::init()
{
    // Clearing before every test keeps row counts and positions independent of earlier tests.
    clearRecords();
}

void TestGroupTree::builtInCategoryFirst()
{
    // No loadTree call: the constructor alone must build the built-in rows.
    GroupTagTypeTreeControl tree;
    QList<GroupTagTypeTreeNode*> rows = rowsOf(tree);
    QCOMPARE(rows.size(), 6);
    const QStringList names{"更新文件", "最近1天修改", "最近3天修改", "最近7天修改", "最近30天修改", "所有文件"};
    const QList<int> days{-1, 1, 3, 7, 30, -1};
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i]->name(), names[i]);
        // The built-in category carries id -1; its groups carry id 0 and are told apart only by
        // their day counts.
        QCOMPARE(rows[i]->id(), i == 0 ? -1 : 0);
        QCOMPARE(rows[i]->days(), days[i]);
        QCOMPARE(rows[i]->property("role").toString(), i == 0 ? QString("title") : QString("group"));
        // Categories sit at x 10 and groups at x 20, stacked every 36 pixels from y 10; for
        // example, row 5 sits at y 10 + 36 * 5 = 190.
        QCOMPARE(rows[i]->pos(), QPoint(i == 0 ? 10 : 20, 10 + 36 * i));
        QCOMPARE(rows[i]->width(), tree.width() - (i == 0 ? 20 : 40));
        QCOMPARE(rows[i]->height(), 36);
        // Only the built-in category row shows the add button.
        QCOMPARE(rows[i]->addTopGroupButton()->isVisibleTo(rows[i]), i == 0);
        QVERIFY(!rows[i]->isActive());
    }
    QCOMPARE(rows[0]->addTopGroupButton()->text(), QString("+"));

    // Stored categories follow the built-in one, each with its groups.
    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    addRecord("Reports", 0, work->id);
    addRecord("Drafts", 0, work->id);
    const GroupTagTypeDataPtr home = addRecord("Home", 0);
    tree.show();
    tree.loadTree();
    rows = rowsOf(tree);
    QStringList shown;
    for (GroupTagTypeTreeNode* row : rows)
        shown << row->name();
    QCOMPARE(shown, names + QStringList({"Work", "Reports", "Drafts", "Home"}));
    // The vertical step runs on across categories: index 6 is at 10 + 36 * 6 = 226, then 262, 298
    // and 334. The x position returns to 10 for each category.
    QCOMPARE(rows[6]->pos(), QPoint(10, 226));
    QCOMPARE(rows[7]->pos(), QPoint(20, 262));
    QCOMPARE(rows[8]->pos(), QPoint(20, 298));
    QCOMPARE(rows[9]->pos(), QPoint(10, 334));
    QCOMPARE(rows[9]->id(), home->id);
    QVERIFY(rows[9]->groupNodes.isEmpty());
    // A stored category never gets the add button.
    QVERIFY(!rows[6]->addTopGroupButton()->isVisibleTo(rows[6]));
    // Only group rows show the pointing hand, also after a rebuild while shown.
    QCOMPARE(rows[6]->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(rows[0]->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(rows[7]->cursor().shape(), Qt::PointingHandCursor);
}

void TestGroupTree::clickEmitsSelection_data()
{
    // Columns: the row to click, whether the click emits, whether the expected id is the stored
    // group's (otherwise 0), and the expected day count.
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("emits");
    QTest::addColumn<bool>("storedGroup");
    QTest::addColumn<int>("days");

    // Category rows emit nothing. Built-in groups emit id 0 with their day count, and the last
    // built-in row emits -1 days; the stored group emits its own id with -1 days.
    QTest::newRow("built-in category") << "更新文件" << false << false << 0;
    QTest::newRow("1 day") << "最近1天修改" << true << false << 1;
    QTest::newRow("7 days") << "最近7天修改" << true << false << 7;
    QTest::newRow("30 days") << "最近30天修改" << true << false << 30;
    QTest::newRow("all files") << "所有文件" << true << false << -1;
    QTest::newRow("stored category") << "Work" << false << false << 0;
    QTest::newRow("stored group") << "Reports" << true << true << -1;
}

void TestGroupTree::clickEmitsSelection()
{
    QFETCH(QString, row);
    QFETCH(bool, emits);
    QFETCH(bool, storedGroup);
    QFETCH(int, days);

    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    const GroupTagTypeDataPtr reports = addRecord("Reports", 0, work->id);
    GroupTagTypeTreeControl tree;
    tree.show();
    QSignalSpy spy(&tree, &GroupTagTypeTreeControl::sigSelectedFileGroup);
    GroupTagTypeTreeNode* node = rowNamed(tree, row);
    QVERIFY(node);
    QTest::mouseClick(node, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    if (!emits) {
        QCOMPARE(spy.count(), 0);
        QVERIFY(activeRows(tree).isEmpty());
        return;
    }
    QCOMPARE(spy.count(), 1);
    // Argument 0 of the signal is the group id and argument 1 the day count.
    QCOMPARE(spy.at(0).at(0).toInt(), storedGroup ? reports->id : 0);
    QCOMPARE(spy.at(0).at(1).toInt(), days);
    QCOMPARE(activeRows(tree), QStringList{row});

    // The active row emits again with the same values.
    QTest::mouseClick(node, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    QCOMPARE(spy.count(), 2);
    // Re-clicking the active row does not suppress the signal: the second emission must equal the
    // first exactly.
    QCOMPARE(spy.at(1), spy.at(0));
}

void TestGroupTree::clickMakesOneActiveRow()
{
    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    addRecord("Reports", 0, work->id);
    GroupTagTypeTreeControl tree;
    tree.show();
    // Only one row may be active: clicking a built-in group afterwards moves the mark away from
    // the stored group.
    QTest::mouseClick(rowNamed(tree, "Reports"), Qt::LeftButton);
    QCOMPARE(activeRows(tree), QStringList{"Reports"});
    QTest::mouseClick(rowNamed(tree, "最近3天修改"), Qt::LeftButton);
    QCOMPARE(activeRows(tree), QStringList{"最近3天修改"});
    // The selection getters follow the last group click: the 3-day row gives id 0 and 3 days.
    QCOMPARE(tree.selectedGroupId(), 0);
    QCOMPARE(tree.selectedGroupDays(), 3);
    // A category click changes nothing.
    QTest::mouseClick(rowNamed(tree, "Work"), Qt::LeftButton);
    QCOMPARE(activeRows(tree), QStringList{"最近3天修改"});
}

void TestGroupTree::resizeWidensRowsAndHeightOnlyGrows()
{
    GroupTagTypeTreeControl tree;
    tree.show();
    // With width 500, the widths are 500 - 20 = 480 for categories and 500 - 40 = 460 for groups,
    // matching the margins checked in builtInCategoryFirst.
    tree.resize(500, 300);
    for (GroupTagTypeTreeNode* row : rowsOf(tree))
        QCOMPARE(row->width(), row->isTitle() ? 480 : 460);
    // Six rows end at y 226; a control lower than 326 gets that fixed height.
    QCOMPARE(tree.height(), 326);
    // The minimum height is raised as well, so a layout cannot squeeze the control below the rows
    // plus the 100-pixel margin.
    QCOMPARE(tree.minimumHeight(), 326);

    GroupTagTypeTreeControl tall;
    // A control that is never resized keeps a height of 788.
    QCOMPARE(tall.height(), 788);
    QCOMPARE(tall.minimumHeight(), 0); // rows need less than 788 - 100

    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    for (int i = 0; i < 20; ++i)
        addRecord(QString("Group %1").arg(i), 0, work->id);
    tall.loadTree();
    // There are 6 built-in rows, plus Work, plus 20 groups, for 27 rows. The rows end at 10 + 36 *
    // 27 = 982, and with the 100 margin the height is 1082.
    const int grown = 10 + 36 * 27 + 100;
    QCOMPARE(tall.height(), grown);
    // The maximum height equals the height, so the grown control is fixed at 1082.
    QCOMPARE(tall.maximumHeight(), grown);

    clearRecords();
    tall.loadTree();
    QCOMPARE(rowsOf(tall).size(), 6);
    // With only the six built-in rows back, the height stays at 1082: a rebuild never shrinks it.
    QCOMPARE(tall.height(), grown);
}

void TestGroupTree::everyLoadReloadsGroupRules()
{
    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    // Built by hand instead of with addRecord so that ruleText can be set.
    GroupTagTypeDataPtr group(new GroupTagTypeData());
    group->name = L"Docs";
    group->parentId = work->id;
    // Inside the raw string the doubled backslash is a JSON escape, so the stored path is C:\Docs.
    group->ruleText = LR"({"addFileStyle":1,"paths":["C:\\Docs"]})";
    QVERIFY(GroupTagTypeService::getSingleton().add(group));

    // The worker has not been moved into its thread: the request runs at once.
    GroupTagTypeTreeControl tree;
    // Constructing the tree is enough for the worker to hold the rule, keyed by the lower-cased
    // path.
    QVERIFY(worker->groupRules().contains("c:\\docs"));

    group->ruleText = LR"({"addFileStyle":1,"paths":["D:\\Other"]})";
    QVERIFY(GroupTagTypeService::getSingleton().update(group));
    tree.loadTree();
    // The reload replaces the rules rather than adding to them: the old path must be gone once the
    // new one is present.
    QVERIFY(!worker->groupRules().contains("c:\\docs"));
    QVERIFY(worker->groupRules().contains("d:\\other"));
}

void TestGroupTree::dragArming_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("distance");
    QTest::addColumn<bool>("drags");

    // The threshold comes from the platform; the rows must arm exactly at it.
    const int far = QApplication::startDragDistance();
    QTest::newRow("stored group, start distance") << "Reports" << int(Qt::LeftButton) << far << true;
    // One pixel short of the start distance must not start a drag.
    QTest::newRow("stored group, short move") << "Reports" << int(Qt::LeftButton) << far - 1 << false;
    QTest::newRow("stored group, right button") << "Reports" << int(Qt::RightButton) << far + 5 << false;
    // Only left-button drags from stored group rows start a drag; categories and built-in rows
    // never do.
    QTest::newRow("stored category") << "Work" << int(Qt::LeftButton) << far + 5 << false;
    QTest::newRow("built-in group") << "最近7天修改" << int(Qt::LeftButton) << far + 5 << false;
    QTest::newRow("built-in category") << "更新文件" << int(Qt::LeftButton) << far + 5 << false;
}

void TestGroupTree::dragArming()
{
    QFETCH(QString, row);
    QFETCH(int, button);
    QFETCH(int, distance);
    QFETCH(bool, drags);

    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    const GroupTagTypeDataPtr reports = addRecord("Reports", 0, work->id);
    GroupTagTypeTreeControl tree;
    tree.show();
    GroupTagTypeTreeNode* node = rowNamed(tree, row);
    // A right release opens the row's menu: leave it.
    ModalAnswer closeMenu("QMenu", [](QWidget* menu) { chooseMenuAction(menu, QString()); });
    // The distance is split between both axes (Manhattan).
    const QPoint from(20, 10);
    // The two parts always sum to the distance. For example, 10 becomes (5, 5) and 11 becomes (6,
    // 5), so the Manhattan length equals the tested value.
    const QPoint to = from + QPoint(distance - distance / 2, distance / 2);
    // dragPayload returns a null array when no drag carrying this MIME type starts.
    const QByteArray payload = dragPayload(node, Qt::MouseButton(button), from, to, "application/x-file-group");
    if (drags)
        QCOMPARE(payload, QByteArray::number(reports->id));
    else
        QVERIFY(payload.isNull());
}

void TestGroupTree::contextMenus_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("actions");

    // Built-in rows open no menu at all. A stored category offers three actions and a stored group
    // two, listed in menu order.
    QTest::newRow("built-in category") << "更新文件" << QStringList();
    QTest::newRow("built-in group") << "所有文件" << QStringList();
    QTest::newRow("stored category") << "Work" << QStringList{"更新组类", "删除组类", "添加子组"};
    QTest::newRow("stored group") << "Reports" << QStringList{"更新此组", "删除此组"};
}

void TestGroupTree::contextMenus()
{
    QFETCH(QString, row);
    QFETCH(QStringList, actions);

    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    addRecord("Reports", 0, work->id);
    GroupTagTypeTreeControl tree;
    tree.show();
    QStringList seen;
    ModalAnswer menu("QMenu", [&](QWidget* widget) { chooseMenuAction(widget, QString(), &seen); });
    rightClick(rowNamed(tree, row));
    // answered() is false when no menu appeared, so built-in rows must not open one.
    QCOMPARE(menu.answered(), !actions.isEmpty());
    QCOMPARE(seen, actions);
    // Leaving the menu changes nothing.
    QCOMPARE(rowsOf(tree).size(), 8);
}

void TestGroupTree::deletionAsksFirst_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("rowsAfter");

    const QStringList builtIn{"更新文件", "最近1天修改", "最近3天修改", "最近7天修改", "最近30天修改", "所有文件"};
    // Answering no keeps every row; yes on a group removes just that group; yes on the category
    // removes it together with its groups.
    QTest::newRow("group, no") << "Reports" << "删除此组" << "否" << builtIn + QStringList{"Work", "Reports", "Drafts"};
    QTest::newRow("group, yes") << "Reports" << "删除此组" << "是" << builtIn + QStringList{"Work", "Drafts"};
    QTest::newRow("category, no") << "Work" << "删除组类" << "否" << builtIn + QStringList{"Work", "Reports", "Drafts"};
    QTest::newRow("category, yes") << "Work" << "删除组类" << "是" << builtIn;
}

void TestGroupTree::deletionAsksFirst()
{
    QFETCH(QString, row);
    QFETCH(QString, action);
    QFETCH(QString, answer);
    QFETCH(QStringList, rowsAfter);

    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    const GroupTagTypeDataPtr reports = addRecord("Reports", 0, work->id);
    const GroupTagTypeDataPtr drafts = addRecord("Drafts", 0, work->id);
    GroupTagTypeTreeControl tree;
    tree.show();
    // Kept so that a "no" answer can be checked to leave the very same row objects.
    const QList<GroupTagTypeTreeNode*> before = rowsOf(tree);

    MessageSeen question;
    // Both handlers are installed before the right click, because the menu and then the box are
    // modal and block inside it.
    ModalAnswer menu("QMenu", [&](QWidget* widget) {
        chooseMenuAction(widget, action);
    });
    ModalAnswer box("QMessageBox", [&](QWidget* widget) {
        question = readMessage(widget);
        pressMessageButton(widget, answer);
    });
    rightClick(rowNamed(tree, row));
    QVERIFY(box.answered());
    QCOMPARE(question.title, QString("确认"));
    QCOMPARE(question.text, QString("确定要删除【%1】吗？").arg(row));
    QCOMPARE(question.defaultButton, QString("是"));
    QCOMPARE(question.buttons.size(), 2);
    QVERIFY(question.buttons.contains("是") && question.buttons.contains("否"));

    QStringList shown;
    for (GroupTagTypeTreeNode* node : rowsOf(tree))
        shown << node->name();
    QCOMPARE(shown, rowsAfter);
    if (answer == "否") {
        // Same pointers, not just same names: a refusal must not rebuild the tree.
        QCOMPARE(rowsOf(tree), before); // not rebuilt
        QVERIFY(stored(reports->id));
    } else {
        QVERIFY(!stored(row == "Work" ? work->id : reports->id));
        // Deleting the category also removes its groups from the store; deleting one group leaves
        // its sibling Drafts stored.
        QCOMPARE(bool(stored(drafts->id)), row != "Work");
    }
    // The released rows go at the next turn of the event loop.
    QPointer<GroupTagTypeTreeNode> old = before.last();
    QVERIFY(!old.isNull());
    QEventLoop loop;
    // A zero-delay single shot quits the local loop after one pass, which lets the deferred
    // deletions from the rebuild run.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(old.isNull(), answer == "是");
}

void TestGroupTree::plusButtonAddsCategory()
{
    GroupTagTypeTreeControl tree;
    tree.show();
    QString title;
    ModalAnswer dialog("AddTopGroupDlg", [&](QWidget* widget) {
        title = widget->windowTitle();
        widget->findChild<QLineEdit*>("lineEdit")->setText("Projects");
        widget->findChild<QPushButton*>("pushButton")->click();
    });
    // The add button belongs to the first row, the built-in category.
    rowsOf(tree).first()->addTopGroupButton()->click();
    QVERIFY(dialog.answered());
    QCOMPARE(title, QString("添加组类"));
    const QList<GroupTagTypeTreeNode*> rows = rowsOf(tree);
    // The new category is appended after the built-in rows, as a title row with no groups.
    QCOMPARE(rows.size(), 7);
    QCOMPARE(rows.last()->name(), QString("Projects"));
    QVERIFY(rows.last()->isTitle());
    // The service returns exactly one child for this query, named Projects: the record was stored,
    // not only shown.
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(0, 0)), QStringList{"Projects"});

    // A closed dialog stores nothing and keeps the rows.
    ModalAnswer closed("AddTopGroupDlg", [](QWidget* widget) {
        widget->findChild<QLineEdit*>("lineEdit")->setText("Other");
        // Here the other button closes the dialog; the text typed before it must not be stored.
        widget->findChild<QPushButton*>("pushButton_2")->click();
    });
    rowsOf(tree).first()->addTopGroupButton()->click();
    QVERIFY(closed.answered());
    // Identical row pointers show that no rebuild happened.
    QCOMPARE(rowsOf(tree), rows);
}

void TestGroupTree::menuEditsRecords()
{
    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    const GroupTagTypeDataPtr reports = addRecord("Reports", 0, work->id);
    GroupTagTypeTreeControl tree;
    tree.show();

    // "添加子组": a new group in this category.
    {
        // Each block scopes its ModalAnswer objects, so the handlers of one action do not answer
        // the dialogs of the next.
        ModalAnswer menu("QMenu", [](QWidget* widget) { chooseMenuAction(widget, "添加子组"); });
        QString title;
        ModalAnswer dialog("AddGroupDlgV2", [&](QWidget* widget) {
            title = widget->windowTitle();
            widget->findChild<QLineEdit*>("lineEdit")->setText("Ideas");
            widget->findChild<QPushButton*>("pushButton")->click();
        });
        rightClick(rowNamed(tree, "Work"));
        QCOMPARE(title, QString("添加组"));
        GroupTagTypeTreeNode* category = rowNamed(tree, "Work");
        // Work now holds two groups, with the new one appended last.
        QCOMPARE(category->groupNodes.size(), 2);
        QCOMPARE(category->groupNodes.last()->name(), QString("Ideas"));
    }
    // "更新此组": the field shows the name; the group stays in its category.
    {
        ModalAnswer menu("QMenu", [](QWidget* widget) { chooseMenuAction(widget, "更新此组"); });
        QString title;
        QString shown;
        ModalAnswer dialog("AddGroupDlgV2", [&](QWidget* widget) {
            title = widget->windowTitle();
            QLineEdit* edit = widget->findChild<QLineEdit*>("lineEdit");
            shown = edit->text();
            edit->setText("Monthly reports");
            widget->findChild<QPushButton*>("pushButton")->click();
        });
        rightClick(rowNamed(tree, "Reports"));
        QCOMPARE(title, QString("更新组"));
        // The edit dialog is filled with the group's current name before the handler changes it.
        QCOMPARE(shown, QString("Reports"));
        QVERIFY(rowNamed(tree, "Monthly reports"));
        // The update keeps the stored parent, so the group stays under Work.
        QCOMPARE(stored(reports->id)->parentId, work->id);
    }
    // "更新组类": renames the category.
    {
        ModalAnswer menu("QMenu", [](QWidget* widget) { chooseMenuAction(widget, "更新组类"); });
        QString title;
        ModalAnswer dialog("AddTopGroupDlg", [&](QWidget* widget) {
            title = widget->windowTitle();
            widget->findChild<QLineEdit*>("lineEdit")->setText("Office");
            widget->findChild<QPushButton*>("pushButton")->click();
        });
        rightClick(rowNamed(tree, "Work"));
        QCOMPARE(title, QString("更新组类"));
        QVERIFY(rowNamed(tree, "Office"));
        // The store holds the new name as a wide string, which is converted here for the
        // comparison.
        QCOMPARE(QString::fromStdWString(stored(work->id)->name), QString("Office"));
    }
}

void TestGroupTree::selectionSurvivesRebuild()
{
    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    const GroupTagTypeDataPtr reports = addRecord("Reports", 0, work->id);
    addRecord("Drafts", 0, work->id);
    GroupTagTypeTreeControl tree;
    tree.show();
    QSignalSpy spy(&tree, &GroupTagTypeTreeControl::sigSelectedFileGroup);

    QTest::mouseClick(rowNamed(tree, "最近7天修改"), Qt::LeftButton);
    tree.loadTree();
    // A rebuild restores the active mark on the same built-in row and emits no new selection
    // signal.
    QCOMPARE(activeRows(tree), QStringList{"最近7天修改"});
    QCOMPARE(spy.count(), 1);

    QTest::mouseClick(rowNamed(tree, "Reports"), Qt::LeftButton);
    addRecord("Home", 0);
    tree.loadTree();
    QCOMPARE(activeRows(tree), QStringList{"Reports"});
    // After a rebuild that adds a category, the stored group is found again by its id and stays
    // selected.
    QCOMPARE(tree.selectedGroupId(), reports->id);
    QCOMPARE(spy.count(), 2);

    // Deleting the selected group clears the group filter in one signal.
    ModalAnswer menu("QMenu", [](QWidget* widget) { chooseMenuAction(widget, "删除此组"); });
    ModalAnswer box("QMessageBox", [](QWidget* widget) { pressMessageButton(widget, "是"); });
    rightClick(rowNamed(tree, "Reports"));
    QCOMPARE(spy.count(), 3);
    // Both arguments are -1 in the single emission that follows deleting the selected group.
    QCOMPARE(spy.at(2).at(0).toInt(), -1);
    QCOMPARE(spy.at(2).at(1).toInt(), -1);
    QVERIFY(activeRows(tree).isEmpty());
    tree.loadTree();
    // Once the selection is cleared, a later rebuild emits nothing further.
    QCOMPARE(spy.count(), 3);
}

void TestGroupTree::rowPaint()
{
    const GroupTagTypeDataPtr work = addRecord("Work", 0);
    addRecord("Reports", 0, work->id);
    GroupTagTypeTreeControl tree;
    tree.show();
    int left = 0;
    GroupTagTypeTreeNode* category = rowNamed(tree, "Work");
    // Each row kind paints in its own exact color, with its leftmost pixel between x 5 and 8, and
    // never in the other kind's color.
    QVERIFY(pixelsOf(category, QColor("#a3a3a3"), &left) > 0);
    QVERIFY(left >= 5 && left < 9);
    QCOMPARE(pixelsOf(category, QColor("#3c3c3c")), 0);
    GroupTagTypeTreeNode* group = rowNamed(tree, "Reports");
    QVERIFY(pixelsOf(group, QColor("#3c3c3c"), &left) > 0);
    QVERIFY(left >= 5 && left < 9);
    QCOMPARE(pixelsOf(group, QColor("#a3a3a3")), 0);

    // The payload of group 42: the two digits, nothing else.
    QCOMPARE(RecordDrag::idPayload(42), QByteArray("42"));
}

void TestGroupTree::leftBarAndGroupMenuByMetaType()
{
    // The types must be registered before fromName can find them; otherwise the QMetaType is
    // invalid.
    registerTreeMetaTypes();
    const QMetaType barType = QMetaType::fromName("LeftBarWnd");
    QVERIFY(barType.isValid());
    // create() default-constructs the widget, and the unique_ptr owns it as a parentless window.
    std::unique_ptr<QWidget> bar(static_cast<QWidget*>(barType.create()));
    QVERIFY(bar);
    QCOMPARE(bar->size(), QSize(273, 623));
    QCOMPARE(bar->windowTitle(), QString("LeftBarWnd"));
    const QList<QWidget*> children = bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // The only direct child is the group tree, with its object name and an expanding vertical
    // policy.
    QCOMPARE(children.size(), 1);
    GroupTagTypeTreeControl* tree = qobject_cast<GroupTagTypeTreeControl*>(children.first());
    QVERIFY(tree);
    QCOMPARE(tree->objectName(), QString("groupTagTypeContainer"));
    QCOMPARE(tree->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    // Since init cleared the store, the bar's tree holds only the six built-in rows.
    QCOMPARE(rowsOf(*tree).size(), 6);

    const QMetaType menuType = QMetaType::fromName("GroupMenu");
    QVERIFY(menuType.isValid());
    std::unique_ptr<QMenu> menu(static_cast<QMenu*>(menuType.create()));
    QVERIFY(qobject_cast<GroupMenu*>(menu.get()));
    QCOMPARE(menu->windowTitle(), QString("GroupMenu"));
    QCOMPARE(menu->objectName(), QString("GroupMenu"));
    // A freshly created GroupMenu has no actions; its actions come from whatever fills it later.
    QVERIFY(menu->actions().isEmpty());
}

QTEST_MAIN(TestGroupTree)
#include "test_group_tree.moc"

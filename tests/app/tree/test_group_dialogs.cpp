// The group and group-category dialogs against the real record services on a
// temporary database file: titles, name checks, what is stored, failures.

#include "ClassificationTestKit.h"

#include "tree/AddGroupDlgV2.h"
#include "tree/AddTopGroupDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ClassificationTest;

namespace {

// Types `name` into the dialog's "lineEdit" and presses its "pushButton" through pressConfirm,
// which reads and closes any message box that shows. The Outcome says whether the dialog ended
// accepted and hidden, and carries the one-button "系统提示" text, or "bad box: " and the title for
// any other box.
Outcome confirm(QDialog& dialog, const QString& name)
{
    return pressConfirm(dialog, "pushButton", [&]() { dialog.findChild<QLineEdit*>("lineEdit")->setText(name); });
}

} // namespace

// Every test function shares one database file, opened once in initTestCase. init rebuilds the
// fixture before each test function and before each of its data rows, so no row sees records that
// an earlier row stored, renamed or refused.
class TestGroupDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void form_data();
    void form();
    void confirmCategory_data();
    void confirmCategory();
    void confirmGroup_data();
    void confirmGroup();
    void blankNamesAsTyped_data();
    void blankNamesAsTyped();
    void newRecordsKeepDefaults();
    void closeStoresNothing();
    void failedWriteKeepsDialogOpen();

private:
    // Holds the database file for the whole run, so it must outlive every test; the file goes when
    // the object is destroyed with the test object.
    QTemporaryDir dir;
    // Fixture records from init, refreshed before each test; their ids are read after add has run,
    // and the tests use those ids to open dialogs and compare parents.
    GroupTagTypeDataPtr work;
    GroupTagTypeDataPtr home;
    GroupTagTypeDataPtr reports;
    GroupTagTypeDataPtr drafts;
};

void TestGroupDialogs::initTestCase()
{
    QVERIFY(dir.isValid());
    // Every later service call of these tests goes to this database.
    QVERIFY(openDatabase(dir.filePath("dialogs.db")));
}

void TestGroupDialogs::init()
{
    // Removes the top-level records of types 0, 1 and 2 before the fixture is added again.
    clearRecords();
    // Work { Reports, Drafts }, Home { Reports }
    work = addRecord("Work", 0);
    home = addRecord("Home", 0);
    reports = addRecord("Reports", 0, work->id);
    drafts = addRecord("Drafts", 0, work->id);
    // A second "Reports" under Home, so the tests can check that a name taken in another category
    // is no clash.
    addRecord("Reports", 0, home->id);
}

void TestGroupDialogs::form_data()
{
    QTest::addColumn<bool>("category");
    QTest::addColumn<QString>("record"); // "", "gone" or a name of the fixture
    // Used only when `record` is empty; the negative ids check that such an id gives the same "添加"
    // title and empty field as 0.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("field");

    QTest::newRow("new category") << true << "" << 0 << "添加组类" << "";
    QTest::newRow("new category, negative id") << true << "" << -5 << "添加组类" << "";
    QTest::newRow("category rename") << true << "Work" << 0 << "更新组类" << "Work";
    QTest::newRow("category gone") << true << "gone" << 0 << "更新组类" << "";
    QTest::newRow("new group") << false << "" << 0 << "添加组" << "";
    QTest::newRow("new group, negative id") << false << "" << -1 << "添加组" << "";
    QTest::newRow("group rename") << false << "Drafts" << 0 << "更新组" << "Drafts";
    QTest::newRow("group gone") << false << "gone" << 0 << "更新组" << "";
}

void TestGroupDialogs::form()
{
    QFETCH(bool, category);
    QFETCH(QString, record);
    QFETCH(int, id);
    QFETCH(QString, title);
    QFETCH(QString, field);

    // Maps a fixture name to its current id. "gone" uses an id 1000 above Drafts', which the rows
    // expect to match no record: the dialog still takes the update title but shows an empty field.
    if (record == "Work")
        id = work->id;
    else if (record == "Drafts")
        id = drafts->id;
    else if (record == "gone")
        id = drafts->id + 1000;
    // The cast gives both arms of the conditional the type QDialog*. A group dialog is given Work
    // as its parent.
    std::unique_ptr<QDialog> dialog(category ? static_cast<QDialog*>(new AddTopGroupDlg(id))
                                             : new AddGroupDlgV2(id, work->id));
    QCOMPARE(dialog->windowTitle(), title);
    QCOMPARE(dialog->objectName(), QString(category ? "AddTopGroupDlg" : "AddGroupDlgV2"));
    // The group dialog is 22 pixels taller than the category dialog: 124 against 102.
    QCOMPARE(dialog->size(), category ? QSize(250, 102) : QSize(250, 124));
    // Both dialogs keep the system frame, unlike frameless windows.
    QVERIFY(!dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(dialog->findChild<QLineEdit*>("lineEdit")->text(), field);
    QCOMPARE(dialog->findChild<QPushButton*>("pushButton")->text(), QString("保存"));
    QCOMPARE(dialog->findChild<QPushButton*>("pushButton_2")->text(), QString("关闭"));
    QCOMPARE(dialog->findChild<QLabel*>("label")->text(), QString("名称"));
}

void TestGroupDialogs::confirmCategory_data()
{
    QTest::addColumn<QString>("edited"); // "" for a new category
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("categoriesAfter");

    // Expected lists follow the order of getChildren, with a new record last.
    const QStringList fixture{"Work", "Home"};
    QTest::newRow("new") << "" << "Music" << "" << fixture + QStringList{"Music"};
    QTest::newRow("new, empty") << "" << "" << "名称不能为空！" << fixture;
    // Names are stored as typed: blanks are part of them, and a name of
    // blanks only is not empty.
    QTest::newRow("new, blanks") << "" << "  " << "" << fixture + QStringList{"  "};
    QTest::newRow("new, stored with its blanks") << "" << " Music " << "" << fixture + QStringList{" Music "};
    QTest::newRow("rename, blanks") << "Work" << " " << "" << QStringList{" ", "Home"};
    QTest::newRow("new, taken") << "" << "Work" << "名称【Work】已经存在！" << fixture;
    // A group's name is free for a category: only categories are compared.
    QTest::newRow("new, a group's name") << "" << "Reports" << "" << fixture + QStringList{"Reports"};
    QTest::newRow("rename") << "Work" << "Office" << "" << QStringList{"Office", "Home"};
    QTest::newRow("rename to own name") << "Work" << "Work" << "" << fixture;
    QTest::newRow("rename to other's name") << "Work" << "Home" << "名称【Home】已经存在！" << fixture;
    QTest::newRow("rename, empty") << "Work" << "" << "名称不能为空！" << fixture;
    // Expects the refusal when the record is removed between opening and saving.
    QTest::newRow("rename, gone") << "gone" << "Office" << "记录已不存在，无法保存！" << fixture;
}

void TestGroupDialogs::confirmCategory()
{
    QFETCH(QString, edited);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QStringList, categoriesAfter);

    // The "gone" row is handled apart: the record must exist while the dialog is built, which the
    // field text "Gone" shows, and it is removed before confirming, so the dialog's own name check
    // must find it missing.
    int id = 0;
    if (edited == "Work") {
        id = work->id;
    } else if (edited == "gone") {
        const GroupTagTypeDataPtr gone = addRecord("Gone", 0);
        id = gone->id;
        AddTopGroupDlg dialog(id);
        QCOMPARE(dialog.findChild<QLineEdit*>("lineEdit")->text(), QString("Gone"));
        // Removed while the dialog is open.
        GroupTagTypeService::getSingleton().remove(id);
        const Outcome outcome = confirm(dialog, name);
        QCOMPARE(outcome.message, message);
        QVERIFY(!outcome.accepted);
        QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(0, 0)), categoriesAfter);
        return;
    }
    AddTopGroupDlg dialog(id);
    const Outcome outcome = confirm(dialog, name);
    QCOMPARE(outcome.message, message);
    // A row is accepted exactly when it expects no message.
    QCOMPARE(outcome.accepted, message.isEmpty());
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(0, 0)), categoriesAfter);
    // A refused name stays in the field for the user to change.
    QCOMPARE(dialog.findChild<QLineEdit*>("lineEdit")->text(), name);
}

void TestGroupDialogs::confirmGroup_data()
{
    QTest::addColumn<QString>("edited"); // "" for a new group in `category`
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("workGroupsAfter");

    const QStringList fixture{"Reports", "Drafts"};
    QTest::newRow("new") << "" << "Work" << "Ideas" << "" << fixture + QStringList{"Ideas"};
    QTest::newRow("new, empty") << "" << "Work" << "" << "名称不能为空！" << fixture;
    QTest::newRow("new, blanks") << "" << "Work" << " " << "" << fixture + QStringList{" "};
    QTest::newRow("new, sibling's name with a blank") << "" << "Work" << "Drafts " << ""
                                                       << fixture + QStringList{"Drafts "};
    QTest::newRow("new, sibling's name") << "" << "Work" << "Drafts" << "名称【Drafts】已经存在！" << fixture;
    // Accepted, since Home has no "Drafts", but it goes under Home, so Work's groups stay as in
    // the fixture.
    QTest::newRow("new, name of another category's group") << "" << "Home" << "Drafts" << "" << fixture;
    QTest::newRow("new, a category's name") << "" << "Work" << "Home" << "" << fixture + QStringList{"Home"};
    QTest::newRow("rename") << "Reports" << "" << "Monthly" << "" << QStringList{"Monthly", "Drafts"};
    QTest::newRow("rename to own name") << "Reports" << "" << "Reports" << "" << fixture;
    QTest::newRow("rename to sibling's name") << "Reports" << "" << "Drafts" << "名称【Drafts】已经存在！" << fixture;
    QTest::newRow("rename to a category's name") << "Drafts" << "" << "Home" << "" << QStringList{"Reports", "Home"};
    QTest::newRow("rename, empty") << "Drafts" << "" << "" << "名称不能为空！" << fixture;
    QTest::newRow("rename, gone") << "gone" << "" << "Ideas" << "记录已不存在，无法保存！" << fixture;
}

void TestGroupDialogs::confirmGroup()
{
    QFETCH(QString, edited);
    QFETCH(QString, category);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QStringList, workGroupsAfter);

    int id = 0;
    // Only new-group rows name a category. Renames get 0 here, and "gone" is created under Work
    // directly.
    int parentId = category == "Work" ? work->id : category == "Home" ? home->id : 0;
    if (edited == "Reports")
        id = reports->id;
    else if (edited == "Drafts")
        id = drafts->id;
    else if (edited == "gone")
        id = addRecord("Gone", 0, work->id)->id;
    // A rename is opened with parent 0, as the group row does not know it.
    AddGroupDlgV2 dialog(id, parentId);
    // Removed only after the dialog is built, so it opened on a record that was there.
    if (edited == "gone")
        GroupTagTypeService::getSingleton().remove(id);
    const Outcome outcome = confirm(dialog, name);
    QCOMPARE(outcome.message, message);
    QCOMPARE(outcome.accepted, message.isEmpty());
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(work->id, 0)), workGroupsAfter);
    // A rename opened with parent 0 must leave the stored parent as Work: the write does not take
    // the dialog's parent. "gone" is skipped because its record no longer exists.
    if (id > 0 && edited != "gone")
        QCOMPARE(stored(id)->parentId, work->id);
}

void TestGroupDialogs::blankNamesAsTyped_data()
{
    QTest::addColumn<bool>("category");
    QTest::newRow("category") << true;
    QTest::newRow("group") << false;
}

void TestGroupDialogs::blankNamesAsTyped()
{
    QFETCH(bool, category);
    const int parent = category ? 0 : work->id;
    const auto makeDialog = [&](int id) -> std::unique_ptr<QDialog> {
        if (category)
            return std::make_unique<AddTopGroupDlg>(id);
        // New records are opened under Work, renames with parent 0. Only new records are made
        // here.
        return std::make_unique<AddGroupDlgV2>(id, id > 0 ? 0 : work->id);
    };
    const QString blanks("   ");

    // A name of blanks goes through the name check and is stored as typed.
    std::unique_ptr<QDialog> first = makeDialog(0);
    QVERIFY(confirm(*first, blanks).accepted);
    // The newest record is taken to be last in getChildren's order.
    const std::vector<GroupTagTypeDataPtr> stored = GroupTagTypeService::getSingleton().getChildren(parent, 0);
    QCOMPARE(QString::fromStdWString(stored.back()->name), blanks);

    // The same blanks again are an existing name; other blanks are not.
    std::unique_ptr<QDialog> again = makeDialog(0);
    const Outcome refused = confirm(*again, blanks);
    QVERIFY(!refused.accepted);
    QCOMPARE(refused.message, QString("名称【   】已经存在！"));
    std::unique_ptr<QDialog> other = makeDialog(0);
    // Two blanks differ from three, so this name is not taken and is stored as a fourth record
    // beside the two fixture names.
    QVERIFY(confirm(*other, "  ").accepted);
    const QStringList base = category ? QStringList{"Work", "Home"} : QStringList{"Reports", "Drafts"};
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(parent, 0)), (base + QStringList{blanks, "  "}));
}

void TestGroupDialogs::newRecordsKeepDefaults()
{
    // New records in both dialogs, then their stored fields are checked against the defaults.
    AddGroupDlgV2 groupDialog(0, home->id);
    QVERIFY(confirm(groupDialog, "Holidays").accepted);
    AddTopGroupDlg categoryDialog(0);
    QVERIFY(confirm(categoryDialog, "Music").accepted);

    const std::vector<GroupTagTypeDataPtr> homeGroups = GroupTagTypeService::getSingleton().getChildren(home->id, 0);
    const std::vector<GroupTagTypeDataPtr> categories = GroupTagTypeService::getSingleton().getChildren(0, 0);
    for (const GroupTagTypeDataPtr& record : {homeGroups.back(), categories.back()}) {
        QCOMPARE(record->type, 0);
        // A new record has type 0, days -1, the default colours, rules "{}" and no extension name.
        QCOMPARE(record->days, -1);
        QCOMPARE(QString::fromStdWString(record->foreColor), QString("#222"));
        QCOMPARE(QString::fromStdWString(record->backColor), QString("#e1e1e1"));
        QCOMPARE(QString::fromStdWString(record->ruleText), QString("{}"));
        QVERIFY(record->extName.empty());
    }
    QCOMPARE(QString::fromStdWString(homeGroups.back()->name), QString("Holidays"));
    QCOMPARE(homeGroups.back()->parentId, home->id);
    QCOMPARE(QString::fromStdWString(categories.back()->name), QString("Music"));
    QCOMPARE(categories.back()->parentId, 0);

    // A rename writes the name only.
    GroupTagTypeDataPtr ruled = stored(drafts->id);
    // Non-default rules and days, so the rename can show that it leaves them as they were.
    ruled->ruleText = LR"({"addFileStyle":1})";
    ruled->days = 5;
    QVERIFY(GroupTagTypeService::getSingleton().update(ruled));
    // Opened with parent 0, as a group row opens a rename.
    AddGroupDlgV2 rename(drafts->id, 0);
    QVERIFY(confirm(rename, "Sketches").accepted);
    const GroupTagTypeDataPtr after = stored(drafts->id);
    QCOMPARE(QString::fromStdWString(after->name), QString("Sketches"));
    QCOMPARE(QString::fromStdWString(after->ruleText), QString(R"({"addFileStyle":1})"));
    QCOMPARE(after->days, 5);
    QCOMPARE(after->parentId, work->id);
}

void TestGroupDialogs::closeStoresNothing()
{
    for (bool category : {true, false}) {
        std::unique_ptr<QDialog> dialog(category ? static_cast<QDialog*>(new AddTopGroupDlg(0))
                                                 : new AddGroupDlgV2(0, work->id));
        ModalAnswer answer(category ? "AddTopGroupDlg" : "AddGroupDlgV2", [](QWidget* widget) {
            widget->findChild<QLineEdit*>("lineEdit")->setText("Unsaved");
            widget->findChild<QPushButton*>("pushButton_2")->click();
        });
        // exec runs its own event loop. ModalAnswer's 5 ms timer fires inside it, types "Unsaved"
        // and clicks "pushButton_2", which must end the loop with Rejected.
        QCOMPARE(dialog->exec(), int(QDialog::Rejected));
        QVERIFY(answer.answered());
    }
    // Escape rejects too.
    AddTopGroupDlg dialog(0);
    ModalAnswer escape("AddTopGroupDlg", [](QWidget* widget) {
        widget->findChild<QLineEdit*>("lineEdit")->setText("Unsaved");
        QTest::keyClick(widget, Qt::Key_Escape);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    // Neither the closed nor the escaped dialog stored its "Unsaved" name.
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(0, 0)), (QStringList{"Work", "Home"}));
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(work->id, 0)),
             (QStringList{"Reports", "Drafts"}));
}

void TestGroupDialogs::failedWriteKeepsDialogOpen()
{
    // From here, inserts and updates in group_tag_type of a row named "refused" abort in the
    // database, so the dialogs see a failing write.
    QVERIFY(refuseWritesNamedRefused(true));
    AddTopGroupDlg newCategory(0);
    Outcome outcome = confirm(newCategory, "refused");
    QCOMPARE(outcome.message, QString("保存失败！"));
    QVERIFY(!outcome.accepted);

    // The same failure on an update: a rename of Reports with parent 0.
    AddGroupDlgV2 rename(reports->id, 0);
    outcome = confirm(rename, "refused");
    QCOMPARE(outcome.message, QString("保存失败！"));
    QVERIFY(!outcome.accepted);
    // Dropping the triggers lets the same open dialog be confirmed again.
    QVERIFY(refuseWritesNamedRefused(false));

    // The same dialog stores once the database takes the write.
    outcome = confirm(rename, "refused");
    // The earlier failure left the dialog open with "refused" still in its field, so pressing
    // again stores it.
    QVERIFY(outcome.accepted);
    QCOMPARE(QString::fromStdWString(stored(reports->id)->name), QString("refused"));
}

QTEST_MAIN(TestGroupDialogs)
#include "test_group_dialogs.moc"

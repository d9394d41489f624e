// The group and tag cells of a file card: drops from the tree and the tag
// palette, the checks on the dropped payload, and the "删除" menus.

#include "WorkAreaTestKit.h"

#include "browser/DropPayload.h"
#include "browser/FileGroupCellWidget.h"
#include "browser/FileGroupRelationItem.h"
#include "browser/FileTagCellWidget.h"
#include "palettes/FileTagWidgetContainer.h"
#include "palettes/FileTagWidgetNodeItem.h"
#include "widgets/FlowLayout.h"

#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QtTest>

using namespace ClassificationTest;

namespace {

// Exercises the group and tag cells of a file card against the record services that WorkAreaWorld
// opens. Each test starts from records rebuilt in init, wraps a record id as text in a QMimeData
// under one of the two formats, and feeds it to DropPayload's checks, to a cell's drag and drop
// events, or to dropRecord directly, with a FileTagWidgetContainer as the in-program drag source.
// The helpers read back what a cell shows through its visible child items. settle runs queued work
// and deferred deletes, so removed items are gone before the checks. The menu tests answer the
// popup through ModalAnswer and then compare the cell with the relations stored in the database.
const char GroupFormat[] = "application/x-file-group";
const char TagFormat[] = "application/x-file-tag";

// Returns an owned payload that holds exactly one format. Callers pass .get() to the code under
// test, so a payload(...).get() temporary lives only to the end of that full expression.
std::unique_ptr<QMimeData> payload(const char* format, const QByteArray& bytes)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(format), bytes);
    return data;
}

// Plain decimal text, the only id form the accepted rows of payloadChecks use: 42 becomes "42".
QByteArray idText(int id)
{
    return QByteArray::number(id);
}

// Hidden items are skipped, so labels a cell keeps but hides do not count. Texts come in
// findChildren order, which the list comparisons below rely on.
QStringList labelsOf(const FileGroupCellWidget& cell)
{
    QStringList texts;
    for (FileGroupRelationItem* item : cell.findChildren<FileGroupRelationItem*>()) {
        if (!item->isHidden())
            texts << item->text();
    }
    return texts;
}

// Same filter as labelsOf, but returns the buttons themselves so tests can check mode and file id,
// or watch one through a QPointer.
QList<FileTagWidgetNodeItem*> tagButtons(const FileTagCellWidget& cell)
{
    QList<FileTagWidgetNodeItem*> buttons;
    for (FileTagWidgetNodeItem* item : cell.findChildren<FileTagWidgetNodeItem*>()) {
        if (!item->isHidden())
            buttons << item;
    }
    return buttons;
}

// processEvents outside a running event loop leaves DeferredDelete events queued. The explicit
// pass destroys objects released with deleteLater, so QPointer checks and child scans see the
// removals.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// The ids differ from test to test because init recreates every record. Tests must therefore read
// ids from the members, never from literals.
class TestFileCells : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void payloadChecks_data();
    void payloadChecks();
    void foreignDragsRefused();
    void groupDrop();
    void tagDrop();
    void groupLabelMenu_data();
    void groupLabelMenu();
    void tagButtonMenu();
    void tagsWrap();

private:
    // Owns the test database and files. It is opened once in initTestCase and reset before each
    // test.
    WorkAreaWorld world;
    FileDataPtr file;
    GroupTagTypeDataPtr category;
    GroupTagTypeDataPtr group;
    GroupTagTypeDataPtr otherGroup;
    GroupTagTypeDataPtr tag;
    GroupTagTypeDataPtr fileType;
    // A widget of this program as the source of drags.
    std::unique_ptr<FileTagWidgetContainer> source;
};

void TestFileCells::initTestCase()
{
    // If this fails, QtTest skips every test that follows.
    QVERIFY(world.open());
}

void TestFileCells::init()
{
    world.reset();
    file = world.addFile(QStringLiteral("cell.txt"));
    // The category has parent 0 and both groups hang under it. payloadChecks expects a category id
    // to be refused as a group.
    category = addRecord(QStringLiteral("项目"), 0);
    group = addRecord(QStringLiteral("设计"), 0, category->id);
    otherGroup = addRecord(QStringLiteral("评审"), 0, category->id);
    tag = addRecord(QStringLiteral("紧急"), 1, 0, QString(), "#ffffff", "#e5484d");
    fileType = addRecord(QStringLiteral("文本"), 2, 0, QStringLiteral("txt"));
    // Recreated for each test. Passing it to DropPayload marks a payload as coming from this
    // program; passing nullptr instead must refuse everything.
    source = std::make_unique<FileTagWidgetContainer>(nullptr);
}

// The bytes are templates. The words category, group, tag, type and deleted are swapped for real
// ids in payloadChecks, so rows can name records whose ids exist only at run time. The remaining
// rows test the text form of the id itself.
void TestFileCells::payloadChecks_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("group") << GroupFormat << "group" << 0 << true;
    QTest::newRow("tag") << TagFormat << "tag" << 1 << true;
    QTest::newRow("category as group") << GroupFormat << "category" << 0 << false;
    QTest::newRow("tag as group") << GroupFormat << "tag" << 0 << false;
    QTest::newRow("group as tag") << TagFormat << "group" << 1 << false;
    QTest::newRow("file type as tag") << TagFormat << "type" << 1 << false;
    QTest::newRow("deleted record") << TagFormat << "deleted" << 1 << false;
    QTest::newRow("zero") << TagFormat << "0" << 1 << false;
    QTest::newRow("negative") << TagFormat << "-1" << 1 << false;
    QTest::newRow("plus sign") << TagFormat << "+tag" << 1 << false;
    QTest::newRow("leading blank") << TagFormat << " tag" << 1 << false;
    QTest::newRow("trailing text") << TagFormat << "tag;DROP" << 1 << false;
    QTest::newRow("empty") << TagFormat << "" << 1 << false;
    // Eleven digits exceed a 32-bit int, so the expected result is a refusal rather than a wrapped
    // id.
    QTest::newRow("too long") << TagFormat << "99999999999" << 1 << false;
    // The payload sits under the group format while type 1 asks for the tag format, so the formats
    // do not match.
    QTest::newRow("wrong format") << GroupFormat << "tag" << 1 << false;
}

void TestFileCells::payloadChecks()
{
    QFETCH(QString, format);
    QFETCH(QString, bytes);
    QFETCH(int, type);
    QFETCH(bool, accepted);

    // A tag created and removed at once gives an id that parses but names no record, for the
    // deleted row.
    const GroupTagTypeDataPtr deleted = addRecord(QStringLiteral("旧"), 1);
    GroupTagTypeService::getSingleton().remove(deleted->id);
    // Worked example: with tag id 7, the row "tag;DROP" becomes "7;DROP" and must still be
    // refused.
    QString text = bytes;
    text.replace(QStringLiteral("category"), QString::number(category->id));
    text.replace(QStringLiteral("group"), QString::number(group->id));
    text.replace(QStringLiteral("tag"), QString::number(tag->id));
    text.replace(QStringLiteral("type"), QString::number(fileType->id));
    text.replace(QStringLiteral("deleted"), QString::number(deleted->id));

    // The wanted format follows the type column, and the payload's own format follows the format
    // column. Only the wrong format row makes them differ.
    const char* wanted = type == 0 ? GroupFormat : TagFormat;
    const auto data = payload(format == QLatin1String(GroupFormat) ? GroupFormat : TagFormat, text.toLocal8Bit());
    const int id = DropPayload::recordId(data.get(), wanted, source.get(), type);
    // Only the sign is compared for every row, because a refusal is checked as id not above zero.
    // An accepted row must also return exactly the substituted id.
    QCOMPARE(id > 0, accepted);
    if (accepted)
        QCOMPARE(id, text.toInt());
    // Without a source of this program nothing is accepted.
    QCOMPARE(DropPayload::recordId(data.get(), wanted, nullptr, type), 0);
}

void TestFileCells::foreignDragsRefused()
{
    FileGroupCellWidget groups(nullptr);
    groups.setFileDataId(file->id);
    FileTagCellWidget tags(nullptr);
    tags.setFileDataId(file->id);
    // Both cells must take drops at all, or the refusals below would prove nothing about the
    // source check.
    QVERIFY(groups.acceptDrops());
    QVERIFY(tags.acceptDrops());

    // Drags from other programs carry no source: refused at every step.
    const auto groupData = payload(GroupFormat, idText(group->id));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, groupData.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&groups, &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, groupData.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&groups, &drop);
    QVERIFY(!drop.isAccepted());
    const auto tagData = payload(TagFormat, idText(tag->id));
    QDropEvent tagDrop(QPointF(5, 5), Qt::CopyAction, tagData.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&tags, &tagDrop);
    QVERIFY(!tagDrop.isAccepted());
    // Flushes queued work, so a late write would show up in the relation queries below.
    settle();
    QVERIFY(GroupTagTypeService::getSingleton().loadGroupByFileDataId(file->id).empty());
    QVERIFY(GroupTagTypeService::getSingleton().loadTagByFileDataId(file->id).empty());

    // A tag over the group cell (and a group over the tag cell) has the wrong format.
    QVERIFY(!DropPayload::offered(tagData.get(), GroupFormat, source.get()));
    QVERIFY(!DropPayload::offered(groupData.get(), TagFormat, source.get()));
    // The positive case shows that the refusals above come from the format and not from the
    // source.
    QVERIFY(DropPayload::offered(groupData.get(), GroupFormat, source.get()));
}

void TestFileCells::groupDrop()
{
    FileGroupCellWidget cell(nullptr);
    cell.setFileDataId(file->id);
    QCOMPARE(labelsOf(cell), QStringList());

    // The label is read right after the first drop without settle, so the cell must update within
    // dropRecord itself.
    QVERIFY(cell.dropRecord(payload(GroupFormat, idText(group->id)).get(), source.get()));
    QCOMPARE(labelsOf(cell), QStringList{"设计"});
    QVERIFY(cell.dropRecord(payload(GroupFormat, idText(otherGroup->id)).get(), source.get()));
    // The labels are read only after deferred deletes have run, so items released along the way
    // are not counted.
    settle();
    QCOMPARE(labelsOf(cell), (QStringList{"设计", "评审"}));
    // The same group again: the cell shows what the database holds.
    QVERIFY(cell.dropRecord(payload(GroupFormat, idText(group->id)).get(), source.get()));
    settle();
    // Whatever the repeated drop stored, 评审 accounts for one relation, so the cell must show one
    // 设计 label fewer than there are relations: one label for two rows, two labels for three.
    QCOMPARE(labelsOf(cell).count(QStringLiteral("设计")),
             int(GroupTagTypeService::getSingleton().loadGroupByFileDataId(file->id).size()) - 1);
    // A category is no group of files.
    QVERIFY(!cell.dropRecord(payload(GroupFormat, idText(category->id)).get(), source.get()));

    // A second cell of the same file learns of it only when rebuilt.
    FileGroupCellWidget other(nullptr);
    other.setFileDataId(file->id);
    // The fresh cell is built from the database alone, so the counts agree only if the drops were
    // written there.
    QCOMPARE(labelsOf(other).size(), labelsOf(cell).size());
}

void TestFileCells::tagDrop()
{
    FileTagCellWidget cell(nullptr);
    cell.setFileDataId(file->id);
    QVERIFY(cell.dropRecord(payload(TagFormat, idText(tag->id)).get(), source.get()));
    QList<FileTagWidgetNodeItem*> buttons = tagButtons(cell);
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QStringLiteral("紧急"));
    // The button must be in file-cell mode and carry this file's id, not just show the tag's name.
    QCOMPARE(buttons.first()->itemMode(), int(FileTagWidgetNodeItem::FileCellMode));
    QCOMPARE(buttons.first()->fileDataId, file->id);
    QVERIFY(FileDataService::getSingleton().tagExists(file->id, tag->id));

    // The tag again: nothing changes and the cell is not rebuilt.
    QPointer<FileTagWidgetNodeItem> kept = buttons.first();
    QVERIFY(!cell.dropRecord(payload(TagFormat, idText(tag->id)).get(), source.get()));
    settle();
    // A QPointer becomes null when its object is deleted. A rebuilt cell would fail here even with
    // the same number of buttons.
    QVERIFY(kept);
    QCOMPARE(tagButtons(cell).size(), 1);
}

// choice is the action text the menu handler picks. The escape row gives none and expects both
// relations kept.
void TestFileCells::groupLabelMenu_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("removed");
    QTest::newRow("right, 删除") << int(Qt::RightButton) << "删除" << true;
    // A left click must open the same menu as a right click.
    QTest::newRow("left, 删除") << int(Qt::LeftButton) << "删除" << true;
    QTest::newRow("escape") << int(Qt::RightButton) << "" << false;
}

void TestFileCells::groupLabelMenu()
{
    QFETCH(int, button);
    QFETCH(QString, choice);
    QFETCH(bool, removed);

    // The relations are written straight to the service before the cell exists, so the cell builds
    // its labels from the database.
    FileDataService::getSingleton().addGroupRelation(file->id, group->id);
    FileDataService::getSingleton().addGroupRelation(file->id, otherGroup->id);
    FileGroupCellWidget cell(nullptr);
    // A size and a show give the cell a real layout, which the geometry check after a removal
    // needs.
    cell.resize(300, 80);
    cell.setFileDataId(file->id);
    cell.show();
    QCOMPARE(labelsOf(cell), (QStringList{"设计", "评审"}));
    FileGroupRelationItem* first = cell.findChildren<FileGroupRelationItem*>().first();
    QCOMPARE(first->text(), QStringLiteral("设计"));
    QPointer<FileGroupRelationItem> label = first;

    QStringList actions;
    // The handler runs on the QMenu the click opens, picks the action named by choice, and records
    // the offered texts into actions. Exactly one action, 删除, must be offered.
    ModalAnswer menu("QMenu", [&](QWidget* widget) { chooseMenuAction(widget, choice, &actions); });
    sendMouse(first, QEvent::MouseButtonPress, QPoint(3, 3), Qt::MouseButton(button), Qt::MouseButton(button));
    sendMouse(first, QEvent::MouseButtonRelease, QPoint(3, 3), Qt::MouseButton(button), Qt::NoButton);
    QVERIFY(menu.answered());
    QCOMPARE(actions, QStringList{"删除"});
    settle();
    if (removed) {
        QVERIFY(!label);
        QCOMPARE(labelsOf(cell), QStringList{"评审"});
        // The remaining label closes up to the start of the row.
        FileGroupRelationItem* rest = cell.findChildren<FileGroupRelationItem*>().first();
        // Applies the pending layout now, so the geometry reflects the removal without waiting for
        // events.
        cell.layout()->activate();
        // After 设计 goes, 评审 must take the top-left of the first slot, which is where the row's
        // first label sits, rather than leave a gap.
        QCOMPARE(rest->geometry().topLeft(), QPoint(4, 4));
    } else {
        QVERIFY(label);
        QCOMPARE(labelsOf(cell), (QStringList{"设计", "评审"}));
    }
    // The database has the final word: one relation is left after a removal, and both are kept
    // after escape.
    QCOMPARE(int(GroupTagTypeService::getSingleton().loadGroupByFileDataId(file->id).size()), removed ? 1 : 2);
}

void TestFileCells::tagButtonMenu()
{
    FileDataService::getSingleton().addTagRelation(file->id, tag->id);
    FileTagCellWidget cell(nullptr);
    cell.setFileDataId(file->id);
    // The cell is built from the relation written just above, so exactly one button is expected.
    FileTagWidgetNodeItem* button = tagButtons(cell).first();
    QStringList actions;
    ModalAnswer menu("QMenu", [&](QWidget* widget) { chooseMenuAction(widget, QStringLiteral("删除"), &actions); });
    sendMouse(button, QEvent::MouseButtonPress, QPoint(3, 3), Qt::RightButton, Qt::RightButton);
    sendMouse(button, QEvent::MouseButtonRelease, QPoint(3, 3), Qt::RightButton, Qt::NoButton);
    QVERIFY(menu.answered());
    QCOMPARE(actions, QStringList{"删除"});
    settle();
    QVERIFY(tagButtons(cell).isEmpty());
    // Choosing 删除 must remove both the button and the stored relation, not only the view.
    QVERIFY(!FileDataService::getSingleton().tagExists(file->id, tag->id));
}

void TestFileCells::tagsWrap()
{
    for (int i = 0; i < 12; ++i) {
        const GroupTagTypeDataPtr more = addRecord(QStringLiteral("标签%1").arg(i), 1);
        FileDataService::getSingleton().addTagRelation(file->id, more->id);
    }
    FileTagCellWidget cell(nullptr);
    cell.setFileDataId(file->id);
    // All twelve relations added above must show, with none dropped for lack of room.
    QCOMPARE(tagButtons(cell).size(), 12);
    // Without height-for-width, a parent layout could not give the cell the extra rows that the
    // wrapped buttons need.
    QVERIFY(cell.layout()->hasHeightForWidth());
    // At 200 wide fewer buttons fit on each row than at 2000, so the narrow layout needs more rows
    // and a greater height.
    QVERIFY(cell.layout()->heightForWidth(200) > cell.layout()->heightForWidth(2000));
}

QTEST_MAIN(TestFileCells)
#include "test_file_cells.moc"

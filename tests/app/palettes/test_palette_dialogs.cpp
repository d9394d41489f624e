// The tag and file-type dialogs and the colour swatch against the real record
// services on a temporary database file.

#include "../tree/ClassificationTestKit.h"

#include "palettes/AddFileTagDlg.h"
#include "palettes/AddFileTypeDlg.h"
#include "palettes/ClickabelLabel.h"

#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ClassificationTest;

namespace {

// Fills the name (and extension) fields and presses "确定".
Outcome confirm(QDialog& dialog, const QString& name, const QString& extName = QString())
{
    // pressConfirm fills the fields through the lambda and presses the named button; the tag
    // dialog has no extNameCtrl, so extName is ignored there.
    return pressConfirm(dialog, "confirmBtn", [&]() {
        dialog.findChild<QLineEdit*>("nameCtrl")->setText(name);
        if (QLineEdit* ext = dialog.findChild<QLineEdit*>("extNameCtrl"))
            ext->setText(extName);
    });
}

// Both dialogs take a record id; id 0 (or a negative one) opens a new record, as form_data shows.
std::unique_ptr<QDialog> makeDialog(bool tag, int id)
{
    if (tag)
        return std::make_unique<AddFileTagDlg>(id);
    return std::make_unique<AddFileTypeDlg>(id);
}

ClickabelLabel* swatch(QDialog& dialog, const char* name)
{
    // findChild returns null when no child of that name and type exists.
    return dialog.findChild<ClickabelLabel*>(name);
}

} // namespace

class TestPaletteDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void form_data();
    void form();
    void confirm_data();
    void confirm();
    void blankNamesAsTyped_data();
    void blankNamesAsTyped();
    void newRecordsKeepDefaults();
    void colourPicker_data();
    void colourPicker();
    void swatchWithoutColour();
    void sampleTakesOnlyColours();
    void sampleButtonDoesNothing();
    void failedWriteKeepsDialogOpen();

private:
    QTemporaryDir dir;
    // Fixture records, created again by init before every test function, so their ids are fresh in
    // each function.
    GroupTagTypeDataPtr urgent;
    GroupTagTypeDataPtr later;
    GroupTagTypeDataPtr docs;
    GroupTagTypeDataPtr sheets;
};

void TestPaletteDialogs::initTestCase()
{
    QVERIFY(dir.isValid());
    // The database file lives in the temporary directory for the whole test case.
    QVERIFY(openDatabase(dir.filePath("palette-dialogs.db")));
}

void TestPaletteDialogs::init()
{
    // Starts each test from the same records: two tags (kind 1) and two file types (kind 2); Later
    // and Sheets use the default colours.
    clearRecords();
    urgent = addRecord("Urgent", 1, 0, QString(), "#ffffff", "#ff0000");
    later = addRecord("Later", 1);
    docs = addRecord("Docs", 2, 0, "doc,docx", "#112233", "#abcdef");
    sheets = addRecord("Sheets", 2, 0, "xls");
}

void TestPaletteDialogs::form_data()
{
    QTest::addColumn<bool>("tag");
    QTest::addColumn<QString>("record"); // "", "gone" or a fixture name
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("fields"); // name, ext, fore, back

    // A new record, or one whose id matches no record, shows an empty name with the default
    // colours #222 and #e1e1e1; a missing record still gets the update title.
    QTest::newRow("new tag") << true << "" << 0 << "添加标签" << QStringList{"", "", "#222", "#e1e1e1"};
    QTest::newRow("new tag, negative id") << true << "" << -3 << "添加标签" << QStringList{"", "", "#222", "#e1e1e1"};
    QTest::newRow("tag") << true << "Urgent" << 0 << "更新标签" << QStringList{"Urgent", "", "#ffffff", "#ff0000"};
    QTest::newRow("tag gone") << true << "gone" << 0 << "更新标签" << QStringList{"", "", "#222", "#e1e1e1"};
    QTest::newRow("new type") << false << "" << 0 << "添加类型" << QStringList{"", "", "#222", "#e1e1e1"};
    QTest::newRow("type") << false << "Docs" << 0 << "更新类型"
                          << QStringList{"Docs", "doc,docx", "#112233", "#abcdef"};
    QTest::newRow("type gone") << false << "gone" << 0 << "更新类型" << QStringList{"", "", "#222", "#e1e1e1"};
}

void TestPaletteDialogs::form()
{
    QFETCH(bool, tag);
    QFETCH(QString, record);
    QFETCH(int, id);
    QFETCH(QString, title);
    QFETCH(QStringList, fields);

    if (record == "Urgent")
        id = urgent->id;
    else if (record == "Docs")
        id = docs->id;
    else if (record == "gone")
        id = sheets->id + 100;
    std::unique_ptr<QDialog> dialog = makeDialog(tag, id);
    QCOMPARE(dialog->windowTitle(), title);
    QCOMPARE(dialog->objectName(), QString(tag ? "AddFileTagDlg" : "AddFileTypeDlg"));
    // Each dialog has a fixed size.
    QCOMPARE(dialog->size(), tag ? QSize(457, 178) : QSize(417, 210));
    QCOMPARE(dialog->findChild<QLineEdit*>("nameCtrl")->text(), fields[0]);
    QCOMPARE(bool(dialog->findChild<QLineEdit*>("extNameCtrl")), !tag);
    if (!tag)
        QCOMPARE(dialog->findChild<QLineEdit*>("extNameCtrl")->text(), fields[1]);
    QCOMPARE(swatch(*dialog, "foreColorCtrl")->color(), fields[2]);
    QCOMPARE(swatch(*dialog, "backColorCtrl")->color(), fields[3]);
    const QColor back(fields[3]);
    // The background swatch's style sheet is built from the parsed colour's components, with alpha
    // always 255.
    QCOMPARE(swatch(*dialog, "backColorCtrl")->styleSheet(),
             QString("QLabel{background:rgba(%1,%2,%3,255);}").arg(back.red()).arg(back.green()).arg(back.blue()));
    // The sample button uses QColor::name(), so the short form #222 appears as #222222.
    QCOMPARE(dialog->findChild<QPushButton*>("testBtn")->styleSheet(),
             QString("QPushButton{background:%1;color:%2;border:none;padding:4;border-radius:2;}")
                 .arg(QColor(fields[3]).name(), QColor(fields[2]).name()));
    QStringList labels;
    // Labels are looked up by object name and missing ones are skipped: the tag dialog yields
    // three labels, with none for the extension.
    for (const char* name : {"label", "label_2", "label_3", "label_5"}) {
        if (QLabel* label = dialog->findChild<QLabel*>(name))
            labels << label->text();
    }
    QCOMPARE(labels, tag ? QStringList({"名称", "文字颜色", "背景颜色"})
                         : QStringList({"名称", "扩展名", "文字颜色", "背景颜色"}));
    QStringList buttons;
    for (const char* name : {"testBtn", "cancelBtn", "confirmBtn"})
        buttons << dialog->findChild<QPushButton*>(name)->text();
    QCOMPARE(buttons, (QStringList{"样例", "取消", "确定"}));
}

void TestPaletteDialogs::confirm_data()
{
    QTest::addColumn<bool>("tag");
    QTest::addColumn<QString>("edited"); // "" for a new record
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("namesAfter");

    // An empty message means the dialog accepted; names are compared exactly, and tags and types
    // are checked only against their own kind.
    const QStringList tags{"Urgent", "Later"};
    const QStringList types{"Docs", "Sheets"};
    QTest::newRow("tag: new") << true << "" << "Home" << "" << tags + QStringList{"Home"};
    QTest::newRow("tag: empty") << true << "" << "" << "名称不能为空！" << tags;
    // Names are stored as typed: blanks are part of them, and a name of
    // blanks only is not empty.
    QTest::newRow("tag: blanks") << true << "" << "   " << "" << tags + QStringList{"   "};
    QTest::newRow("tag: ideographic blank") << true << "" << QString::fromUtf8("\u3000") << ""
                                            << tags + QStringList{QString::fromUtf8("\u3000")};
    QTest::newRow("tag: stored with its blanks") << true << "" << " Home " << "" << tags + QStringList{" Home "};
    // " Later" differs from "Later" by its leading blank, so it is a new name.
    QTest::newRow("tag: a blank makes another name") << true << "" << " Later" << "" << tags + QStringList{" Later"};
    QTest::newRow("tag: taken") << true << "" << "Later" << "名称【Later】已经存在！" << tags;
    QTest::newRow("tag: a type's name") << true << "" << "Docs" << "" << tags + QStringList{"Docs"};
    // A record keeping its own name is not a clash; another record's name is.
    QTest::newRow("tag: own name") << true << "Urgent" << "Urgent" << "" << tags;
    QTest::newRow("tag: rename") << true << "Urgent" << "Now" << "" << QStringList{"Now", "Later"};
    QTest::newRow("tag: other's name") << true << "Urgent" << "Later" << "名称【Later】已经存在！" << tags;
    QTest::newRow("tag: gone") << true << "gone" << "Again" << "记录已不存在，无法保存！" << tags;
    QTest::newRow("type: new") << false << "" << "Text" << "" << types + QStringList{"Text"};
    QTest::newRow("type: empty") << false << "" << "" << "名称不能为空！" << types;
    QTest::newRow("type: blanks") << false << "" << "\t " << "" << types + QStringList{"\t "};
    QTest::newRow("type: rename to blanks") << false << "Docs" << "  " << "" << QStringList{"  ", "Sheets"};
    QTest::newRow("type: taken") << false << "" << "Sheets" << "名称【Sheets】已经存在！" << types;
    QTest::newRow("type: a tag's name") << false << "" << "Urgent" << "" << types + QStringList{"Urgent"};
    QTest::newRow("type: own name") << false << "Docs" << "Docs" << "" << types;
    QTest::newRow("type: other's name") << false << "Docs" << "Sheets" << "名称【Sheets】已经存在！" << types;
    QTest::newRow("type: gone") << false << "gone" << "Again" << "记录已不存在，无法保存！" << types;
}

void TestPaletteDialogs::confirm()
{
    QFETCH(bool, tag);
    QFETCH(QString, edited);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QStringList, namesAfter);

    int id = 0;
    if (edited == "Urgent")
        id = urgent->id;
    else if (edited == "Docs")
        id = docs->id;
    else if (edited == "gone")
        id = addRecord("Gone", tag ? 1 : 2)->id;
    std::unique_ptr<QDialog> dialog = makeDialog(tag, id);
    if (edited == "gone")
        GroupTagTypeService::getSingleton().remove(id);
    // The Docs edit keeps its stored extension; every other row confirms an empty one.
    const QString ext = edited == "Docs" ? "doc,docx" : "";
    const Outcome outcome = ::confirm(*dialog, name, ext);
    QCOMPARE(outcome.message, message);
    QCOMPARE(outcome.accepted, message.isEmpty());
    // getChildren lists the records of parent 0 of that kind in stored order, with new records
    // last.
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(0, tag ? 1 : 2)), namesAfter);
    // The name field keeps the typed text whether or not the dialog accepted it.
    QCOMPARE(dialog->findChild<QLineEdit*>("nameCtrl")->text(), name);
}

void TestPaletteDialogs::blankNamesAsTyped_data()
{
    QTest::addColumn<bool>("tag");
    QTest::newRow("tag") << true;
    QTest::newRow("file type") << false;
}

void TestPaletteDialogs::blankNamesAsTyped()
{
    QFETCH(bool, tag);
    const int type = tag ? 1 : 2;
    const QString blanks("  ");

    // A name of blanks goes through the name check and is stored as typed.
    std::unique_ptr<QDialog> first = makeDialog(tag, 0);
    QVERIFY(::confirm(*first, blanks).accepted);
    // stored.back() is the record just added, the last of its kind.
    const std::vector<GroupTagTypeDataPtr> stored = GroupTagTypeService::getSingleton().getChildren(0, type);
    QCOMPARE(QString::fromStdWString(stored.back()->name), blanks);

    // The same blanks again are an existing name; other blanks are not.
    std::unique_ptr<QDialog> again = makeDialog(tag, 0);
    const Outcome refused = ::confirm(*again, blanks);
    QVERIFY(!refused.accepted);
    // The message quotes the name as typed, blanks included.
    QCOMPARE(refused.message, QString("名称【  】已经存在！"));
    std::unique_ptr<QDialog> other = makeDialog(tag, 0);
    // A single blank is a different name from two blanks.
    QVERIFY(::confirm(*other, " ").accepted);

    // Renaming the record of blanks to itself is not a clash.
    std::unique_ptr<QDialog> rename = makeDialog(tag, stored.back()->id);
    QCOMPARE(rename->findChild<QLineEdit*>("nameCtrl")->text(), blanks);
    QVERIFY(::confirm(*rename, blanks).accepted);
    const QStringList base = tag ? QStringList{"Urgent", "Later"} : QStringList{"Docs", "Sheets"};
    // After all four steps there are two new records: the two-blank name and the one-blank name,
    // in that order.
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(0, type)), (base + QStringList{"  ", " "}));
}

void TestPaletteDialogs::newRecordsKeepDefaults()
{
    AddFileTagDlg tagDialog(0);
    QVERIFY(::confirm(tagDialog, "Fresh").accepted);
    AddFileTypeDlg emptyExt(0);
    QVERIFY(::confirm(emptyExt, "NoExt", "").accepted);
    AddFileTypeDlg typedExt(0);
    QVERIFY(::confirm(typedExt, "Typed", " .DOC, Docx ").accepted);

    const std::vector<GroupTagTypeDataPtr> tags = GroupTagTypeService::getSingleton().getChildren(0, 1);
    const std::vector<GroupTagTypeDataPtr> types = GroupTagTypeService::getSingleton().getChildren(0, 2);
    const GroupTagTypeDataPtr tag = tags.back();
    QCOMPARE(QString::fromStdWString(tag->name), QString("Fresh"));
    QCOMPARE(tag->type, 1);
    // types[2] and types[3] are the two new types, after Docs and Sheets; all three new records
    // take parent 0, days -1, the default colours and the rule text "{}".
    for (const GroupTagTypeDataPtr& record : {tag, types[2], types[3]}) {
        QCOMPARE(record->parentId, 0);
        QCOMPARE(record->days, -1);
        QCOMPARE(QString::fromStdWString(record->foreColor), QString("#222"));
        QCOMPARE(QString::fromStdWString(record->backColor), QString("#e1e1e1"));
        QCOMPARE(QString::fromStdWString(record->ruleText), QString("{}"));
    }
    QCOMPARE(types[2]->type, 2);
    QCOMPARE(QString::fromStdWString(types[2]->extName), QString(""));
    // The extension text is stored exactly as typed.
    QCOMPARE(QString::fromStdWString(types[3]->extName), QString(" .DOC, Docx "));

    // An edit keeps what the dialog does not show.
    GroupTagTypeDataPtr ruled = stored(docs->id);
    ruled->ruleText = L"{\"x\":1}";
    // A rule is set directly through the service, since the dialog has no field for it; the edit
    // below must keep it and the foreground colour.
    QVERIFY(GroupTagTypeService::getSingleton().update(ruled));
    AddFileTypeDlg edit(docs->id);
    QVERIFY(::confirm(edit, "Documents", "DOC").accepted);
    const GroupTagTypeDataPtr after = stored(docs->id);
    QCOMPARE(QString::fromStdWString(after->name), QString("Documents"));
    QCOMPARE(QString::fromStdWString(after->extName), QString("DOC"));
    QCOMPARE(QString::fromStdWString(after->foreColor), QString("#112233"));
    QCOMPARE(QString::fromStdWString(after->ruleText), QString("{\"x\":1}"));
}

void TestPaletteDialogs::colourPicker_data()
{
    QTest::addColumn<bool>("tag");
    QTest::addColumn<QString>("swatchName");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("accept");

    // Any mouse button on either swatch opens the picker.
    QTest::newRow("tag, text colour, left") << true << "foreColorCtrl" << int(Qt::LeftButton) << true;
    QTest::newRow("tag, background, right") << true << "backColorCtrl" << int(Qt::RightButton) << true;
    QTest::newRow("type, background, middle") << false << "backColorCtrl" << int(Qt::MiddleButton) << true;
    QTest::newRow("tag, text colour, cancelled") << true << "foreColorCtrl" << int(Qt::LeftButton) << false;
}

void TestPaletteDialogs::colourPicker()
{
    QFETCH(bool, tag);
    QFETCH(QString, swatchName);
    QFETCH(int, button);
    QFETCH(bool, accept);

    std::unique_ptr<QDialog> dialog = makeDialog(tag, 0);
    dialog->show();
    ClickabelLabel* pressed = swatch(*dialog, qPrintable(swatchName));
    QPushButton* sample = dialog->findChild<QPushButton*>("testBtn");
    const QString sampleBefore = sample->styleSheet();
    const QString colourBefore = pressed->color();
    QColor initial;
    // ModalAnswer answers the QColorDialog as soon as it appears: it records the starting colour,
    // sets #12AB56 with alpha 0x40, and then accepts or rejects.
    ModalAnswer picker("QColorDialog", [&](QWidget* widget) {
        QColorDialog* colours = qobject_cast<QColorDialog*>(widget);
        initial = colours->currentColor();
        colours->setCurrentColor(QColor(0x12, 0xAB, 0x56, 0x40));
        if (accept)
            colours->accept();
        else
            colours->reject();
    });
    QTest::mouseClick(pressed, Qt::MouseButton(button));
    QVERIFY(picker.answered());
    // The picker opens on the swatch's current colour.
    QCOMPARE(initial, QColor(colourBefore));
    if (!accept) {
        QCOMPARE(pressed->color(), colourBefore);
        QCOMPARE(sample->styleSheet(), sampleBefore);
    } else {
        // The alpha is dropped: 0x12, 0xAB and 0x56 become 18, 171 and 86, with alpha 255 in the
        // style sheet.
        QCOMPARE(pressed->color(), QString("#12ab56"));
        QCOMPARE(pressed->styleSheet(), QString("QLabel{background:rgba(18,171,86,255);}"));
        QVERIFY(sample->styleSheet().contains("#12ab56"));
    }
    // The record is saved either way; a cancelled pick leaves the swatch's earlier colour to be
    // stored.
    QVERIFY(::confirm(*dialog, "Picked", "txt").accepted);
    const GroupTagTypeDataPtr record = GroupTagTypeService::getSingleton().getChildren(0, tag ? 1 : 2).back();
    const std::wstring& storedColour = swatchName == "foreColorCtrl" ? record->foreColor : record->backColor;
    QCOMPARE(QString::fromStdWString(storedColour), accept ? QString("#12ab56") : colourBefore);
}

void TestPaletteDialogs::swatchWithoutColour()
{
    ClickabelLabel label;
    // A swatch without a colour reports #000 and has no style sheet.
    QCOMPARE(label.color(), QString("#000"));
    QVERIFY(label.styleSheet().isEmpty());
    QSignalSpy clicked(&label, &ClickabelLabel::clicked);
    // A right click still emits clicked.
    QTest::mouseClick(&label, Qt::RightButton);
    QCOMPARE(clicked.count(), 1);
}

void TestPaletteDialogs::sampleTakesOnlyColours()
{
    const GroupTagTypeDataPtr odd =
        addRecord("Odd", 1, 0, QString(), "red;}QPushButton{background:url(x)", "#ABC");
    AddFileTagDlg dialog(odd->id);
    // Only parsed colours reach the style sheet: "#ABC" becomes #aabbcc, and the unparsable
    // foreground text is replaced by the default #222222.
    QCOMPARE(dialog.findChild<QPushButton*>("testBtn")->styleSheet(),
             QString("QPushButton{background:#aabbcc;color:#222222;border:none;padding:4;border-radius:2;}"));
    // The swatch keeps the text; confirming stores it unchanged.
    QCOMPARE(swatch(dialog, "foreColorCtrl")->color(), QString("red;}QPushButton{background:url(x)"));
    QVERIFY(::confirm(dialog, "Odd").accepted);
    QCOMPARE(QString::fromStdWString(stored(odd->id)->foreColor), QString("red;}QPushButton{background:url(x)"));
}

void TestPaletteDialogs::sampleButtonDoesNothing()
{
    AddFileTagDlg dialog(0);
    dialog.show();
    // Any window that opens would be closed and counted; none must appear.
    ModalAnswer anything("QWidget", [](QWidget* widget) { widget->close(); });
    dialog.findChild<QPushButton*>("testBtn")->click();
    QVERIFY(!anything.answered());
    QVERIFY(dialog.isVisible());
    // The click writes no record.
    QCOMPARE(namesOf(GroupTagTypeService::getSingleton().getChildren(0, 1)), (QStringList{"Urgent", "Later"}));
}

void TestPaletteDialogs::failedWriteKeepsDialogOpen()
{
    // From here on, writes of records named "refused" fail.
    QVERIFY(refuseWritesNamedRefused(true));
    AddFileTagDlg newTag(0);
    Outcome outcome = ::confirm(newTag, "refused");
    // A failed save, whether new or edited, reports 保存失败！ and keeps the dialog open.
    QCOMPARE(outcome.message, QString("保存失败！"));
    QVERIFY(!outcome.accepted);
    AddFileTypeDlg editType(docs->id);
    outcome = ::confirm(editType, "refused", "pdf");
    QCOMPARE(outcome.message, QString("保存失败！"));
    QVERIFY(!outcome.accepted);
    // The edited record's stored extension is unchanged after the failed write.
    QCOMPARE(QString::fromStdWString(stored(docs->id)->extName), QString("doc,docx"));
    QVERIFY(refuseWritesNamedRefused(false));
    // Once writes succeed again, the same dialog saves on a second confirm.
    QVERIFY(::confirm(editType, "refused", "pdf").accepted);
    QCOMPARE(QString::fromStdWString(stored(docs->id)->extName), QString("pdf"));
}

QTEST_MAIN(TestPaletteDialogs)
#include "test_palette_dialogs.moc"

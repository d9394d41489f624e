// The tag and file-type palettes against the real record services on a
// temporary database file and the real query state and file queue.

#include "../tree/ClassificationTestKit.h"

#include "common/FileGroupConditionManager.h"
#include "palettes/FileTagWidgetContainer.h"
#include "palettes/FileTagWidgetNodeItem.h"
#include "palettes/FileTypeWidgetContainer.h"
#include "palettes/FileTypeWidgetNodeItem.h"
#include "widgets/FlowLayout.h"
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include "Quillfen/FileQueue.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ClassificationTest;

namespace {

FileGroupConditionManager& condition()
{
    return FileGroupConditionManager::getSingleton();
}

QString tagName(const FileTagWidgetNodeItem* item)
{
    return QString::fromStdWString(item->tagData()->name);
}

QString typeName(const FileTypeWidgetNodeItem* item)
{
    return QString::fromStdWString(item->fileType()->name);
}

// The palette's buttons by record name, and the names of the selected ones.
struct PaletteView
{
    QList<QPushButton*> buttons;
    QStringList names;
    QStringList selected;
    QList<bool> checkShown;
};

PaletteView viewOf(const FileTagWidgetContainer& palette)
{
    PaletteView view;
    for (const QSharedPointer<FileTagWidgetNodeItem>& item : palette.tagItems()) {
        view.buttons << item.data();
        view.names << tagName(item.data());
        if (item->selected)
            view.selected << tagName(item.data());
        view.checkShown << !item->icon().isNull();
    }
    return view;
}

PaletteView viewOf(const FileTypeWidgetContainer& palette)
{
    PaletteView view;
    for (const QSharedPointer<FileTypeWidgetNodeItem>& item : palette.typeItems()) {
        view.buttons << item.data();
        view.names << typeName(item.data());
        if (item->selected)
            view.selected << typeName(item.data());
        view.checkShown << !item->icon().isNull();
    }
    return view;
}

QPushButton* buttonNamed(const PaletteView& view, const QString& name)
{
    const int index = view.names.indexOf(name);
    return index < 0 ? nullptr : view.buttons[index];
}

void rightClick(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
}

} // namespace

class TestPalettes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void tagPaletteButtons();
    void emptyPalettesHoldOnlyPlus();
    void colourTextsInStyleSheets_data();
    void colourTextsInStyleSheets();
    void selectionTable_data();
    void selectionTable();
    void controlIsReadAtTheClick();
    void tagDrag_data();
    void tagDrag();
    void tagMenuEditsAndDeletes();
    void tagCellMenuRemovesRelation();
    void plusAddsTag();
    void tagPaletteFollowsParentWidth();
    void typeFilterReadsExtensionLists_data();
    void typeFilterReadsExtensionLists();
    void typeDeletionAsksFirst_data();
    void typeDeletionAsksFirst();
    void typeChangesRegisterFormatsAndKeepSelection();
    void typesNeverDrag();

private:
    QTemporaryDir dir;
};

// Runs once before every test: the database file must open before the record services are used,
// the condition manager and file queue are created with new and reached afterwards only through
// getSingleton, and the icon font must load because a selected button shows its check mark as an
// icon.
void TestPalettes::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(openDatabase(dir.filePath("palettes.db")));
    new FileGroupConditionManager();
    new FileQueue(nullptr);
    QVERIFY(ZFontIcon::addFont(IconFontNames::FileFreeSolid));
}

// Runs before each test: it empties the records and resets the tag filter, the type filter and the
// page, so rows cannot leak selection or filter state into the next row. A false second argument
// changes the page without sigConditionChange, as selectionTable relies on.
void TestPalettes::init()
{
    clearRecords();
    condition().setTagIds({});
    condition().setFileTypes({});
    condition().setPageIndex(1, false);
}

// In addRecord, kind 1 records fill the tag palette and kind 2 records fill the type palette. The
// fifth and sixth arguments are the text and background colours: "#ffffff", "#ff0000" give
// background #ff0000 and color #ffffff in the style sheet.
void TestPalettes::tagPaletteButtons()
{
    const GroupTagTypeDataPtr urgent = addRecord("Urgent", 1, 0, QString(), "#ffffff", "#ff0000");
    addRecord("Later", 1);
    addRecord("Music", 2, 0, "mp3"); // a file type, not a tag
    FileTagWidgetContainer palette;
    QCOMPARE(palette.objectName(), QString("FileTagWidgetContainer"));
    QCOMPARE(palette.windowTitle(), QString("FileTagWidgetContainer"));
    QPushButton* plus = palette.addTagButton();
    QCOMPARE(plus->text(), QString("+"));
    QCOMPARE(plus->minimumWidth(), 32);
    QCOMPARE(plus->maximumWidth(), 32);
    FlowLayout* layout = static_cast<FlowLayout*>(palette.layout());
    // Three layout items: the plus button at index 0 and the two tag buttons; the kind 2 record
    // "Music" is left out.
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(0)->widget(), plus);

    const PaletteView view = viewOf(palette);
    QCOMPARE(view.names, (QStringList{"Urgent", "Later"}));
    QCOMPARE(layout->itemAt(1)->widget(), view.buttons[0]);
    QPushButton* button = view.buttons[0];
    QCOMPARE(button->text(), QString("Urgent"));
    QCOMPARE(button->styleSheet(),
             QString("FileTagWidgetNodeItem{background:#ff0000;color:#ffffff;border:none;padding:2;border-radius:2;}"));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(button->icon().isNull());
    QCOMPARE(static_cast<FileTagWidgetNodeItem*>(button)->tagData()->id, urgent->id);

    FileTypeWidgetContainer types;
    QCOMPARE(types.objectName(), QString("FileTypeWidgetContainer"));
    // With no parent the type palette starts at 516 by 378.
    QCOMPARE(types.size(), QSize(516, 378));
    const PaletteView typeView = viewOf(types);
    QCOMPARE(typeView.names, QStringList{"Music"});
    // A type button shows its name followed by its extension text in brackets.
    QCOMPARE(typeView.buttons[0]->text(), QString("Music(mp3)"));
    QCOMPARE(typeView.buttons[0]->styleSheet(),
             QString("FileTypeWidgetNodeItem{background:#e1e1e1;color:#222222;border:none;padding:2;border-radius:2;}"));
}

// With no records, each palette's layout holds only its plus button, and the type palette's plus
// button is 32 wide even before it is shown.
void TestPalettes::emptyPalettesHoldOnlyPlus()
{
    FileTagWidgetContainer tags;
    FileTypeWidgetContainer types;
    QCOMPARE(tags.layout()->count(), 1);
    QCOMPARE(types.layout()->count(), 1);
    QVERIFY(tags.tagItems().isEmpty());
    QVERIFY(types.typeItems().isEmpty());
    QCOMPARE(types.addTypeButton()->width(), 32);
}

// The stored colour text is normalised before it reaches the style sheet: "#abc" expands to
// "#aabbcc", "red" becomes "#ff0000", "  #FFF " is trimmed and lower-cased, and "#80112233" keeps
// its alpha in front. A text that is not one colour, including one followed by further rule text,
// falls back to #e1e1e1 and #222222.
void TestPalettes::colourTextsInStyleSheets_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("back");
    QTest::addColumn<QString>("fore");

    QTest::newRow("short hex") << "#abc" << "#aabbcc" << "#aabbcc";
    QTest::newRow("name") << "red" << "#ff0000" << "#ff0000";
    QTest::newRow("blanks around") << "  #FFF " << "#ffffff" << "#ffffff";
    QTest::newRow("with alpha") << "#80112233" << "#80112233" << "#80112233";
    QTest::newRow("rule injection") << "red;}QWidget{background:url(/etc/passwd)" << "#e1e1e1" << "#222222";
    QTest::newRow("empty") << "" << "#e1e1e1" << "#222222";
    QTest::newRow("no colour") << "nocolour" << "#e1e1e1" << "#222222";
}

// One stored text is used for both colours of both kinds, so a single expected rule serves the tag
// and the type palette.
void TestPalettes::colourTextsInStyleSheets()
{
    QFETCH(QString, stored);
    QFETCH(QString, back);
    QFETCH(QString, fore);

    addRecord("Tag", 1, 0, QString(), stored, stored);
    addRecord("Type", 2, 0, "txt", stored, stored);
    FileTagWidgetContainer tags;
    FileTypeWidgetContainer types;
    const QString rule = QString("{background:%1;color:%2;border:none;padding:2;border-radius:2;}").arg(back, fore);
    QCOMPARE(viewOf(tags).buttons[0]->styleSheet(), "FileTagWidgetNodeItem" + rule);
    QCOMPARE(viewOf(types).buttons[0]->styleSheet(), "FileTypeWidgetNodeItem" + rule);
    // The record keeps its text as stored.
    QCOMPARE(QString::fromStdWString(tags.tagItems()[0]->tagData()->foreColor), stored);
}

// Selection rules as rows, each run once for tags and once for types: a plain click on an
// unselected button selects only it, and a plain click on a selected button clears the whole
// selection, as in "A, ^B, B". A Control-click toggles one button. The selection is listed in
// palette order, so "^C, ^A" gives A, C.
void TestPalettes::selectionTable_data()
{
    QTest::addColumn<bool>("tags");
    QTest::addColumn<QStringList>("clicks"); // "^" marks a click with Control held
    QTest::addColumn<QStringList>("selected");

    for (bool tags : {true, false}) {
        const char* palette = tags ? "tags" : "types";
        auto row = [&](const char* name, const QStringList& clicks, const QStringList& selected) {
            QTest::addRow("%s: %s", palette, name) << tags << clicks << selected;
        };
        row("A", {"A"}, {"A"});
        row("A, A", {"A", "A"}, {});
        row("A, B", {"A", "B"}, {"B"});
        row("A, ^B", {"A", "^B"}, {"A", "B"});
        row("A, ^B, B", {"A", "^B", "B"}, {});
        row("A, ^B, ^A", {"A", "^B", "^A"}, {"B"});
        row("A, ^B, C", {"A", "^B", "C"}, {"C"});
        row("^C, ^A", {"^C", "^A"}, {"A", "C"});
        row("^A, ^A", {"^A", "^A"}, {});
    }
}

// Each click must reset the page to 1 and announce exactly one condition change, and the check
// marks and the filter must match the selected names afterwards.
void TestPalettes::selectionTable()
{
    QFETCH(bool, tags);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, selected);

    // Extension texts: A "a", B "b1,b2", C "C".
    QMap<QString, int> ids;
    // Only type records get extension texts. The C entry is stored as ".C", so the filter expected
    // below holds "c", without the dot and in lower case.
    for (const auto& [name, ext] : {std::pair<QString, QString>{"A", "a"}, {"B", "b1,b2"}, {"C", ".C"}})
        ids[name] = addRecord(name, tags ? 1 : 2, 0, tags ? QString() : ext)->id;

    // Owned through a QWidget pointer so either palette kind is deleted at the end of the row. It
    // is shown and exposed so that the simulated clicks reach its buttons.
    std::unique_ptr<QWidget> palette(tags ? static_cast<QWidget*>(new FileTagWidgetContainer())
                                          : new FileTypeWidgetContainer());
    palette->show();
    QVERIFY(QTest::qWaitForWindowExposed(palette.get(), 30000));
    // Takes a fresh snapshot on each call, because the selection state changes between clicks.
    auto view = [&]() {
        return tags ? viewOf(*static_cast<FileTagWidgetContainer*>(palette.get()))
                    : viewOf(*static_cast<FileTypeWidgetContainer*>(palette.get()));
    };

    // What each change announces, with the page its receiver reads.
    QStringList heard;
    // Context object for the connection below; the connection ends when it is destroyed at the end
    // of the row, so later rows do not append to a dead list.
    QObject receiver;
    // Records each announced part together with the page it sees at that moment; a tag click must
    // give "64@1" and a type click "32@1".
    connect(&condition(), &FileGroupConditionManager::sigConditionChange, &receiver, [&](qlonglong part) {
        int pageIndex = 0;
        int pageSize = 0;
        condition().getPage(pageIndex, pageSize);
        heard << QStringLiteral("%1@%2").arg(part).arg(pageIndex);
    });
    for (const QString& click : clicks) {
        // The page is set to 4 without a signal before each click, so finding page 1 afterwards
        // proves that the click itself reset it.
        condition().setPageIndex(4, false);
        const bool control = click.startsWith('^');
        // The last character of the click text is the button name, and a leading '^' adds Control.
        QTest::mouseClick(buttonNamed(view(), click.right(1)), Qt::LeftButton,
                          control ? Qt::ControlModifier : Qt::NoModifier);
        int pageIndex = 0;
        int pageSize = 0;
        condition().getPage(pageIndex, pageSize);
        QCOMPARE(pageIndex, 1);
    }
    // One change per click, for the palette's own part only, announced after
    // the palette itself went back to page 1 without a signal.
    QCOMPARE(heard, QStringList(clicks.size(), tags ? QStringLiteral("64@1") : QStringLiteral("32@1")));

    // Every button must show its check icon exactly when its name is in the expected selection.
    const PaletteView after = view();
    QCOMPARE(after.selected, selected);
    for (int i = 0; i < after.names.size(); ++i)
        QCOMPARE(after.checkShown[i], selected.contains(after.names[i]));
    // The filter follows palette order. A tag filter holds record ids; a type filter holds the
    // extensions, where B expands to "b1", "b2" and ".C" reads as "c".
    if (tags) {
        QList<int> expected;
        for (const QString& name : selected)
            expected << ids[name];
        QCOMPARE(condition().getTagIds(), expected);
    } else {
        QStringList expected;
        for (const QString& name : selected)
            expected << (name == "A" ? QStringList{"a"} : name == "B" ? QStringList{"b1", "b2"} : QStringList{"c"});
        QCOMPARE(condition().getFileTypes(), expected);
    }
}

// The modifier carried by the click event decides: a Control-click counts while another window has
// the focus. A plain click on the selected A then clears both A and B, even though a Control key
// press was sent to the palette just before.
void TestPalettes::controlIsReadAtTheClick()
{
    addRecord("A", 1);
    addRecord("B", 1);
    FileTagWidgetContainer palette;
    palette.show();
    QLineEdit elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    elsewhere.setFocus();

    // Control held at the click counts while another window has the focus.
    QTest::mouseClick(buttonNamed(viewOf(palette), "A"), Qt::LeftButton);
    QTest::mouseClick(buttonNamed(viewOf(palette), "B"), Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(viewOf(palette).selected, (QStringList{"A", "B"}));

    // A Control key pressed on the palette and still reported down does not
    // make a click without Control a Control-click.
    QTest::keyPress(&palette, Qt::Key_Control);
    QTest::mouseClick(buttonNamed(viewOf(palette), "A"), Qt::LeftButton, Qt::NoModifier);
    QTest::keyRelease(&palette, Qt::Key_Control);
    QCOMPARE(viewOf(palette).selected, QStringList());
}

// The move must reach startDragDistance to start a drag: exactly that distance drags, one pixel
// less does not. The mode 1 row moves three pixels further.
void TestPalettes::tagDrag_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("distance");
    QTest::addColumn<bool>("drags");

    const int far = QApplication::startDragDistance();
    QTest::newRow("palette") << 0 << far << true;
    QTest::newRow("palette, short move") << 0 << far - 1 << false;
    QTest::newRow("file card") << 1 << far + 3 << true;
}

// dragPayload returns the data the item offers under the tag MIME type, the tag id as decimal
// text, or a null array when no drag started.
void TestPalettes::tagDrag()
{
    QFETCH(int, mode);
    QFETCH(int, distance);
    QFETCH(bool, drags);

    const GroupTagTypeDataPtr tag = addRecord("Seven", 1);
    FileTagWidgetNodeItem item(tag, mode);
    item.resize(80, 24);
    item.show();
    const QPoint from(10, 10);
    const QByteArray payload =
        dragPayload(&item, Qt::LeftButton, from, from + QPoint(distance, 0), "application/x-file-tag");
    if (drags)
        QCOMPARE(payload, QByteArray::number(tag->id));
    else
        QVERIFY(payload.isNull());
}

// The tag menu offers "更新" and "删除". Renaming B to "Bee" keeps the selection, the names order and
// the filter, with no signal. "删除" removes the record at once without a message box, drops the tag
// from the selection, announces part 64 once with the remaining ids as the filter, and sends the
// page from 3 back to 1.
void TestPalettes::tagMenuEditsAndDeletes()
{
    addRecord("A", 1);
    addRecord("B", 1);
    addRecord("C", 1);
    FileTagWidgetContainer palette;
    palette.show();
    QTest::mouseClick(buttonNamed(viewOf(palette), "A"), Qt::LeftButton);
    QTest::mouseClick(buttonNamed(viewOf(palette), "B"), Qt::LeftButton, Qt::ControlModifier);
    // Created after the two selecting clicks, so it counts only the changes made by the menu
    // actions.
    QSignalSpy spy(&condition(), &FileGroupConditionManager::sigConditionChange);

    // "更新": renaming keeps the selection and the filter as they are.
    QStringList actions;
    ModalAnswer menu("QMenu", [&](QWidget* widget) { chooseMenuAction(widget, "更新", &actions); });
    QString title;
    ModalAnswer dialog("AddFileTagDlg", [&](QWidget* widget) {
        title = widget->windowTitle();
        widget->findChild<QLineEdit*>("nameCtrl")->setText("Bee");
        widget->findChild<QPushButton*>("confirmBtn")->click();
    });
    rightClick(buttonNamed(viewOf(palette), "B"));
    QCOMPARE(actions, (QStringList{"更新", "删除"}));
    QCOMPARE(title, QString("更新标签"));
    QCOMPARE(viewOf(palette).names, (QStringList{"A", "Bee", "C"}));
    QCOMPARE(viewOf(palette).selected, (QStringList{"A", "Bee"}));
    QCOMPARE(spy.count(), 0);

    // "删除": at once, without a question; the pruned selection is the filter.
    const int beeId = static_cast<FileTagWidgetNodeItem*>(buttonNamed(viewOf(palette), "Bee"))->tagData()->id;
    const int aId = static_cast<FileTagWidgetNodeItem*>(buttonNamed(viewOf(palette), "A"))->tagData()->id;
    ModalAnswer remove("QMenu", [](QWidget* widget) { chooseMenuAction(widget, "删除"); });
    ModalAnswer noQuestion("QMessageBox", [](QWidget* widget) { pressMessageButton(widget); });
    condition().setPageIndex(3, false);
    rightClick(buttonNamed(viewOf(palette), "Bee"));
    QVERIFY(!noQuestion.answered());
    QVERIFY(!stored(beeId));
    QCOMPARE(viewOf(palette).names, (QStringList{"A", "C"}));
    QCOMPARE(viewOf(palette).selected, QStringList{"A"});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toLongLong(), 64LL);
    QCOMPARE(condition().getTagIds(), QList<int>{aId});
    int pageIndex = 0;
    int pageSize = 0;
    condition().getPage(pageIndex, pageSize);
    QCOMPARE(pageIndex, 1);

    // Deleting an unselected tag leaves the filter alone.
    ModalAnswer removeC("QMenu", [](QWidget* widget) { chooseMenuAction(widget, "删除"); });
    rightClick(buttonNamed(viewOf(palette), "C"));
    QCOMPARE(viewOf(palette).names, QStringList{"A"});
    QCOMPARE(spy.count(), 1);

    // Deleting the last selected tag clears the filter.
    ModalAnswer removeA("QMenu", [](QWidget* widget) { chooseMenuAction(widget, "删除"); });
    rightClick(buttonNamed(viewOf(palette), "A"));
    QCOMPARE(spy.count(), 2);
    QVERIFY(condition().getTagIds().isEmpty());
    QCOMPARE(palette.layout()->count(), 1);
}

// With mode 1 and a file id set, the item's menu holds only "删除". It removes the file-tag relation
// and emits the relation signal once but not sigFileTagChanged; the tag record itself stays
// stored.
void TestPalettes::tagCellMenuRemovesRelation()
{
    const GroupTagTypeDataPtr tag = addRecord("Keep", 1);
    FileDataPtr file(new FileData());
    file->fullPath = L"C:\\docs\\a.txt";
    file->extension = L"txt";
    QVERIFY(FileDataService::getSingleton().add(file));
    QVERIFY(FileDataService::getSingleton().addTagRelation(file->id, tag->id));

    FileTagWidgetNodeItem item(tag, 1);
    item.fileDataId = file->id;
    item.show();
    QSignalSpy relation(&item, &FileTagWidgetNodeItem::sigFileTagDataRelationChanged);
    QSignalSpy changed(&item, &FileTagWidgetNodeItem::sigFileTagChanged);
    QStringList actions;
    ModalAnswer menu("QMenu", [&](QWidget* widget) { chooseMenuAction(widget, "删除", &actions); });
    rightClick(&item);
    QCOMPARE(actions, QStringList{"删除"});
    QCOMPARE(relation.count(), 1);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!FileDataService::getSingleton().tagExists(file->id, tag->id));
    QVERIFY(stored(tag->id));
}

// The plus button opens the add dialog titled "添加标签"; a confirmed name becomes a button after the
// plus button, which stays at layout index 0. A cancelled dialog leaves the very same button
// pointers, so nothing was rebuilt.
void TestPalettes::plusAddsTag()
{
    FileTagWidgetContainer palette;
    palette.show();
    QString title;
    ModalAnswer dialog("AddFileTagDlg", [&](QWidget* widget) {
        title = widget->windowTitle();
        widget->findChild<QLineEdit*>("nameCtrl")->setText("Fresh");
        widget->findChild<QPushButton*>("confirmBtn")->click();
    });
    palette.addTagButton()->click();
    QCOMPARE(title, QString("添加标签"));
    QCOMPARE(viewOf(palette).names, QStringList{"Fresh"});
    QCOMPARE(palette.layout()->itemAt(0)->widget(), palette.addTagButton());

    ModalAnswer cancel("AddFileTagDlg", [](QWidget* widget) {
        widget->findChild<QLineEdit*>("nameCtrl")->setText("Unsaved");
        widget->findChild<QPushButton*>("cancelBtn")->click();
    });
    const QList<QPushButton*> before = viewOf(palette).buttons;
    palette.addTagButton()->click();
    QVERIFY(cancel.answered());
    QCOMPARE(viewOf(palette).buttons, before);
}

// Twelve long tag names overflow one row. The palette takes its parent's width of 260 even when
// resized to 900, and FlowLayout wraps every button so its right edge stays inside that width.
void TestPalettes::tagPaletteFollowsParentWidth()
{
    for (int i = 0; i < 12; ++i)
        addRecord(QString("Tag number %1").arg(i), 1);
    QWidget view;
    view.resize(260, 400);
    FileTagWidgetContainer* palette = new FileTagWidgetContainer(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    palette->resize(900, 50);
    QCOMPARE(palette->width(), 260);
    // The buttons wrap inside that width.
    for (const QSharedPointer<FileTagWidgetNodeItem>& item : palette->tagItems())
        QVERIFY(item->geometry().right() < 260);
}

// Extension texts are split on commas, full-width commas and blanks; leading dots are stripped and
// letters lower-cased. An extension shared by two types appears once, at its first place, and a
// text naming no extension contributes one empty entry, which matches files without an extension.
// The button shows the text as typed.
void TestPalettes::typeFilterReadsExtensionLists_data()
{
    QTest::addColumn<QStringList>("extNames"); // one type per text, all selected
    QTest::addColumn<QString>("text");         // the first button's text
    QTest::addColumn<QStringList>("formats");

    QTest::newRow("list") << QStringList{"doc,docx"} << "Documents(doc,docx)" << QStringList{"doc", "docx"};
    QTest::newRow("capitals, dots, blanks, full-width comma")
        << QStringList{" .DOC , Docx，txt"} << "Documents( .DOC , Docx，txt)" << QStringList{"doc", "docx", "txt"};
    QTest::newRow("blank separated") << QStringList{"md  markdown"} << "Documents(md  markdown)"
                                     << QStringList{"md", "markdown"};
    QTest::newRow("shared extension once") << QStringList{"doc,docx", "DOCX,wps"} << "Documents(doc,docx)"
                                           << QStringList{"doc", "docx", "wps"};
    // A text naming no extension selects files without one.
    QTest::newRow("empty text") << QStringList{""} << "Documents()" << QStringList{""};
    QTest::newRow("dots and commas only") << QStringList{". , ."} << "Documents(. , .)" << QStringList{""};
    QTest::newRow("blank text beside a list") << QStringList{"txt", "  "} << "Documents(txt)"
                                              << QStringList{"txt", ""};
    QTest::newRow("leading dots") << QStringList{"..TXT"} << "Documents(..TXT)" << QStringList{"txt"};
}

// The first record is named "Documents" and the others "Other N". Every button is Control-clicked,
// so the filter is the merged list of all types in palette order.
void TestPalettes::typeFilterReadsExtensionLists()
{
    QFETCH(QStringList, extNames);
    QFETCH(QString, text);
    QFETCH(QStringList, formats);

    for (int i = 0; i < extNames.size(); ++i)
        addRecord(i == 0 ? QString("Documents") : QString("Other %1").arg(i), 2, 0, extNames[i]);
    FileTypeWidgetContainer palette;
    palette.show();
    const PaletteView view = viewOf(palette);
    QCOMPARE(view.buttons[0]->text(), text);
    for (QPushButton* button : view.buttons)
        QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(condition().getFileTypes(), formats);
    // The record keeps the text as typed.
    QCOMPARE(QString::fromStdWString(palette.typeItems()[0]->fileType()->extName), extNames[0]);
}

// Unlike tags, deleting a type first asks a two-button question; each row gives the button text to
// press.
void TestPalettes::typeDeletionAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("no") << "否";
    QTest::newRow("yes") << "是";
}

// The question has the title "确认", its text, two buttons and "是" as the default. "否" keeps the
// record, the same buttons and the filter with no signal. "是" deletes Docs, keeps Sheets selected
// and announces one change whose filter is "xls".
void TestPalettes::typeDeletionAsksFirst()
{
    QFETCH(QString, answer);

    const GroupTagTypeDataPtr docs = addRecord("Docs", 2, 0, "doc");
    addRecord("Sheets", 2, 0, "xls");
    FileTypeWidgetContainer palette;
    palette.show();
    QTest::mouseClick(buttonNamed(viewOf(palette), "Docs"), Qt::LeftButton);
    QTest::mouseClick(buttonNamed(viewOf(palette), "Sheets"), Qt::LeftButton, Qt::ControlModifier);
    const QList<QPushButton*> before = viewOf(palette).buttons;
    QSignalSpy spy(&condition(), &FileGroupConditionManager::sigConditionChange);

    QStringList actions;
    ModalAnswer menu("QMenu", [&](QWidget* widget) { chooseMenuAction(widget, "删除", &actions); });
    MessageSeen question;
    ModalAnswer box("QMessageBox", [&](QWidget* widget) {
        question = readMessage(widget);
        pressMessageButton(widget, answer);
    });
    rightClick(buttonNamed(viewOf(palette), "Docs"));
    QCOMPARE(actions, (QStringList{"更新", "删除"}));
    QVERIFY(box.answered());
    QCOMPARE(question.title, QString("确认"));
    QCOMPARE(question.text, QString("确认要删除吗？"));
    QCOMPARE(question.defaultButton, QString("是"));
    QCOMPARE(question.buttons.size(), 2);

    if (answer == "否") {
        QVERIFY(stored(docs->id));
        QCOMPARE(viewOf(palette).buttons, before);
        QCOMPARE(spy.count(), 0);
        return;
    }
    QVERIFY(!stored(docs->id));
    QCOMPARE(viewOf(palette).names, QStringList{"Sheets"});
    QCOMPARE(viewOf(palette).selected, QStringList{"Sheets"});
    // The pruned selection is the filter, in one query.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(condition().getFileTypes(), QStringList{"xls"});
}

// Each extension of a type added through the plus button is registered in the file queue as a
// supported format, lower-cased and without its dot: "XLSX, .Csv" gives "xlsx" and "csv". The edit
// dialog titled "更新类型" shows the raw text; saving "ods" changes the button text, keeps Sheets
// selected, sends one signal, sets the filter to "ods" and registers "ods". A cancelled add dialog
// rebuilds nothing and registers nothing.
void TestPalettes::typeChangesRegisterFormatsAndKeepSelection()
{
    FileTypeWidgetContainer palette;
    palette.show();
    QVERIFY(!FileQueue::getSingleton().isSupportFormat("xlsx"));

    // Added through "+": the extensions become supported formats.
    ModalAnswer add("AddFileTypeDlg", [](QWidget* widget) {
        widget->findChild<QLineEdit*>("nameCtrl")->setText("Sheets");
        widget->findChild<QLineEdit*>("extNameCtrl")->setText("XLSX, .Csv");
        widget->findChild<QPushButton*>("confirmBtn")->click();
    });
    palette.addTypeButton()->click();
    QCOMPARE(viewOf(palette).names, QStringList{"Sheets"});
    QVERIFY(FileQueue::getSingleton().isSupportFormat("xlsx"));
    QVERIFY(FileQueue::getSingleton().isSupportFormat("csv"));

    // Edited while selected: the filter follows the new extensions.
    QTest::mouseClick(buttonNamed(viewOf(palette), "Sheets"), Qt::LeftButton);
    QCOMPARE(condition().getFileTypes(), (QStringList{"xlsx", "csv"}));
    QSignalSpy spy(&condition(), &FileGroupConditionManager::sigConditionChange);
    ModalAnswer menu("QMenu", [](QWidget* widget) { chooseMenuAction(widget, "更新"); });
    QString title;
    QString shownExt;
    ModalAnswer edit("AddFileTypeDlg", [&](QWidget* widget) {
        title = widget->windowTitle();
        QLineEdit* ext = widget->findChild<QLineEdit*>("extNameCtrl");
        shownExt = ext->text();
        ext->setText("ods");
        widget->findChild<QPushButton*>("confirmBtn")->click();
    });
    rightClick(buttonNamed(viewOf(palette), "Sheets"));
    QCOMPARE(title, QString("更新类型"));
    QCOMPARE(shownExt, QString("XLSX, .Csv"));
    QCOMPARE(viewOf(palette).buttons[0]->text(), QString("Sheets(ods)"));
    QCOMPARE(viewOf(palette).selected, QStringList{"Sheets"});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(condition().getFileTypes(), QStringList{"ods"});
    QVERIFY(FileQueue::getSingleton().isSupportFormat("ods"));

    // A rejected dialog rebuilds nothing.
    const QList<QPushButton*> before = viewOf(palette).buttons;
    ModalAnswer cancel("AddFileTypeDlg", [](QWidget* widget) {
        widget->findChild<QLineEdit*>("extNameCtrl")->setText("pdf");
        widget->findChild<QPushButton*>("cancelBtn")->click();
    });
    palette.addTypeButton()->click();
    QVERIFY(cancel.answered());
    QCOMPARE(viewOf(palette).buttons, before);
    QVERIFY(!FileQueue::getSingleton().isSupportFormat("pdf"));
}

// A 55-pixel move with the left button held offers no payload, and no QDrag object is created
// under the type item.
void TestPalettes::typesNeverDrag()
{
    const GroupTagTypeDataPtr type = addRecord("Docs", 2, 0, "doc");
    FileTypeWidgetNodeItem item(type);
    item.resize(80, 24);
    item.show();
    const QByteArray payload =
        dragPayload(&item, Qt::LeftButton, QPoint(5, 5), QPoint(60, 20), "application/x-file-tag");
    QVERIFY(payload.isNull());
    QVERIFY(!item.findChild<QDrag*>());
}

// Creates the application object and runs each private slot with its data rows, calling init
// before each one.
QTEST_MAIN(TestPalettes)
#include "test_palettes.moc"

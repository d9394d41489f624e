/*
 * Checks the main window's title bar: its built form and layout order, the message and logo
 * setters, the signals of its minimise, restore and close buttons, window dragging, the two-entry
 * menu and the picture dialogs it opens, the embedded resources and platform font substitution.
 * Tests that need a real window use BarWindow from WidgetTestUtil, which bundles a bar with a
 * window (w.bar, w.window) and finds buttons by name; the mouse helpers sendMouse, doubleClick and
 * dragBy come from the same header. The icon font is registered once in initTestCase, before any
 * bar is built.
 */
#include "shell/MainTitleBar.h"
#include "shell/PictureDialogs.h"
#include "shell/PlatformFonts.h"
#include "widgets/IconFontNames.h"
#include "WidgetTestUtil.h"
#include "widgets/ZFontIcon.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTimer>
#include <QtTest>

namespace {

// Every fully opaque pixel of the icon has `color`, and there is at least one.
bool drawnIn(const QIcon& icon, const QColor& color)
{
    // The icon is rendered at 32x32 and converted to ARGB32 so pixel() carries alpha for every
    // pixel; anti-aliased edge pixels with partial alpha are skipped, so only the glyph's solid
    // body is compared.
    const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) != 255)
                continue;
            ++opaque;
            // rgb() drops alpha, so a single opaque pixel in another colour fails at once.
            if (QColor(p).rgb() != color.rgb())
                return false;
        }
    }
    // A fully transparent icon, for example one whose glyph did not draw, has no opaque pixel and
    // gives false.
    return opaque > 0;
}

using TitleWindow = BarWindow<MainTitleBar>;

} // namespace

class TestMainTitleBar : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void form();
    void messageAndLogo();
    void buttonsSignal();
    void toggleFollowsWindow();
    void dragging();
    void menuEntries();
    void pictureDialogs_data();
    void pictureDialogs();
    void menuOpensDialogModally_data();
    void menuOpensDialogModally();
    void embeddedResources();
    void platformFontSubstitution();
};

void TestMainTitleBar::initTestCase()
{
    // A false result fails initTestCase, which skips every test after it.
    QVERIFY(ZFontIcon::addFont(IconFontNames::FileFreeSolid));
}

void TestMainTitleBar::form()
{
    MainTitleBar bar;
    QCOMPARE(bar.objectName(), QStringLiteral("MainTitleBar"));
    QCOMPARE(bar.size(), QSize(874, 37));
    QCOMPARE(bar.windowTitle(), QStringLiteral("MainTitleBar"));
    QCOMPARE(bar.findChild<QLabel*>("titleBarAppTitle")->text(), QStringLiteral("Tamsel"));
    QLabel* logo = bar.findChild<QLabel*>("logoLabel");
    QCOMPARE(logo->minimumSize(), QSize(24, 24));
    QCOMPARE(logo->maximumSize(), QSize(24, 24));
    QLabel* message = bar.findChild<QLabel*>("messageLabel");
    QCOMPARE(message->styleSheet(), QStringLiteral("color: rgb(0, 85, 255);"));
    QCOMPARE(message->maximumWidth(), 860);
    QCOMPARE(bar.findChild<QPushButton*>("titleBarMinBtn")->text(), QStringLiteral("-"));
    QCOMPARE(bar.findChild<QPushButton*>("titleBarRestoreBtn")->text(), QStringLiteral("口"));
    QCOMPARE(bar.findChild<QPushButton*>("titleBarCloseBtn")->text(), QStringLiteral("X"));
    QCOMPARE(bar.findChild<QPushButton*>("titleBarMinBtn")->minimumWidth(), 32);
    QCOMPARE(bar.findChild<QPushButton*>("titleBarCloseBtn")->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(bar.findChild<QPushButton*>("pushButton")->isFlat());

    // Left to right: logo, spacer, title, spacer, message, spacer, menu, three buttons.
    QLayout* layout = bar.layout();
    QCOMPARE(layout->objectName(), QStringLiteral("horizontalLayout"));
    // The ten items are the logo, three spacers, the title, the message, the menu button and the
    // three window buttons. Only indices 0, 1, 4, 5 and 9 are pinned, and the spacer at 5, after
    // the message, must be Expanding.
    QCOMPARE(layout->count(), 10);
    QCOMPARE(layout->contentsMargins(), QMargins(3, 2, 6, 2));
    QCOMPARE(layout->itemAt(0)->widget(), logo);
    QVERIFY(layout->itemAt(1)->spacerItem());
    QCOMPARE(layout->itemAt(4)->widget(), message);
    QCOMPARE(layout->itemAt(5)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(layout->itemAt(9)->widget()->objectName(), QStringLiteral("titleBarCloseBtn"));
}

void TestMainTitleBar::messageAndLogo()
{
    MainTitleBar bar;
    // The text is read back unchanged from messageLabel, non-Latin characters included.
    bar.setMessage(QStringLiteral("系统正在启动..."));
    QCOMPARE(bar.findChild<QLabel*>("messageLabel")->text(), QStringLiteral("系统正在启动..."));
    // The logo is applied as a border-image rule in the label's style sheet rather than as a
    // pixmap, so the check is on the sheet text.
    bar.setLogo(QStringLiteral(":/Corvane/qres/logo.png"));
    QCOMPARE(bar.findChild<QLabel*>("logoLabel")->styleSheet(),
             QStringLiteral("border-image: url(:/Corvane/qres/logo.png);"));
}

void TestMainTitleBar::buttonsSignal()
{
    MainTitleBar bar;
    QSignalSpy closed(&bar, &MainTitleBar::sigClose);
    QSignalSpy minimised(&bar, &MainTitleBar::sigMin);
    QSignalSpy maximised(&bar, &MainTitleBar::sigMax);
    QSignalSpy restored(&bar, &MainTitleBar::sigRestore);
    // The restore button toggles: its first click emits sigMax and its second sigRestore, so one
    // click on each of the other two buttons leaves all four spies at exactly one.
    bar.findChild<QPushButton*>("titleBarCloseBtn")->click();
    bar.findChild<QPushButton*>("titleBarMinBtn")->click();
    bar.findChild<QPushButton*>("titleBarRestoreBtn")->click();
    bar.findChild<QPushButton*>("titleBarRestoreBtn")->click();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(minimised.count(), 1);
    QCOMPARE(maximised.count(), 1);
    QCOMPARE(restored.count(), 1);
}

void TestMainTitleBar::toggleFollowsWindow()
{
    TitleWindow w(37);
    QSignalSpy maxSpy(w.bar, &MainTitleBar::sigMax);
    QSignalSpy restoreSpy(w.bar, &MainTitleBar::sigRestore);
    // The click must really maximise the window, not only emit sigMax.
    w.button("titleBarRestoreBtn")->click();
    QVERIFY(w.window.isMaximized());
    // A double-click on the bar itself, away from its buttons, toggles back like the restore
    // button, so each spy ends at one.
    doubleClick(w.bar, QPoint(400, 15));
    QVERIFY(!w.window.isMaximized());
    QCOMPARE(maxSpy.count(), 1);
    QCOMPARE(restoreSpy.count(), 1);
    // Maximised by the tray or the window manager: the next toggle restores.
    w.window.showMaximized();
    // The window was maximised without going through the bar, yet the click restores. This shows
    // the toggle goes by the window's actual state, and restoreSpy reaches 2.
    w.button("titleBarRestoreBtn")->click();
    QCOMPARE(restoreSpy.count(), 2);
    QVERIFY(!w.window.isMaximized());
}

void TestMainTitleBar::dragging()
{
    TitleWindow w(37);
    const QPoint start = w.window.pos();
    // The press at (400, 15) on the bar, moved by (30, 10), must move the window's top-left by
    // exactly that offset.
    dragBy(w.bar, QPoint(400, 15), QPoint(30, 10));
    QCOMPARE(w.window.pos(), start + QPoint(30, 10));

    // A press on a button of the bar is the button's.
    QPushButton* minBtn = w.button("titleBarMinBtn");
    // The press lands on the minimise button, and a move of (50, 50) then reaches the bar with no
    // button held. Since the drag never started on the bar, the window stays at start + (30, 10).
    sendMouse(minBtn, QEvent::MouseButtonPress, QPoint(3, 3), minBtn->mapToGlobal(QPoint(3, 3)));
    sendMouse(w.bar, QEvent::MouseMove, QPoint(400, 50), minBtn->mapToGlobal(QPoint(3, 3)) + QPoint(50, 50),
              Qt::NoButton);
    sendMouse(minBtn, QEvent::MouseButtonRelease, QPoint(3, 3), minBtn->mapToGlobal(QPoint(3, 3)),
              Qt::LeftButton, Qt::NoButton);
    QCOMPARE(w.window.pos(), start + QPoint(30, 10));

    // Maximised: no drag.
    doubleClick(w.bar, QPoint(400, 15));
    QVERIFY(w.window.isMaximized());
    const QPoint maximisedPos = w.window.pos();
    dragBy(w.bar, QPoint(400, 15), QPoint(40, 40));
    QCOMPARE(w.window.pos(), maximisedPos);
}

void TestMainTitleBar::menuEntries()
{
    MainTitleBar bar;
    QPushButton* menuButton = bar.findChild<QPushButton*>("pushButton");
    // Every opaque pixel of the menu button's icon, and later of both action icons, must be
    // exactly #481cfe.
    QVERIFY(drawnIn(menuButton->icon(), QColor("#481cfe")));
    QMenu* menu = menuButton->menu();
    QVERIFY(menu);
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("作者本人😄"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("牛肉面🍲"));
    for (QAction* action : actions)
        QVERIFY(drawnIn(action->icon(), QColor("#481cfe")));
    // The three glyphs differ.
    const QImage a = menuButton->icon().pixmap(32, 32).toImage();
    QVERIFY(a != actions.at(0)->icon().pixmap(32, 32).toImage());
    QVERIFY(actions.at(0)->icon().pixmap(32, 32).toImage() != actions.at(1)->icon().pixmap(32, 32).toImage());
}

void TestMainTitleBar::pictureDialogs_data()
{
    // Each row gives the dialog's class name, its title, the resource picture used as its
    // background and its size, which must equal the picture's pixel size.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QSize>("size");
    QTest::newRow("contact") << "MeDlg" << QStringLiteral("作者") << ":/Corvane/qres/me.png" << QSize(520, 692);
    QTest::newRow("thanks") << "PayNRMDlg" << QStringLiteral("面，加个🥚") << ":/Corvane/qres/nrm.jpg"
                            << QSize(520, 712);
}

void TestMainTitleBar::pictureDialogs()
{
    QFETCH(QString, className);
    QFETCH(QString, title);
    QFETCH(QString, picture);
    QFETCH(QSize, size);

    QWidget owner;
    // The class is chosen by the row's name. QScopedPointer deletes the dialog before owner, since
    // locals are destroyed in reverse order, and the dialog then leaves owner's children.
    QScopedPointer<QDialog> dialog(className == QLatin1String("MeDlg") ? static_cast<QDialog*>(new MeDlg(&owner))
                                                                       : new PayNRMDlg(&owner));
    QCOMPARE(dialog->objectName(), className);
    QCOMPARE(dialog->windowTitle(), title);
    // The background is a style sheet rule keyed on the class name, for example
    // "MeDlg{background-image:url(...me.png);}".
    QCOMPARE(dialog->styleSheet(), QStringLiteral("%1{background-image:url(%2);}").arg(className, picture));
    QCOMPARE(dialog->size(), size);
    // A QDialog stays a top-level window even with owner as its parent.
    QVERIFY(dialog->isWindow());

    // The picture fits the dialog exactly and is what the dialog shows.
    const QImage expected = QImage(picture).convertToFormat(QImage::Format_RGB32);
    // If the picture and dialog sizes differed, the sampled points would not correspond between
    // the grab and the file.
    QCOMPARE(expected.size(), size);
    const QImage shown = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The four points run from near the top-left to (500, 680), which lies inside both 520x692 and
    // 520x712.
    for (const QPoint& p : {QPoint(10, 10), QPoint(260, 200), QPoint(300, 500), QPoint(500, 680)})
        QCOMPARE(QColor(shown.pixel(p)), QColor(expected.pixel(p)));
}

void TestMainTitleBar::menuOpensDialogModally_data()
{
    // entry is the index of the menu action. Its class and size match the same dialog's row in
    // pictureDialogs.
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QSize>("size");
    QTest::newRow("contact") << 0 << "MeDlg" << QSize(520, 692);
    QTest::newRow("thanks") << 1 << "PayNRMDlg" << QSize(520, 712);
}

void TestMainTitleBar::menuOpensDialogModally()
{
    QFETCH(int, entry);
    QFETCH(QString, className);
    QFETCH(QSize, size);

    MainTitleBar bar;
    QString seenClass;
    QSize seenSize;
    bool seenModal = false;
    // exec() runs a local event loop, so this zero-delay timer fires inside it while the dialog is
    // the active modal widget. The lambda records what it sees and rejects the dialog, which ends
    // exec() and lets trigger() return.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // If no modal widget is up when the timer fires, nothing is recorded, and the comparisons
        // after trigger() then fail on the empty class name.
        if (!modal)
            return;
        seenClass = QString::fromLatin1(modal->metaObject()->className());
        seenSize = modal->size();
        seenModal = modal->isModal();
        // The dialog must be parented to the bar itself.
        QCOMPARE(modal->parentWidget(), &bar);
        static_cast<QDialog*>(modal)->reject();
    });
    bar.findChild<QPushButton*>("pushButton")->menu()->actions().at(entry)->trigger();
    QCOMPARE(seenClass, className);
    QCOMPARE(seenSize, size);
    QVERIFY(seenModal);
    // Destroyed when exec() returned.
    QVERIFY(bar.findChildren<QDialog*>().isEmpty());
}

void TestMainTitleBar::embeddedResources()
{
    const QIcon icon(QStringLiteral(":/Corvane/qres/icon.ico"));
    QVERIFY(!icon.isNull());
    // availableSizes lists only the images the .ico file itself contains, so both sizes must be
    // embedded.
    QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    QVERIFY(!QPixmap(QStringLiteral(":/Corvane/qres/icon.png")).isNull());
    QVERIFY(!QPixmap(QStringLiteral(":/Corvane/qres/logo.png")).isNull());
    // Each icon font is checked by its resource path, and the path is also the failure message.
    for (const char* font : {IconFontNames::FileFreeSolid, IconFontNames::FileFreeRegular,
                             IconFontNames::FileBrandsRegular})
        QVERIFY2(QFile::exists(QString::fromLatin1(font)), font);
    QFile licence(QStringLiteral(":/fa5/LICENSE.txt"));
    QVERIFY(licence.open(QIODevice::ReadOnly));
    // The licence for the fa5 fonts ships in the resources and must name the SIL Open Font
    // Licence.
    QVERIFY(licence.readAll().contains("SIL OFL"));
}

void TestMainTitleBar::platformFontSubstitution()
{
    const QString chosen = installPlatformFontSubstitutions();
    // An empty result means nothing was mapped, so there is nothing to check.
    if (chosen.isEmpty())
        QSKIP("no CJK font installed, or the platform has the font itself");
    // Qt stores substitute names in lower case, so the first substitute is compared with the
    // lowered family.
    QCOMPARE(QFont::substitutes(QStringLiteral("微软雅黑")).value(0), chosen.toLower());
    const QFont font(QStringLiteral("微软雅黑"));
    // QFontInfo reports the family actually resolved, so asking for the requested name must land
    // on the chosen installed font.
    QCOMPARE(QFontInfo(font).family(), chosen);
    QVERIFY(QFontMetrics(font).inFont(QChar(0x6587))); // 文
}

QTEST_MAIN(TestMainTitleBar)
#include "test_main_title_bar.moc"

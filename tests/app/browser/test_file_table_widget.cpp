/*
 * Tests FileTableWidget's click, double-click and hover signals by sending synthetic mouse events
 * to the viewport of a shown 6 x 2 table. It also checks the default form of the table and of
 * FileListWidgetContainer. As the tests expect, a press on column 0 is judged half a second later:
 * a lone click emits the clicked row, a double click emits only the double-clicked row, and
 * presses on other columns or empty space emit nothing. Hovering reports the row on column 0 and
 * -1 elsewhere, so tests wait with settle() before counting.
 */
#include "browser/BrowserMetaTypes.h"
#include "browser/FileListWidgetContainer.h"
#include "browser/FileTableWidget.h"
#include "WidgetTestUtil.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The global position is worked out from the target's own mapping, so the event agrees with a
// pointer at pos in that widget.
void send(QWidget* target, QEvent::Type type, const QPoint& pos,
          Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::LeftButton)
{
    sendMouse(target, type, pos, target->mapToGlobal(pos), button, buttons);
}

void click(QWidget* viewport, const QPoint& pos)
{
    send(viewport, QEvent::MouseButtonPress, pos);
    // The release carries no held buttons, as a real release does.
    send(viewport, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void hover(QWidget* viewport, const QPoint& pos)
{
    // A move with no button pressed, which reaches the table only because mouse tracking is on.
    send(viewport, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

// Takes the first argument of each emission, in order.
QList<int> rows(const QSignalSpy& spy)
{
    QList<int> result;
    for (const QList<QVariant>& args : spy)
        result.append(args.at(0).toInt());
    return result;
}

// A shown 6 x 2 table with its three spies.
struct Table
{
    Table()
    {
        table.setRowCount(6);
        table.setColumnCount(2);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 2; ++c)
                table.setItem(r, c, new QTableWidgetItem(QStringLiteral("%1,%2").arg(r).arg(c)));
        table.resize(400, 400);
        table.move(300, 300); // away from the pointer, so showing sends no enter event
        table.show();
        // Waits up to 30 s for the window to be exposed, so item rects and global positions are
        // real.
        QVERIFY(QTest::qWaitForWindowExposed(&table, 30000));
        QApplication::processEvents();
        // Events from showing are handled first and any hover value they caused is dropped, so
        // each test starts with empty spies.
        hovered.clear();
    }
    // visualItemRect is in viewport coordinates, which is why every event goes to viewport().
    QPoint cell(int row, int column) const { return table.visualItemRect(table.item(row, column)).center(); }
    QWidget* viewport() const { return table.viewport(); }
    // Waits past the 500 ms evaluation of every press so far.
    void settle() { QTest::qWait(700); }

    FileTableWidget table;
    QSignalSpy hovered{&table, &FileTableWidget::sigFullContentChanged};
    QSignalSpy clicked{&table, &FileTableWidget::sigClickFullContentChanged};
    QSignalSpy doubleClicked{&table, &FileTableWidget::sigDBClickFullContentChanged};
};

} // namespace

class TestFileTableWidget : public QObject
{
    Q_OBJECT
private slots:
    void form();
    void singleClick();
    void doubleClickOnly();
    void otherColumnIsSilent();
    void tripleClick();
    void twoPlainPresses();
    void emptyAreaClick();
    void hovering();
    void enterAndLeave();
    void createdByType_data();
    void createdByType();
    void containerPaintsBackground();
};

void TestFileTableWidget::form()
{
    FileTableWidget table;
    QCOMPARE(table.objectName(), QStringLiteral("FileTableWidget"));
    // The default size of 400 x 300 is also what createdByType expects.
    QCOMPARE(table.size(), QSize(400, 300));
    QCOMPARE(table.windowTitle(), QStringLiteral("FileTableWidget"));
    QVERIFY(!table.windowIcon().isNull());
    // Mouse tracking on both the table and its viewport is what the hover tests rely on.
    QVERIFY(table.testAttribute(Qt::WA_MouseTracking));
    QVERIFY(table.viewport()->hasMouseTracking());
    QCOMPARE(table.rowCount(), 0);
    QCOMPARE(table.columnCount(), 0);

    FileListWidgetContainer container;
    QCOMPARE(container.objectName(), QStringLiteral("FileListWidgetContainer"));
    QCOMPARE(container.size(), QSize(400, 300));
    QCOMPARE(container.windowTitle(), QStringLiteral("FileListWidgetContainer"));
    QVERIFY(!container.layout());
    QVERIFY(container.children().isEmpty());
}

void TestFileTableWidget::singleClick()
{
    Table t;
    click(t.viewport(), t.cell(3, 0));
    // The click signal waits for the press to be evaluated, so it has not arrived straight after
    // the release.
    QCOMPARE(t.clicked.count(), 0); // not before the half second
    QVERIFY(t.clicked.wait(1000));
    QCOMPARE(rows(t.clicked), QList<int>{3});
    t.settle();
    QCOMPARE(t.doubleClicked.count(), 0);
}

void TestFileTableWidget::doubleClickOnly()
{
    Table t;
    // doubleClick sends the press pair; the first press of the pair must not also produce a single
    // click.
    doubleClick(t.viewport(), t.cell(3, 0));
    QVERIFY(t.doubleClicked.wait(1000));
    QCOMPARE(rows(t.doubleClicked), QList<int>{3});
    t.settle();
    QCOMPARE(t.clicked.count(), 0);
    QCOMPARE(t.doubleClicked.count(), 1);
}

void TestFileTableWidget::otherColumnIsSilent()
{
    Table t;
    // Column 1 is the second column; only the first column gives click values.
    click(t.viewport(), t.cell(2, 1));
    doubleClick(t.viewport(), t.cell(4, 1));
    t.settle();
    QCOMPARE(t.clicked.count(), 0);
    QCOMPARE(t.doubleClicked.count(), 0);
    // The clicks themselves send no hover value either.
    QCOMPARE(rows(t.hovered), QList<int>());
}

void TestFileTableWidget::tripleClick()
{
    Table t;
    doubleClick(t.viewport(), t.cell(1, 0));
    click(t.viewport(), t.cell(1, 0));
    t.settle();
    // The extra 300 ms covers the evaluation of the third press, which starts later than that of
    // the pair.
    QTest::qWait(300);
    QCOMPARE(rows(t.doubleClicked), QList<int>{1});
    QCOMPARE(t.clicked.count(), 0);
}

void TestFileTableWidget::twoPlainPresses()
{
    Table t;
    // Two presses the platform does not pair: one single click, at the first
    // press's place; the second press's evaluation finds nothing left.
    click(t.viewport(), t.cell(1, 0));
    click(t.viewport(), t.cell(4, 0));
    t.settle();
    // Like tripleClick, this waits past the second press's own evaluation before counting.
    QTest::qWait(300);
    QCOMPARE(rows(t.clicked), QList<int>{1});
    QCOMPARE(t.doubleClicked.count(), 0);
}

void TestFileTableWidget::emptyAreaClick()
{
    Table t;
    const QRect last = t.table.visualItemRect(t.table.item(5, 0));
    // 40 px below the last row's bottom edge lies below every row, where no item is.
    click(t.viewport(), QPoint(last.center().x(), last.bottom() + 40));
    t.settle();
    QCOMPARE(t.clicked.count(), 0);
    QCOMPARE(t.doubleClicked.count(), 0);
}

void TestFileTableWidget::hovering()
{
    Table t;
    const QRect cell = t.table.visualItemRect(t.table.item(2, 0));
    hover(t.viewport(), cell.topLeft() + QPoint(2, 2));
    hover(t.viewport(), cell.center());
    // Two moves inside one cell give a single report, because only a change of hovered item is
    // sent.
    QCOMPARE(rows(t.hovered), QList<int>{2});

    // Empty space below the rows: nothing, and the hovered item is kept.
    const QRect last = t.table.visualItemRect(t.table.item(5, 0));
    hover(t.viewport(), QPoint(last.center().x(), last.bottom() + 40));
    hover(t.viewport(), cell.center());
    QCOMPARE(rows(t.hovered), QList<int>{2});

    // Every move over another column says -1 again.
    hover(t.viewport(), t.cell(2, 1));
    hover(t.viewport(), t.cell(2, 1) + QPoint(3, 0));
    QCOMPARE(rows(t.hovered), (QList<int>{2, -1, -1}));
    // Back on the first column the row is reported again.
    hover(t.viewport(), cell.center());
    // Moving from row 2 to row 5 on column 0 reports 5 straight away.
    hover(t.viewport(), t.cell(5, 0));
    QCOMPARE(rows(t.hovered), (QList<int>{2, -1, -1, 2, 5}));
}

void TestFileTableWidget::enterAndLeave()
{
    Table t;
    hover(t.viewport(), t.cell(0, 0));
    // The enter event goes to the table itself, not the viewport.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(t.table.mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(&t.table, &enter);
    // Hovering the same item again is reported, because entering forgot it.
    hover(t.viewport(), t.cell(0, 0));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&t.table, &leave);
    // The expected values are 0 from the first hover, -1 on enter, 0 again, and -1 on leave.
    QCOMPARE(rows(t.hovered), (QList<int>{0, -1, 0, -1}));
}

void TestFileTableWidget::createdByType_data()
{
    QTest::addColumn<QString>("className");
    QTest::newRow("row table") << "FileTableWidget";
    QTest::newRow("empty list form") << "FileListWidgetContainer";
}

void TestFileTableWidget::createdByType()
{
    QFETCH(QString, className);
    // The browser types are registered before creation by class name is tried.
    registerBrowserMetaTypes();
    verifyCreatedByType(className, QSize(400, 300));
}

void TestFileTableWidget::containerPaintsBackground()
{
    // A type selector gives the container a blue background, and the host is white; the
    // application sheet is cleared at the end so it does not carry over into later tests.
    qApp->setStyleSheet(QStringLiteral("QWidget#host { background: white; }"
                                       "FileListWidgetContainer { background: rgb(30, 90, 200); }"));
    QWidget host;
    host.setObjectName("host");
    // Without this attribute a plain QWidget would not paint its style-sheet background.
    host.setAttribute(Qt::WA_StyledBackground);
    host.resize(100, 50);
    auto* container = new FileListWidgetContainer(&host);
    // The container covers only the left half, so x = 25 must be its blue and x = 75 the host's
    // white.
    container->setGeometry(0, 0, 50, 50);
    // grab renders the widget tree without showing it.
    const QImage image = host.grab().toImage();
    QCOMPARE(QColor(image.pixel(25, 25)), QColor(30, 90, 200));
    QCOMPARE(QColor(image.pixel(75, 25)), QColor(Qt::white));
    qApp->setStyleSheet(QString());
}

// QTEST_MAIN builds a full QApplication, which the shown widgets and style sheets need.
QTEST_MAIN(TestFileTableWidget)
#include "test_file_table_widget.moc"

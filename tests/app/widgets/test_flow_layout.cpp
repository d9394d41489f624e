/*
 * Checks FlowLayout placement and size reporting by filling a never-shown container with Box
 * widgets of fixed size hints, calling setGeometry and comparing the geometry each box receives.
 * Gaps come from the constructor arguments or, when those are -1, from the widget style or the
 * enclosing layout, which GapStyle and a nested QVBoxLayout make known. The data rows pin
 * wrapping, margins and row heights. Other slots cover an empty layout, out-of-range indexes and
 * which objects a deleted layout destroys.
 */
#include "widgets/FlowLayout.h"

#include <QPointer>
#include <QProxyStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

namespace {

// A widget whose size hint is exactly `hint`.
class Box : public QWidget
{
public:
    // Both hints return the same size, so the layout's minimum and preferred sizes come from one
    // value, which geometry() relies on when it checks minimumSize against the widest hint.
    Box(QSize hint, QWidget* parent) : QWidget(parent), hint(hint) {}
    QSize sizeHint() const override { return hint; }
    QSize minimumSizeHint() const override { return hint; }

private:
    QSize hint;
};

// Known layout gaps: horizontal 9 from the metric, vertical from layoutSpacing.
class GapStyle : public QProxyStyle
{
public:
    // Fusion is the base so that metrics not overridden here come from one fixed style rather than
    // the platform default.
    GapStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_LayoutHorizontalSpacing)
            return 9;
        // A vertical metric of -1 sends the layout on to layoutSpacing, which gives 3; styleGaps
        // sees it as the third box at y 13.
        if (metric == PM_LayoutVerticalSpacing)
            return -1;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int layoutSpacing(QSizePolicy::ControlType, QSizePolicy::ControlType, Qt::Orientation orientation,
                      const QStyleOption*, const QWidget*) const override
    {
        return orientation == Qt::Vertical ? 3 : 5;
    }
};

// Counts its own destruction through a shared int so a test can tell whether the layout deleted
// its items; the int must outlive every item.
class CountedItem : public QWidgetItem
{
public:
    CountedItem(QWidget* w, int* deleted) : QWidgetItem(w), deleted(deleted) {}
    ~CountedItem() override { ++*deleted; }

private:
    int* deleted;
};

// Creates one Box per hint as a child of container and adds it to layout in order, so boxes[i] and
// hints[i] share an index.
QList<Box*> addBoxes(QWidget* container, FlowLayout* layout, const QList<QSize>& hints)
{
    QList<Box*> boxes;
    for (const QSize& hint : hints) {
        auto* box = new Box(hint, container);
        layout->addWidget(box);
        box->show(); // shown explicitly, as the palettes do; hidden items take no room
        boxes.append(box);
    }
    return boxes;
}

} // namespace

class TestFlowLayout : public QObject
{
    Q_OBJECT
private slots:
    void geometry_data();
    void geometry();
    void emptyLayout();
    void styleGaps();
    void layoutParentGap();
    void indexBounds();
    void deletingLayoutKeepsWidgets();
};

void TestFlowLayout::geometry_data()
{
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("hSpacing");
    QTest::addColumn<int>("vSpacing");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<QSize>>("hints");
    QTest::addColumn<QList<QRect>>("expected");
    QTest::addColumn<int>("height");

    // Inner rectangle x 4 .. right() 103 (inner width 100).
    QTest::newRow("exact inner width wraps")
        << 4 << 0 << 0 << 108 << QList<QSize>{{50, 20}, {50, 20}}
        << QList<QRect>{{4, 4, 50, 20}, {4, 24, 50, 20}} << 48;
    // An item stays on the row only while x + width is at most the inner right() of 103, so the
    // last pixel column is never filled: 54 + 50 = 104 wrapped in the row above, 54 + 49 = 103
    // fits here, and the height is 4 + 20 + 4 = 28.
    QTest::newRow("one pixel narrower fits")
        << 4 << 0 << 0 << 108 << QList<QSize>{{50, 20}, {49, 20}}
        << QList<QRect>{{4, 4, 50, 20}, {54, 4, 49, 20}} << 28;
    // x runs 4, then 4 + 30 + 5 = 39, then 74, and 74 + 30 = 104 passes 103, so the third box
    // wraps to y = 4 + 20 + 7 = 31, and the height is 31 + 20 + 4 = 55.
    QTest::newRow("own gaps")
        << 4 << 5 << 7 << 108 << QList<QSize>{{30, 20}, {30, 20}, {30, 20}}
        << QList<QRect>{{4, 4, 30, 20}, {39, 4, 30, 20}, {4, 31, 30, 20}} << 55;
    // With no margin right() is 90, so the third box fits exactly (60 + 30 = 90) and only the
    // fourth wraps.
    QTest::newRow("zero gaps touch")
        << 0 << 0 << 0 << 91 << QList<QSize>{{30, 10}, {30, 10}, {30, 10}, {30, 10}}
        << QList<QRect>{{0, 0, 30, 10}, {30, 0, 30, 10}, {60, 0, 30, 10}, {0, 10, 30, 10}} << 20;
    // A box at the start of a row is placed even when it is wider than the inner width, keeping
    // its hinted 200, so no empty row comes before it.
    QTest::newRow("too wide item stands alone unshrunk")
        << 4 << 0 << 0 << 108 << QList<QSize>{{200, 20}, {30, 20}}
        << QList<QRect>{{4, 4, 200, 20}, {4, 24, 30, 20}} << 48;
    // After the wide box x would be 4 + 200 + 2 = 206, so the next box wraps again: rows at y 4,
    // 26 and 48, and a height of 48 + 20 + 4 = 72.
    QTest::newRow("too wide item after others starts a row")
        << 4 << 2 << 2 << 108 << QList<QSize>{{30, 20}, {200, 20}, {30, 20}}
        << QList<QRect>{{4, 4, 30, 20}, {4, 26, 200, 20}, {4, 48, 30, 20}} << 72;
    // The second row starts below the 30-high box: y = 4 + 30 + 6 = 40, and the height is 40 + 10
    // + 4 = 54.
    QTest::newRow("row height is the tallest item")
        << 4 << 0 << 6 << 108 << QList<QSize>{{40, 10}, {40, 30}, {40, 10}}
        << QList<QRect>{{4, 4, 40, 10}, {44, 4, 40, 30}, {4, 40, 40, 10}} << 54;
}

void TestFlowLayout::geometry()
{
    QFETCH(int, margin);
    QFETCH(int, hSpacing);
    QFETCH(int, vSpacing);
    QFETCH(int, width);
    QFETCH(QList<QSize>, hints);
    QFETCH(QList<QRect>, expected);
    QFETCH(int, height);

    QWidget container;
    auto* layout = new FlowLayout(&container, margin, hSpacing, vSpacing);
    const QList<Box*> boxes = addBoxes(&container, layout, hints);

    // heightForWidth is asked first and the geometry is then set to that height, so both must
    // agree on where the rows wrap.
    QVERIFY(layout->hasHeightForWidth());
    QCOMPARE(layout->expandingDirections(), Qt::Orientations());
    QCOMPARE(layout->heightForWidth(width), height);
    layout->setGeometry(QRect(0, 0, width, height));
    for (int i = 0; i < boxes.size(); ++i)
        QCOMPARE(boxes.at(i)->geometry(), expected.at(i));

    // The minimum size is the largest item minimum plus the margins.
    QSize widest;
    for (const QSize& h : hints)
        widest = widest.expandedTo(h);
    // widest takes the largest width and the largest height separately, possibly from different
    // hints, and only the margins are added, no gaps.
    QCOMPARE(layout->minimumSize(), widest + QSize(2 * margin, 2 * margin));
    QCOMPARE(layout->sizeHint(), layout->minimumSize());
}

void TestFlowLayout::emptyLayout()
{
    QWidget container;
    // Gaps of -1 defer to the style or the enclosing layout; with no items none of them is used,
    // and only the margin shapes the reported sizes.
    auto* layout = new FlowLayout(&container, 4, -1, -1);
    QCOMPARE(layout->count(), 0);
    QCOMPARE(layout->minimumSize(), QSize(7, 7));
    QCOMPARE(layout->sizeHint(), QSize(7, 7));
    QCOMPARE(layout->heightForWidth(300), 8);
}

void TestFlowLayout::styleGaps()
{
    // The style is declared before the container so it is destroyed after every widget that uses
    // it; setStyle does not take ownership.
    GapStyle style;
    QWidget container;
    container.setStyle(&style);
    auto* layout = new FlowLayout(&container, 0, -1, -1);
    const QList<Box*> boxes = addBoxes(&container, layout, {{40, 10}, {40, 10}, {40, 10}});
    // Each box gets the style too, because the vertical fallback comes from the item's
    // layoutSpacing.
    for (Box* b : boxes)
        b->setStyle(&style);
    // The generic spacing of QLayout is never read by the placement.
    layout->setSpacing(17);

    // At width 100 the third box would start at 49 + 40 + 9 = 98, and 98 + 40 passes right() 99,
    // so it wraps.
    layout->setGeometry(QRect(0, 0, 100, 100));
    QCOMPARE(boxes.at(0)->geometry(), QRect(0, 0, 40, 10));
    QCOMPARE(boxes.at(1)->geometry(), QRect(49, 0, 40, 10)); // the widget's metric
    QCOMPARE(boxes.at(2)->geometry(), QRect(0, 13, 40, 10)); // metric -1: the item's layoutSpacing
}

void TestFlowLayout::layoutParentGap()
{
    QWidget container;
    auto* outer = new QVBoxLayout(&container);
    outer->setSpacing(11);
    // Made without a parent widget: addLayout adopts it into outer, and with -1 gaps both
    // directions take outer's spacing of 11.
    auto* layout = new FlowLayout(nullptr, 0, -1, -1);
    outer->addLayout(layout);
    const QList<Box*> boxes = addBoxes(&container, layout, {{40, 10}, {40, 10}, {40, 10}});
    layout->setGeometry(QRect(0, 0, 100, 100));
    // 40 + 11 = 51 across and 10 + 11 = 21 down; the third box wraps because 51 + 40 + 11 = 102
    // already passes 99.
    QCOMPARE(boxes.at(1)->geometry(), QRect(51, 0, 40, 10));
    QCOMPARE(boxes.at(2)->geometry(), QRect(0, 21, 40, 10));
}

void TestFlowLayout::indexBounds()
{
    QWidget container;
    auto* layout = new FlowLayout(&container, 0, 0, 0);
    addBoxes(&container, layout, {{10, 10}, {10, 10}});
    // itemAt and takeAt return null for indexes below zero or at count, and the failed takeAt
    // calls leave count unchanged.
    QVERIFY(!layout->itemAt(-1));
    QVERIFY(!layout->itemAt(2));
    QVERIFY(!layout->takeAt(-1));
    QVERIFY(!layout->takeAt(layout->count()));
    QCOMPARE(layout->count(), 2);
    QLayoutItem* first = layout->itemAt(0);
    QLayoutItem* taken = layout->takeAt(0);
    QCOMPARE(taken, first);
    QCOMPARE(layout->count(), 1);
    // takeAt hands the item to the caller; deleting a QWidgetItem does not delete its Box, which
    // the container still owns.
    delete taken;
}

void TestFlowLayout::deletingLayoutKeepsWidgets()
{
    QWidget container;
    auto* layout = new FlowLayout(&container, 0, 0, 0);
    int deleted = 0;
    QPointer<QWidget> a = new QWidget(&container);
    QPointer<QWidget> b = new QWidget(&container);
    layout->addItem(new CountedItem(a, &deleted));
    layout->addItem(new CountedItem(b, &deleted));
    // The layout deletes both of its items, counted through deleted, but not the widgets: a
    // QPointer would turn null had they been destroyed.
    delete layout;
    QCOMPARE(deleted, 2);
    QVERIFY(a);
    QVERIFY(b);
}

QTEST_MAIN(TestFlowLayout)
#include "test_flow_layout.moc"

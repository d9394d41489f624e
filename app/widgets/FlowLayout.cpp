/*
 * Implements the flow layout. doLayout is the single pass used both to measure the height for a
 * width (heightForWidth) and to place the items (setGeometry). The layout owns the items added to
 * it and deletes them when it is destroyed. A negative gap falls back first to the parent widget's
 * style metric or the parent layout's spacing. If that is also -1, the style's push-button spacing
 * is used.
 */
#include "widgets/FlowLayout.h"

#include <QApplication>
#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent)
    , hSpacing(hSpacing)
    , vSpacing(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

int FlowLayout::count() const
{
    return items.size();
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    // The layout never claims more room than its items' hints.
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QSize FlowLayout::sizeHint() const
{
    // The hint is the widest and tallest single item minimum plus margins, the least that still
    // fits one item per row.
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::horizontalSpacing(const QLayoutItem* item) const
{
    return smartSpacing(hSpacing, QStyle::PM_LayoutHorizontalSpacing, Qt::Horizontal, item);
}

int FlowLayout::verticalSpacing(const QLayoutItem* item) const
{
    return smartSpacing(vSpacing, QStyle::PM_LayoutVerticalSpacing, Qt::Vertical, item);
}

int FlowLayout::doLayout(const QRect& rect, bool measureOnly) const
{
    int left = 0, top = 0, right = 0, bottom = 0;
    getContentsMargins(&left, &top, &right, &bottom);
    const QRect inner = rect.adjusted(left, top, -right, -bottom);
    int x = inner.x();
    int y = inner.y();
    int lineHeight = 0;

    for (QLayoutItem* item : items) {
        const int spaceX = horizontalSpacing(item);
        const int spaceY = verticalSpacing(item);
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + spaceX;
        // A row wraps only when the item's right edge would pass the inner right edge and the row
        // already holds an item (lineHeight > 0). An item wider than the area therefore sits alone
        // on its row instead of wrapping forever. Example: inner right 99, items 60 wide, gap 6:
        // the first item goes at x 0, the next would end at 66 + 60 = 126, so it starts a new row.
        if (x + hint.width() > inner.right() && lineHeight > 0) {
            x = inner.x();
            y = y + lineHeight + spaceY;
            nextX = x + hint.width() + spaceX;
            lineHeight = 0;
        }
        if (!measureOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = qMax(lineHeight, hint.height());
    }
    // The height runs from rect's top to the last row's bottom plus the bottom margin, and the top
    // margin is included because y started at inner.y(). Example: rect y 0, top margin 9, one row
    // 20 high, bottom margin 9 gives 9 + 20 - 0 + 9 = 38.
    return y + lineHeight - rect.y() + bottom;
}

int FlowLayout::smartSpacing(int own, QStyle::PixelMetric metric, Qt::Orientation orientation,
                             const QLayoutItem* item) const
{
    // A gap of 0 or more given to the constructor always wins.
    if (own >= 0)
        return own;
    int spacing = -1;
    QObject* owner = parent();
    if (owner && owner->isWidgetType()) {
        QWidget* pw = static_cast<QWidget*>(owner);
        spacing = pw->style()->pixelMetric(metric, nullptr, pw);
    } else if (QLayout* pl = qobject_cast<QLayout*>(owner)) {
        spacing = pl->spacing();
    }
    if (spacing != -1)
        return spacing;
    // The style of the item's widget decides; an item without a widget (never
    // made by the program) asks the layout's widget or the application style.
    const QWidget* w = item ? item->widget() : nullptr;
    const QStyle* style = w ? w->style() : (parentWidget() ? parentWidget()->style() : QApplication::style());
    return style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, orientation,
                                nullptr, nullptr);
}

/*
 * Turns mouse events on a table into row signals for first-column items. Hover is tracked through
 * hoverItem, so a signal goes out only when the item under the cursor changes. Clicks are counted
 * in clickCount: each press adds 1 and schedules evaluateClicks 500 ms later, and a double-click
 * adds 5. The first evaluation to run reads the count and clears it.
 */
#include "browser/FileTableWidget.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>

FileTableWidget::FileTableWidget(QWidget* parent)
    : QTableWidget(parent)
{
    setupUi();
}

FileTableWidget::~FileTableWidget() = default;

void FileTableWidget::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FileTableWidget");
    resize(400, 300);
    setWindowIcon(QIcon(QStringLiteral(":/Corvane/qres/icon.ico")));
    setAttribute(Qt::WA_MouseTracking);
    setWindowTitle(QCoreApplication::translate("FileTableWidget", "FileTableWidget"));
    QMetaObject::connectSlotsByName(this);
}

int FileTableWidget::rowOf(QTableWidgetItem* item)
{
    // Gives -1 for a null item or for an item that belongs to no table.
    QTableWidget* table = item ? item->tableWidget() : nullptr;
    return table ? table->row(item) : -1;
}

void FileTableWidget::mousePressEvent(QMouseEvent* event)
{
    QAbstractItemView::mousePressEvent(event);
    const QPoint pos = event->position().toPoint();
    // The press position is captured, so the row is judged where the press happened, not where the
    // cursor is 500 ms later.
    QTimer::singleShot(500, this, [this, pos] { evaluateClicks(pos); });
    clickCount += 1;
}

void FileTableWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    QAbstractItemView::mouseDoubleClickEvent(event);
    // A double-click arrives after one press, so it totals 1 + 5 = 6, the threshold that
    // evaluateClicks uses.
    clickCount += 5;
}

void FileTableWidget::evaluateClicks(const QPoint& pos)
{
    const int clicks = clickCount;
    // Cleared here so a later timer from the same burst finds 0 and returns. Press, double-click,
    // press gives 7 to the first timer, which emits one double-click signal; the second timer
    // emits nothing.
    clickCount = 0;
    if (clicks <= 0)
        return;
    QTableWidgetItem* item = itemAt(pos);
    if (!item || item->column() != 0)
        return;
    if (clicks >= 6)
        emit sigDBClickFullContentChanged(rowOf(item));
    else
        emit sigClickFullContentChanged(rowOf(item));
}

void FileTableWidget::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractItemView::mouseMoveEvent(event);
    QTableWidgetItem* item = itemAt(event->position().toPoint());
    // Over empty space nothing is emitted and the last hover item is kept.
    if (!item || item == hoverItem)
        return;
    // An item outside the first column counts as no hover.
    if (item->column() != 0) {
        hoverItem = nullptr;
        emit sigFullContentChanged(-1);
        return;
    }
    hoverItem = item;
    emit sigFullContentChanged(rowOf(item));
}

void FileTableWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Entering and leaving both clear the hover, so the next move onto an item emits its row
    // again.
    hoverItem = nullptr;
    emit sigFullContentChanged(-1);
}

void FileTableWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hoverItem = nullptr;
    emit sigFullContentChanged(-1);
}

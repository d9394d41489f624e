/*
 * Draws a widget's style-sheet look by passing PE_Widget to the widget's style, with an option
 * filled from the widget's state; BackgroundWidget paints nothing else.
 */
#include "widgets/BackgroundWidget.h"

#include <QPainter>
#include <QStyleOption>

void paintStyleSheetBackground(QWidget* widget)
{
    QStyleOption option;
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

BackgroundWidget::BackgroundWidget(QWidget* parent)
    : QWidget(parent)
{
}

void BackgroundWidget::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
}

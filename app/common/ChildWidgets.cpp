#include "common/ChildWidgets.h"

#include <QStyle>
#include <QWidget>

ShowAtOnce::ShowAtOnce(QWidget* parent)
    : parent(parent)
    , hidden(parent->isVisible() && !parent->isWindow())
{
    if (hidden)
        parent->hide();
}

ShowAtOnce::~ShowAtOnce()
{
    if (hidden)
        parent->show();
}

namespace ChildWidgets {

void repolish(QWidget* widget)
{
    // A widget not polished yet takes its properties into account when it
    // is first polished (at the latest when it is shown).
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

} // namespace ChildWidgets

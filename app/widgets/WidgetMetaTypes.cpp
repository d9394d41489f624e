/*
 * Asking each class's meta type for its id registers that type with Qt.
 */
#include "widgets/WidgetMetaTypes.h"

#include "widgets/FrameLessDialog.h"
#include "widgets/FrameLessTitleBar.h"

void registerWidgetMetaTypes()
{
    FrameLessDialog::staticMetaObject.metaType().id();
    FrameLessTitleBar::staticMetaObject.metaType().id();
}

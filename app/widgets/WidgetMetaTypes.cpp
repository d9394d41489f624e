#include "WidgetMetaTypes.h"

#include "FrameLessDialog.h"
#include "FrameLessTitleBar.h"

void registerWidgetMetaTypes()
{
    FrameLessDialog::staticMetaObject.metaType().id();
    FrameLessTitleBar::staticMetaObject.metaType().id();
}

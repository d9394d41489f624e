/*
 * Asking each class's meta type for its id registers that type with Qt, so it can later be made by
 * name.
 */
#include "browser/BrowserMetaTypes.h"

#include "browser/FileListWidgetContainer.h"
#include "browser/FileTableWidget.h"

void registerBrowserMetaTypes()
{
    FileTableWidget::staticMetaObject.metaType().id();
    FileListWidgetContainer::staticMetaObject.metaType().id();
}

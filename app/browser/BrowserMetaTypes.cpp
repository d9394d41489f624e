#include "BrowserMetaTypes.h"

#include "FileListWidgetContainer.h"
#include "FileTableWidget.h"

void registerBrowserMetaTypes()
{
    FileTableWidget::staticMetaObject.metaType().id();
    FileListWidgetContainer::staticMetaObject.metaType().id();
}

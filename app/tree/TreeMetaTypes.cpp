#include "TreeMetaTypes.h"

#include "GroupMenu.h"
#include "LeftBarWnd.h"

void registerTreeMetaTypes()
{
    LeftBarWnd::staticMetaObject.metaType().id();
    GroupMenu::staticMetaObject.metaType().id();
}

/*
 * Asking each class for its meta type id registers it; the ids themselves are discarded.
 */
#include "tree/TreeMetaTypes.h"

#include "tree/GroupMenu.h"
#include "tree/LeftBarWnd.h"

void registerTreeMetaTypes()
{
    LeftBarWnd::staticMetaObject.metaType().id();
    GroupMenu::staticMetaObject.metaType().id();
}

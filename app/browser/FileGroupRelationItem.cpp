/*
 * A group label of a file that opens a one-entry menu on every mouse release and, when that entry
 * is chosen, removes the file–group relation and tells its cell to reload.
 */
#include "browser/FileGroupRelationItem.h"

#include "common/NestedLoops.h"

#include "Ledgerwick/FileDataService.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

FileGroupRelationItem::FileGroupRelationItem(int fileDataId, int groupId, QWidget* parent)
    : QLabel(parent)
    , fileDataId(fileDataId)
    , groupId(groupId)
{
}

FileGroupRelationItem::~FileGroupRelationItem() = default;

void FileGroupRelationItem::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    QMenu menu;
    menu.addAction(QStringLiteral("删除"));
    // The menu runs its own event loop, during which the cell may delete this label; the QPointer
    // tells afterwards whether it still exists.
    const QPointer<FileGroupRelationItem> self(this);
    const QAction* chosen = nullptr;
    {
        const NestedLoopScope loop;
        chosen = menu.exec(event->globalPosition().toPoint());
    }
    // Dismissing the menu gives a null action and does nothing.
    if (!self || !chosen || chosen->text().compare(QStringLiteral("删除"), Qt::CaseSensitive) != 0)
        return;
    if (FileDataService* service = FileDataService::getSingletonPtr())
        service->removeGroupRelation(fileDataId, groupId);
    emit sigFileGroupDataRelationChanged();
}

/*
 * Implements the file-type button. Its label is the type's name with its extensions in
 * parentheses, coloured from the type's record through PaletteSupport. A right click opens a menu
 * whose first entry edits the type in AddFileTypeDlg and whose second deletes it through
 * GroupTagTypeService. Each path that changes the store ends by emitting sigFileTypeChange.
 */
#include "palettes/FileTypeWidgetNodeItem.h"

#include "common/SystemDialogs.h"
#include "palettes/AddFileTypeDlg.h"
#include "palettes/PaletteSupport.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>

FileTypeWidgetNodeItem::FileTypeWidgetNodeItem(const GroupTagTypeDataPtr& typeData, QWidget* parent)
    : QPushButton(parent)
    , typeData(typeData)
{
    setCursor(Qt::PointingHandCursor);
    applyStyle();
}

FileTypeWidgetNodeItem::~FileTypeWidgetNodeItem() = default;

void FileTypeWidgetNodeItem::applyStyle()
{
    // Without a type there is no name or colour to show, so the button keeps the look it has.
    if (!typeData)
        return;
    PaletteSupport::applyButtonLook(this, "FileTypeWidgetNodeItem",
                                    QStringLiteral("%1(%2)").arg(QString::fromStdWString(typeData->name),
                                                                 QString::fromStdWString(typeData->extName)),
                                    *typeData, selected);
}

void FileTypeWidgetNodeItem::mousePressEvent(QMouseEvent* event)
{
    QPushButton::mousePressEvent(event);
}

void FileTypeWidgetNodeItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the right button is handled here. Skipping QPushButton's release handler for it means a
    // right click never emits clicked and so never changes the selection.
    if (event->button() != Qt::RightButton) {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    showContextMenu(event->globalPosition().toPoint());
}

void FileTypeWidgetNodeItem::showContextMenu(const QPoint& globalPos)
{
    if (!typeData)
        return;
    QMenu menu;
    menu.addAction(QStringLiteral("更新"));
    menu.addAction(QStringLiteral("删除"));
    // exec blocks until the menu closes; a null action means it was dismissed without a choice.
    QAction* chosen = menu.exec(globalPos);
    if (!chosen)
        return;
    // The two actions are told apart by their text alone, so a label changed where it is added
    // must be changed here too.
    if (chosen->text() == QStringLiteral("更新")) {
        AddFileTypeDlg dlg(typeData->id, this);
        // A cancelled dialog emits nothing, so the palette is left as it was.
        if (dlg.exec() == QDialog::Accepted)
            emit sigFileTypeChange();
    } else if (chosen->text() == QStringLiteral("删除")) {
        if (!SystemDialogs::confirmDeletion(this, QStringLiteral("确认要删除吗？")))
            return;
        // Without the service nothing is removed, yet the signal below is still emitted.
        if (GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr())
            service->remove(typeData->id);
        emit sigFileTypeChange();
    }
}

/*
 * Implements one tag button, shown either in the palette or in a file's tag cell. It styles itself
 * from its tag record and selection state. A left press records the start point, and a move past
 * the drag distance starts a drag carrying the tag id with a picture of the tag. A right release
 * opens a menu whose entries depend on the mode. The chosen entry edits or deletes the tag, or
 * removes it from file `fileDataId`, then signals the owner to rebuild.
 */
#include "palettes/FileTagWidgetNodeItem.h"

#include "common/RecordColors.h"
#include "common/NestedLoops.h"
#include "common/RecordDrag.h"
#include "palettes/AddFileTagDlg.h"
#include "palettes/PaletteSupport.h"

#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTextOption>

FileTagWidgetNodeItem::FileTagWidgetNodeItem(const GroupTagTypeDataPtr& tag, int mode, QWidget* parent)
    : QPushButton(parent)
    , tag(tag)
    , pressPos(RecordDrag::noPress())
    , mode(mode)
{
    setCursor(Qt::PointingHandCursor);
    applyStyle();
}

FileTagWidgetNodeItem::~FileTagWidgetNodeItem() = default;

void FileTagWidgetNodeItem::applyStyle()
{
    if (!tag)
        return;
    PaletteSupport::applyButtonLook(this, "FileTagWidgetNodeItem",
                                    QStringLiteral("%1").arg(QString::fromStdWString(tag->name)), *tag, selected);
}

void FileTagWidgetNodeItem::mousePressEvent(QMouseEvent* event)
{
    // Any press clears the start point, so only a left press can later start a drag.
    pressPos = RecordDrag::noPress();
    if (event->button() == Qt::LeftButton)
        pressPos = event->position().toPoint();
    QPushButton::mousePressEvent(event);
}

void FileTagWidgetNodeItem::mouseMoveEvent(QMouseEvent* event)
{
    QPushButton::mouseMoveEvent(event);
    // The base class handles the move first. Without a tag or before the drag distance is reached,
    // nothing else happens.
    if (!tag || !RecordDrag::dragDistanceReached(pressPos, event->position().toPoint()))
        return;
    // The drag may run its own event loop, during which a palette rebuild can delete this button.
    // The guard shows whether it still exists.
    const QPointer<FileTagWidgetNodeItem> self(this);
    RecordDrag::runDrag(this, RecordDrag::TagMimeType, RecordDrag::idPayload(tag->id),
                        dragPicture());
    // Clearing the start point stops the next move from starting a second drag.
    if (self)
        pressPos = RecordDrag::noPress();
}

QPixmap FileTagWidgetNodeItem::dragPicture() const
{
    // Same size as the button, filled with the tag's background colour and carrying its name in
    // the text colour, with defaults for unusable colour text.
    QPixmap picture(size());
    picture.fill(RecordColors::recordColor(QString::fromStdWString(tag->backColor),
                                           RecordColors::DefaultBackColor));
    QPainter painter(&picture);
    painter.setPen(RecordColors::recordColor(QString::fromStdWString(tag->foreColor),
                                             RecordColors::DefaultForeColor));
    painter.drawText(QRectF(picture.rect()), QString::fromStdWString(tag->name), QTextOption());
    return picture;
}

void FileTagWidgetNodeItem::mouseReleaseEvent(QMouseEvent* event)
{
    QPushButton::mouseReleaseEvent(event);
    // Releasing ends any pending drag start.
    pressPos = RecordDrag::noPress();
    if (event->button() == Qt::RightButton)
        showContextMenu(event->globalPosition().toPoint());
}

void FileTagWidgetNodeItem::showContextMenu(const QPoint& globalPos)
{
    // Modes other than the palette and file-cell modes get no menu.
    if (!tag || (mode != PaletteMode && mode != FileCellMode))
        return;
    QMenu menu;
    // Only palette buttons offer the update entry; both modes offer the delete entry.
    if (mode == PaletteMode)
        menu.addAction(QStringLiteral("更新"));
    menu.addAction(QStringLiteral("删除"));
    const QPointer<FileTagWidgetNodeItem> self(this);
    QAction* chosen = nullptr;
    {
        const NestedLoopScope loop;
        chosen = menu.exec(globalPos);
    }
    // The button may have been deleted while the menu was open, and a dismissed menu returns no
    // action.
    if (!self || !chosen)
        return;
    // Entries are told apart by their text, combined with the mode.
    const QString text = chosen->text();
    if (mode == PaletteMode && text == QStringLiteral("更新")) {
        AddFileTagDlg dlg(tag->id, this);
        if (dlg.exec() == QDialog::Accepted)
            emit sigFileTagChanged();
    } else if (mode == PaletteMode && text == QStringLiteral("删除")) {
        if (GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr())
            service->remove(tag->id);
        // Emitted even when the service is missing, so the palette rebuilds either way.
        emit sigFileTagChanged();
    } else if (mode == FileCellMode && text == QStringLiteral("删除")) {
        // In a file cell, delete removes only this file's link to the tag; the tag record itself
        // stays.
        if (FileDataService* service = FileDataService::getSingletonPtr())
            service->removeTagRelation(fileDataId, tag->id);
        emit sigFileTagDataRelationChanged();
    }
}

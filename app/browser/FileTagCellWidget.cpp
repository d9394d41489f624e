/*
 * Lists the tags of the file set through setFileDataId as FileTagWidgetNodeItem buttons in a
 * FlowLayout. reload is the one path that builds them: it asks GroupTagTypeService for the file's
 * tags, releases the old buttons and adds one new button per tag. It runs after a new id is set,
 * after an accepted drop, and whenever a button reports that its tag relation changed. Drops are
 * screened by DropPayload for the tag MIME type, and dropRecord writes the new relation through
 * FileDataService.
 */
#include "browser/FileTagCellWidget.h"

#include "browser/CellEntries.h"
#include "browser/DropPayload.h"
#include "common/RecordDrag.h"
#include "palettes/FileTagWidgetNodeItem.h"

#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QCoreApplication>
#include <QDropEvent>

FileTagCellWidget::FileTagCellWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    flowLayout = new FlowLayout(this, -1, -1, -1);
    flowLayout->setContentsMargins(4, 4, 4, 4);
    setAcceptDrops(true);
}

FileTagCellWidget::~FileTagCellWidget() = default;

void FileTagCellWidget::setupUi()
{
    setupCellForm(this, "FileTagCellWidget");
}

void FileTagCellWidget::setFileDataId(int id)
{
    fileDataId = id;
    reload();
}

void FileTagCellWidget::reload()
{
    std::vector<GroupTagTypeDataPtr> tags;
    // Without the service the tag list stays empty, so the cell is only cleared.
    if (GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr())
        tags = service->loadTagByFileDataId(fileDataId);
    // The old buttons are released before the new ones are added, so a reload never shows a tag
    // twice.
    releaseCellEntries<FileTagWidgetNodeItem>(this, flowLayout);
    for (const GroupTagTypeDataPtr& tag : tags) {
        auto* item = new FileTagWidgetNodeItem(tag, FileTagWidgetNodeItem::FileCellMode, this);
        item->fileDataId = fileDataId;
        item->setText(QString::fromStdWString(tag->name));
        flowLayout->addWidget(item);
        // A relation change reported by any button rebuilds the whole cell from the database.
        connect(item, &FileTagWidgetNodeItem::sigFileTagDataRelationChanged, this, &FileTagCellWidget::reload);
    }
}

bool FileTagCellWidget::dropRecord(const QMimeData* data, const QObject* source)
{
    const int tagId = DropPayload::recordId(data, RecordDrag::TagMimeType, source, TagRecord);
    FileDataService* service = FileDataService::getSingletonPtr();
    // Rejects a missing tag id, a cell with no file yet (id 0), a missing service and a tag the
    // file already has, so a repeated drop adds no duplicate relation.
    if (tagId <= 0 || fileDataId <= 0 || !service || service->tagExists(fileDataId, tagId))
        return false;
    service->addTagRelation(fileDataId, tagId);
    reload();
    return true;
}

void FileTagCellWidget::dragEnterEvent(QDragEnterEvent* event)
{
    DropPayload::answerEnter(event, RecordDrag::TagMimeType);
}

void FileTagCellWidget::dragMoveEvent(QDragMoveEvent* event)
{
    DropPayload::answerMove(event, RecordDrag::TagMimeType);
}

void FileTagCellWidget::dropEvent(QDropEvent* event)
{
    // dropRecord runs only after answerDrop has accepted the event.
    if (DropPayload::answerDrop(event, RecordDrag::TagMimeType))
        dropRecord(event->mimeData(), event->source());
}

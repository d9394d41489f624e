/*
 * Shows the groups of one file record as labels in a flow layout, and turns a dropped group into a
 * new file–group relation. Each reload asks the group service for the current file id's groups,
 * retires the old labels and builds one FileGroupRelationItem per group, connecting its change
 * signal back to reload so that removing a relation redraws the cell. Until setFileDataId gives a
 * positive id, dropRecord refuses every drop.
 */
#include "browser/FileGroupCellWidget.h"

#include "browser/CellEntries.h"
#include "browser/DropPayload.h"
#include "browser/FileGroupRelationItem.h"
#include "common/RecordDrag.h"

#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QCoreApplication>
#include <QDropEvent>

FileGroupCellWidget::FileGroupCellWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    flowLayout = new FlowLayout(this, -1, -1, -1);
    flowLayout->setContentsMargins(4, 4, 4, 4);
    setAcceptDrops(true);
    // No id has been set yet, so this first load asks for the groups of file id 0.
    reload();
}

FileGroupCellWidget::~FileGroupCellWidget() = default;

void FileGroupCellWidget::setupUi()
{
    setupCellForm(this, "FileGroupCellWidget");
}

void FileGroupCellWidget::setFileDataId(int id)
{
    fileDataId = id;
    reload();
}

void FileGroupCellWidget::reload()
{
    // The groups are fetched before the old labels go; with no service the cell simply ends up
    // empty.
    std::vector<GroupTagTypeDataPtr> groups;
    if (GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr())
        groups = service->loadGroupByFileDataId(fileDataId);
    // reload is also reached from a label's sigFileGroupDataRelationChanged, emitted inside that
    // label's mouseReleaseEvent, so the labels are only scheduled for deletion here rather than
    // destroyed under their own handler.
    releaseCellEntries<FileGroupRelationItem>(this, flowLayout);
    for (const GroupTagTypeDataPtr& group : groups) {
        auto* item = new FileGroupRelationItem(fileDataId, group->id, this);
        item->setText(QString::fromStdWString(group->name));
        flowLayout->addWidget(item);
        connect(item, &FileGroupRelationItem::sigFileGroupDataRelationChanged, this, &FileGroupCellWidget::reload);
    }
}

bool FileGroupCellWidget::dropRecord(const QMimeData* data, const QObject* source)
{
    const int groupId = DropPayload::recordId(data, RecordDrag::GroupMimeType, source, GroupRecord);
    FileDataService* service = FileDataService::getSingletonPtr();
    // Both ids must be real: a card without a record (id 0) never gains a relation, and a payload
    // that names no group gives 0.
    if (groupId <= 0 || fileDataId <= 0 || !service)
        return false;
    service->addGroupRelation(fileDataId, groupId);
    reload();
    return true;
}

void FileGroupCellWidget::dragEnterEvent(QDragEnterEvent* event)
{
    DropPayload::answerEnter(event, RecordDrag::GroupMimeType);
}

void FileGroupCellWidget::dragMoveEvent(QDragMoveEvent* event)
{
    DropPayload::answerMove(event, RecordDrag::GroupMimeType);
}

void FileGroupCellWidget::dropEvent(QDropEvent* event)
{
    // answerDrop checked only the format and the source; dropRecord then reads and validates the
    // payload itself.
    if (DropPayload::answerDrop(event, RecordDrag::GroupMimeType))
        dropRecord(event->mimeData(), event->source());
}

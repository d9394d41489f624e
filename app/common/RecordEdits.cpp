/*
 * Checks and writes shared by the group, tag and file-type editing dialogs. Each shows a refusal
 * in a critical message box over the dialog and returns a value the dialog can stop on. All three
 * use the GroupTagTypeService singleton, and its absence counts as no duplicate in checkName and
 * as a missing record in recordToChange.
 */
#include "common/RecordEdits.h"

#include "common/SystemDialogs.h"

#include "Ledgerwick/GroupTagTypeService.h"

namespace RecordEdits {

bool checkName(QWidget* dialog, const QString& name, int excludeId, int parentId, int type)
{
    if (name.isEmpty()) {
        SystemDialogs::showSystemMessage(dialog, QStringLiteral("名称不能为空！"));
        return false;
    }
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    if (service && service->nameExists(name.toStdWString(), excludeId, parentId, type)) {
        SystemDialogs::showSystemMessage(dialog, QStringLiteral("名称【%1】已经存在！").arg(name));
        return false;
    }
    return true;
}

GroupTagTypeDataPtr recordToChange(QWidget* dialog, int id)
{
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    GroupTagTypeDataPtr record = service ? service->getById(id) : GroupTagTypeDataPtr();
    if (!record)
        SystemDialogs::showSystemMessage(dialog, QStringLiteral("记录已不存在，无法保存！"));
    return record;
}

bool storeRecord(QWidget* dialog, const GroupTagTypeDataPtr& record, bool isNew)
{
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    // Without the service nothing is written, and the failure message still shows.
    const bool stored = service && (isNew ? service->add(record) : service->update(record));
    if (!stored)
        SystemDialogs::showSystemMessage(dialog, QStringLiteral("保存失败！"));
    return stored;
}

} // namespace RecordEdits

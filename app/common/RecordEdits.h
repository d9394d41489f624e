#pragma once

#include "Ledgerwick/Records.h"

#include <QString>

class QWidget;

// The database side of the group, tag and file-type editing dialogs.
namespace RecordEdits {

// Name check of an editing dialog: refuses an empty name and a name that
// another record of the type holds under `parentId` (the record `excludeId`
// itself does not count). Names are compared as typed: blanks count.
// Shows the message and returns false when refused.
bool checkName(QWidget* dialog, const QString& name, int excludeId, int parentId, int type);

// The stored record `id` that a dialog is about to change; shows a message
// and returns an empty pointer when it is gone.
GroupTagTypeDataPtr recordToChange(QWidget* dialog, int id);

// Adds (`isNew`) or updates the record; shows a message and returns false
// when the database refused the write.
bool storeRecord(QWidget* dialog, const GroupTagTypeDataPtr& record, bool isNew);

} // namespace RecordEdits

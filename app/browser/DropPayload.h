#pragma once

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QObject;

// Reads the record id that a drag of this program carries, and the common
// answers of a drop target to such drags.
namespace DropPayload {

// True when `data` has `format` and the drag comes from a widget of this
// program (`source` is the drop event's source, none for other programs).
bool offered(const QMimeData* data, const char* format, const QObject* source);

// The id of a stored record of `type` (GroupRecord or TagRecord) carried as `format`:
// decimal digits only, above 0; a group must belong to a category. 0 when the
// drag is not offered or the payload names no such record.
int recordId(const QMimeData* data, const char* format, const QObject* source, int type);

// Enter: accepted as a copy when offered, ignored otherwise.
void answerEnter(QDragEnterEvent* event, const char* format);
// Move: accepted as a move when offered, ignored otherwise.
void answerMove(QDragMoveEvent* event, const char* format);
// Drop: accepted as a copy and true when offered, ignored and false otherwise.
bool answerDrop(QDropEvent* event, const char* format);

} // namespace DropPayload

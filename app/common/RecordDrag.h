#pragma once

#include <QByteArray>
#include <QPoint>

class QPixmap;
class QWidget;

// Dragging a group row or a tag button onto a file card.
namespace RecordDrag {

// Drag formats of a group row and of a tag button.
inline constexpr char GroupMimeType[] = "application/x-file-group";
inline constexpr char TagMimeType[] = "application/x-file-tag";

// The position of no pending press.
inline QPoint noPress()
{
    return QPoint(-99, -99);
}

// The drag payload of a record id: its decimal digits in the local 8-bit
// encoding.
QByteArray idPayload(int id);

// True once the pointer has moved the start-drag distance (Manhattan) from a
// pending press.
bool dragDistanceReached(const QPoint& pressPos, const QPoint& pos);

// Runs a drag owned by `source` that carries `payload` as `mimeType`,
// offering copy and move. The drag and its data are released later.
void runDrag(QWidget* source, const char* mimeType, const QByteArray& payload, const QPixmap& picture);

} // namespace RecordDrag

/*
 * Helpers for dragging a record: its id as bytes, a test of how far the pointer has moved, and a
 * blocking drag that is marked as a nested loop.
 */
#include "common/RecordDrag.h"

#include "common/NestedLoops.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace RecordDrag {

QByteArray idPayload(int id)
{
    // The id is written in decimal, so 42 becomes the bytes "42".
    return QStringLiteral("%1").arg(id).toLocal8Bit();
}

bool dragDistanceReached(const QPoint& pressPos, const QPoint& pos)
{
    // noPress() marks that no press is held, so no drag can start.
    if (pressPos == noPress())
        return false;
    return (pos - pressPos).manhattanLength() >= QApplication::startDragDistance();
}

void runDrag(QWidget* source, const char* mimeType, const QByteArray& payload, const QPixmap& picture)
{
    QMimeData* data = new QMimeData();
    data->setData(QString::fromLatin1(mimeType), payload);
    QDrag* drag = new QDrag(source);
    drag->setMimeData(data);
    drag->setPixmap(picture);
    {
        // While exec() runs, list rebuilds wait until the drag has returned.
        const NestedLoopScope loop;
        drag->exec(Qt::CopyAction | Qt::MoveAction);
    }
    // The drag owns its data and deletes it with itself.
    drag->deleteLater();
}

} // namespace RecordDrag

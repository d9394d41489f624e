/*
 * Checks whether a drag carries a given format and comes from inside this program, reads its
 * payload as a stored record id, and gives every drop target the same answers to enter, move and
 * drop events. recordId first applies offered, then checks the payload's text, and only then asks
 * the group/tag service whether the record exists with the wanted type.
 */
#include "browser/DropPayload.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QMimeData>
#include <QString>

namespace DropPayload {

bool offered(const QMimeData* data, const char* format, const QObject* source)
{
    return data && source && data->hasFormat(QString::fromLatin1(format));
}

int recordId(const QMimeData* data, const char* format, const QObject* source, int type)
{
    if (!offered(data, format, source))
        return 0;
    const QByteArray payload = data->data(QString::fromLatin1(format));
    // Nine digits at most keeps the value below 1,000,000,000, inside int's range, so toInt cannot
    // overflow; "0000000042" is ten bytes and is refused although it names 42.
    if (payload.isEmpty() || payload.size() > 9)
        return 0;
    // Only ASCII digits pass, so a sign or spaces that toInt would otherwise parse are refused.
    for (char c : payload) {
        if (c < '0' || c > '9')
            return 0;
    }
    const int id = payload.toInt();
    // All-zero payloads such as "000" parse to 0 and are refused here.
    if (id <= 0)
        return 0;
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    if (!service)
        return 0;
    const GroupTagTypeDataPtr record = service->getById(id);
    // A missing record and a record of the other type are both answered with 0, the same as a bad
    // payload.
    if (!record || record->type != type)
        return 0;
    if (type == GroupRecord && record->parentId <= 0)
        return 0;
    return id;
}

} // namespace DropPayload

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

namespace DropPayload {

void answerEnter(QDragEnterEvent* event, const char* format)
{
    if (!offered(event->mimeData(), format, event->source())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void answerMove(QDragMoveEvent* event, const char* format)
{
    if (!offered(event->mimeData(), format, event->source())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

bool answerDrop(QDropEvent* event, const char* format)
{
    if (!offered(event->mimeData(), format, event->source())) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace DropPayload

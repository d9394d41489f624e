/*
 * Helpers shared by the tree's widgets and dialogs. They cover record-service lookups and writes
 * that report failures in a message box, colour parsing for style sheets, restyling after property
 * changes, and the start and run of drags that carry a record id.
 */
#include "ClassificationUi.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QApplication>
#include <QColor>
#include <QDrag>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

namespace ClassificationUi {

const QIcon& windowIcon()
{
    // Loaded on the first call and kept for the program's lifetime.
    static const QIcon icon(QStringLiteral(":/Corvane/qres/icon.ico"));
    return icon;
}

ShowAtOnce::ShowAtOnce(QWidget* parent)
    : parent(parent)
    , hidden(parent->isVisible() && !parent->isWindow())
{
    if (hidden)
        parent->hide();
}

ShowAtOnce::~ShowAtOnce()
{
    if (hidden)
        parent->show();
}

void repolish(QWidget* widget)
{
    // A widget not polished yet takes its properties into account when it
    // is first polished (at the latest when it is shown).
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

QColor recordColor(const QString& text, const QString& fallback)
{
    // QColor::fromString accepts colour names and hex forms; surrounding blanks are trimmed first.
    const QColor color = QColor::fromString(text.trimmed());
    return color.isValid() ? color : QColor::fromString(fallback);
}

QString styleColor(const QString& text, const QString& fallback)
{
    const QColor color = recordColor(text, fallback);
    // Example: " #80ff0000" parses with alpha 0x80 and gives "#80ff0000"; "red" is opaque and
    // gives "#ff0000".
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

void showSystemMessage(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QStringLiteral("系统提示"), text);
}

bool confirmDeletion(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    // Any way out of the box other than 是, such as closing it, returns false.
    return box.clickedButton() == yes;
}

bool checkName(QWidget* dialog, const QString& name, int excludeId, int parentId, int type)
{
    if (name.isEmpty()) {
        showSystemMessage(dialog, QStringLiteral("名称不能为空！"));
        return false;
    }
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    // Without a service the check finds no clash and lets the name through.
    if (service && service->nameExists(name.toStdWString(), excludeId, parentId, type)) {
        showSystemMessage(dialog, QStringLiteral("名称【%1】已经存在！").arg(name));
        return false;
    }
    return true;
}

GroupTagTypeDataPtr recordToChange(QWidget* dialog, int id)
{
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    GroupTagTypeDataPtr record = service ? service->getById(id) : GroupTagTypeDataPtr();
    if (!record)
        showSystemMessage(dialog, QStringLiteral("记录已不存在，无法保存！"));
    return record;
}

bool storeRecord(QWidget* dialog, const GroupTagTypeDataPtr& record, bool isNew)
{
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    // A missing service counts as a failed write.
    const bool stored = service && (isNew ? service->add(record) : service->update(record));
    if (!stored)
        showSystemMessage(dialog, QStringLiteral("保存失败！"));
    return stored;
}

QByteArray idPayload(int id)
{
    return QStringLiteral("%1").arg(id).toLocal8Bit();
}

bool dragDistanceReached(const QPoint& pressPos, const QPoint& pos)
{
    // The sentinel means no press is pending, so no drag starts.
    if (pressPos == noPress())
        return false;
    // Example: a press at (10, 10) and the pointer at (13, 12) give a distance of 3 + 2 = 5, which
    // is compared with the platform's start-drag distance.
    return (pos - pressPos).manhattanLength() >= QApplication::startDragDistance();
}

void runDrag(QWidget* source, const char* mimeType, const QByteArray& payload, const QPixmap& picture)
{
    QMimeData* data = new QMimeData();
    data->setData(QString::fromLatin1(mimeType), payload);
    QDrag* drag = new QDrag(source);
    drag->setMimeData(data);
    drag->setPixmap(picture);
    // exec returns once the drop or the cancel is done; its result is not used.
    drag->exec(Qt::CopyAction | Qt::MoveAction);
    // The drag owns its data and deletes it with itself.
    drag->deleteLater();
}

} // namespace ClassificationUi

#pragma once

#include "Ledgerwick/Records.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QPoint>
#include <QSharedPointer>
#include <QString>

class QIcon;
class QPixmap;
class QWidget;

// Pieces shared by the group tree, the palettes and their editing dialogs.
namespace ClassificationUi {

// Drag formats of a group row and of a tag button.
inline constexpr char GroupMimeType[] = "application/x-file-group";
inline constexpr char TagMimeType[] = "application/x-file-tag";

// Default colours of a record.
inline constexpr char DefaultForeColor[] = "#222";
inline constexpr char DefaultBackColor[] = "#e1e1e1";

// The position of no pending press.
inline QPoint noPress()
{
    return QPoint(-99, -99);
}

// A handle of a rebuilt child widget: releasing the last handle deletes the
// widget later, never at once, so a widget can start a rebuild from inside
// its own handler.
template <typename T>
QSharedPointer<T> deferredHandle(T* widget)
{
    return QSharedPointer<T>(widget, &QObject::deleteLater);
}

// The program's window icon, loaded once.
const QIcon& windowIcon();

// Keeps a visible child widget hidden while it shows many new children, and
// shows it again at the end: a child shown in a visible parent looks for the
// widget under the mouse across the whole window, which makes showing n
// children one by one cost n * n.
class ShowAtOnce
{
public:
    explicit ShowAtOnce(QWidget* parent);
    ~ShowAtOnce();
    ShowAtOnce(const ShowAtOnce&) = delete;
    ShowAtOnce& operator=(const ShowAtOnce&) = delete;

private:
    QWidget* parent;
    bool hidden;
};

// Applies the style again after a dynamic property that style sheets select
// on has changed (unpolish, then polish).
void repolish(QWidget* widget);

// The colour a stored colour text names, or the colour `fallback` names.
QColor recordColor(const QString& text, const QString& fallback);

// A stored colour text as it may go into a style sheet: the name of the
// colour it parses to ("#rrggbb", or "#aarrggbb" when not opaque), or
// `fallback` when it is no colour.
QString styleColor(const QString& text, const QString& fallback);

// Critical message box titled "系统提示" with one OK button.
void showSystemMessage(QWidget* parent, const QString& text);

// Question box titled "确认" with the buttons "是" (default) and "否"; true
// only for "是".
bool confirmDeletion(QWidget* parent, const QString& text);

// Name check of an editing dialog: refuses an empty name and a name that
// another record of the type holds under `parentId` (the record `excludeId`
// itself does not count). Shows the message and returns false when refused.
bool checkName(QWidget* dialog, const QString& name, int excludeId, int parentId, int type);

// The stored record `id` that a dialog is about to change; shows a message
// and returns an empty pointer when it is gone.
GroupTagTypeDataPtr recordToChange(QWidget* dialog, int id);

// Adds (`isNew`) or updates the record; shows a message and returns false
// when the database refused the write.
bool storeRecord(QWidget* dialog, const GroupTagTypeDataPtr& record, bool isNew);

// The drag payload of a record id: its decimal digits in the local 8-bit
// encoding.
QByteArray idPayload(int id);

// True once the pointer has moved the start-drag distance (Manhattan) from a
// pending press.
bool dragDistanceReached(const QPoint& pressPos, const QPoint& pos);

// Runs a drag owned by `source` that carries `payload` as `mimeType`,
// offering copy and move. The drag and its data are released later.
void runDrag(QWidget* source, const char* mimeType, const QByteArray& payload, const QPixmap& picture);

} // namespace ClassificationUi

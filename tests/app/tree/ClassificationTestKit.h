#pragma once

// Shared set-up of the tree and palette tests: a fresh database file behind
// the real record services, record helpers, and answers to modal dialogs,
// message boxes and menus given from a timer while they run.

#include "IngestTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <sqlite3.h>

#include <functional>
#include <string>

namespace ClassificationTest {

// Opens (and creates) the database at `path` with every table.
using IngestTest::openDatabase;

// Runs SQL on this thread's connection (fault injection by triggers).
inline bool execSql(const char* sql)
{
    sqlite3* db = DatabasePool::getSingleton().connection();
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Every later write of a record named "refused" fails in the database.
inline bool refuseWritesNamedRefused(bool on)
{
    if (!on)
        return execSql("DROP TRIGGER IF EXISTS refuse_insert; DROP TRIGGER IF EXISTS refuse_update;");
    return execSql("CREATE TRIGGER IF NOT EXISTS refuse_insert BEFORE INSERT ON group_tag_type"
                   " WHEN NEW.name = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                   "CREATE TRIGGER IF NOT EXISTS refuse_update BEFORE UPDATE ON group_tag_type"
                   " WHEN NEW.name = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
}

// Removes every category, group, tag and file type.
inline void clearRecords()
{
    GroupTagTypeService& service = GroupTagTypeService::getSingleton();
    for (int type : {0, 1, 2}) {
        for (const GroupTagTypeDataPtr& record : service.getChildren(0, type))
            service.remove(record->id);
    }
}

inline GroupTagTypeDataPtr addRecord(const QString& name, int type, int parentId = 0,
                                     const QString& extName = QString(), const QString& foreColor = "#222",
                                     const QString& backColor = "#e1e1e1")
{
    GroupTagTypeDataPtr record(new GroupTagTypeData());
    record->name = name.toStdWString();
    record->type = type;
    record->parentId = parentId;
    record->extName = extName.toStdWString();
    record->foreColor = foreColor.toStdWString();
    record->backColor = backColor.toStdWString();
    GroupTagTypeService::getSingleton().add(record);
    return record;
}

inline GroupTagTypeDataPtr stored(int id)
{
    return GroupTagTypeService::getSingleton().getById(id);
}

inline QStringList namesOf(const std::vector<GroupTagTypeDataPtr>& records)
{
    QStringList names;
    for (const GroupTagTypeDataPtr& record : records)
        names << QString::fromStdWString(record->name);
    return names;
}

// Answers the next popup menu or modal widget that inherits `className` once
// it shows, by running `handler` on it inside its own event loop. Stops
// looking when destroyed.
class ModalAnswer
{
public:
    ModalAnswer(const char* className, std::function<void(QWidget*)> handler)
        : className(className)
        , handler(std::move(handler))
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this]() { poll(); });
        timer.start();
    }
    ~ModalAnswer() { timer.stop(); }

    bool answered() const { return done; }

private:
    void poll()
    {
        QWidget* widget = QApplication::activePopupWidget();
        if (!widget || !widget->inherits(className))
            widget = QApplication::activeModalWidget();
        if (!widget || !widget->inherits(className) || !widget->isVisible())
            return;
        timer.stop();
        done = true;
        handler(widget);
    }

    const char* className;
    std::function<void(QWidget*)> handler;
    QTimer timer;
    bool done = false;
};

// A message box's title and text, and which buttons it had.
struct MessageSeen
{
    QString title;
    QString text;
    QStringList buttons;
    QString defaultButton;
};

inline MessageSeen readMessage(QWidget* widget)
{
    QMessageBox* box = qobject_cast<QMessageBox*>(widget);
    MessageSeen seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    for (QAbstractButton* button : box->buttons())
        seen.buttons << button->text();
    if (box->defaultButton())
        seen.defaultButton = box->defaultButton()->text();
    return seen;
}

// Presses the button of a message box whose text is `text`, or its first
// accepting button when `text` is empty.
inline void pressMessageButton(QWidget* widget, const QString& text = QString())
{
    QMessageBox* box = qobject_cast<QMessageBox*>(widget);
    for (QAbstractButton* button : box->buttons()) {
        if (text.isEmpty() ? box->buttonRole(button) == QMessageBox::AcceptRole : button->text() == text) {
            button->click();
            return;
        }
    }
    box->close();
}

// What confirming an editing dialog did.
struct Outcome
{
    bool accepted = false;
    QString message; // the "系统提示" text, empty when none showed
};

// Shows the dialog, runs `fill` and presses its button `confirmName`; a
// message box is read and closed.
inline Outcome pressConfirm(QDialog& dialog, const char* confirmName, const std::function<void()>& fill)
{
    dialog.show();
    fill();
    Outcome outcome;
    ModalAnswer box("QMessageBox", [&](QWidget* widget) {
        const MessageSeen seen = readMessage(widget);
        outcome.message = seen.title == "系统提示" && seen.buttons.size() == 1 ? seen.text : "bad box: " + seen.title;
        pressMessageButton(widget);
    });
    dialog.findChild<QPushButton*>(confirmName)->click();
    outcome.accepted = dialog.result() == QDialog::Accepted && !dialog.isVisible();
    if (!outcome.message.isEmpty() && !dialog.isVisible())
        outcome.message += " (dialog closed)";
    return outcome;
}

// Chooses the action `text` of a running menu (none: closes it); the texts of
// its actions go to `texts`.
inline void chooseMenuAction(QWidget* widget, const QString& text, QStringList* texts = nullptr)
{
    QMenu* menu = qobject_cast<QMenu*>(widget);
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
        if (texts)
            *texts << action->text();
        if (action->text() == text)
            chosen = action;
    }
    if (!chosen) {
        QTest::keyClick(menu, Qt::Key_Escape);
        return;
    }
    menu->setActiveAction(chosen);
    QTest::keyClick(menu, Qt::Key_Return);
}

// Sends one mouse event straight to `widget`.
inline void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons,
                      modifiers);
    QApplication::sendEvent(widget, &event);
}

// Presses `button` at `from` and moves to `to` without releasing; returns the
// payload of `mimeType` of the drag the widget started (null when none).
inline QByteArray dragPayload(QWidget* widget, Qt::MouseButton button, const QPoint& from, const QPoint& to,
                              const QString& mimeType)
{
    sendMouse(widget, QEvent::MouseButtonPress, from, button, button);
    sendMouse(widget, QEvent::MouseMove, to, Qt::NoButton, button);
    QByteArray payload;
    // The drag is released later, so it is still there after its run.
    if (QDrag* drag = widget->findChild<QDrag*>()) {
        payload = drag->mimeData()->data(mimeType);
        if (payload.isNull())
            payload = QByteArray("");
        delete drag;
    }
    sendMouse(widget, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
    return payload;
}

} // namespace ClassificationTest

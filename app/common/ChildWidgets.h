#pragma once

#include <QObject>
#include <QSharedPointer>

class QWidget;

// Rebuilding the child widgets of a list, a palette or the tree.
namespace ChildWidgets {

// A handle of a rebuilt child widget: releasing the last handle deletes the
// widget later, never at once, so a widget can start a rebuild from inside
// its own handler.
template <typename T>
QSharedPointer<T> deferredHandle(T* widget)
{
    return QSharedPointer<T>(widget, &QObject::deleteLater);
}

// Applies the style again after a dynamic property that style sheets select
// on has changed (unpolish, then polish).
void repolish(QWidget* widget);

} // namespace ChildWidgets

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

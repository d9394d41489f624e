#pragma once

#include <QApplication>
#include <QMetaType>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>

// Sends one mouse event to `widget` with an explicit global position, so that
// drags stay exact while the window under the mouse moves.
inline void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& local, const QPoint& global,
                      Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent event(type, QPointF(local), QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Press at `local`, move the mouse by `delta` in two steps, release.
inline void dragBy(QWidget* widget, const QPoint& local, const QPoint& delta)
{
    const QPoint start = widget->mapToGlobal(local);
    sendMouse(widget, QEvent::MouseButtonPress, local, start);
    sendMouse(widget, QEvent::MouseMove, local + delta / 2, start + delta / 2, Qt::NoButton);
    sendMouse(widget, QEvent::MouseMove, local + delta, start + delta, Qt::NoButton);
    sendMouse(widget, QEvent::MouseButtonRelease, local + delta, start + delta, Qt::LeftButton, Qt::NoButton);
}

inline void doubleClick(QWidget* widget, const QPoint& local)
{
    const QPoint global = widget->mapToGlobal(local);
    sendMouse(widget, QEvent::MouseButtonPress, local, global);
    sendMouse(widget, QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton);
    sendMouse(widget, QEvent::MouseButtonDblClick, local, global);
    sendMouse(widget, QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton);
}

// Makes a widget through the meta-type system by class name, as a window that
// does not know the class would, and checks its form's object name.
inline void verifyCreatedByType(const QString& className, const QSize& size)
{
    const QMetaType type = QMetaType::fromName(className.toLatin1());
    QVERIFY(type.isValid());
    void* object = type.create();
    QVERIFY(object);
    auto* widget = static_cast<QWidget*>(object);
    QCOMPARE(widget->metaObject()->className(), className.toLatin1());
    QCOMPARE(widget->objectName(), className);
    QVERIFY(!widget->parentWidget());
    QCOMPARE(widget->size(), size);
    type.destroy(object);
}

// A shown window holding a title bar of type Bar, whose maximise and restore
// signals drive the window as an owner would connect them.
template <typename Bar>
struct BarWindow
{
    // Extra window flags are set before the first show: set on a shown
    // window they hide it and make a new native window.
    explicit BarWindow(int barHeight, Qt::WindowFlags extraFlags = {})
    {
        window.setWindowFlags(window.windowFlags() | extraFlags);
        window.resize(874, 300);
        bar = new Bar(&window);
        bar->setGeometry(0, 0, 874, barHeight);
        QObject::connect(bar, &Bar::sigMax, &window, &QWidget::showMaximized);
        QObject::connect(bar, &Bar::sigRestore, &window, &QWidget::showNormal);
        window.move(100, 80);
        window.show();
    }
    QPushButton* button(const char* name) const { return bar->template findChild<QPushButton*>(name); }

    QWidget window;
    Bar* bar = nullptr;
};

/*
 * A menu that only sets its object name, a size and a title; it adds no actions of its own.
 */
#include "tree/GroupMenu.h"

#include <QCoreApplication>

GroupMenu::GroupMenu(QWidget* parent)
    : QMenu(parent)
{
    if (objectName().isEmpty())
        setObjectName("GroupMenu");
    resize(400, 300);
    setWindowTitle(QCoreApplication::translate("GroupMenu", "GroupMenu"));
    QMetaObject::connectSlotsByName(this);
}

GroupMenu::~GroupMenu() = default;

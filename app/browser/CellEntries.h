#pragma once

#include "widgets/FlowLayout.h"

#include <QCoreApplication>
#include <QObject>
#include <QWidget>

// Takes every child entry of class `Entry` out of a cell's flow layout and
// deletes it later: a cell rebuilds itself from inside an entry's own handler.
template <typename Entry>
void releaseCellEntries(QWidget* cell, FlowLayout* layout)
{
    const QObjectList children = cell->children();
    for (QObject* child : children) {
        if (Entry* entry = qobject_cast<Entry*>(child)) {
            layout->removeWidget(entry);
            entry->hide();
            entry->deleteLater();
        }
    }
}

// The form of an empty cell: object name, size and title as designed.
inline void setupCellForm(QWidget* cell, const char* className)
{
    if (cell->objectName().isEmpty())
        cell->setObjectName(className);
    cell->resize(400, 300);
    cell->setWindowTitle(QCoreApplication::translate(className, className));
    QMetaObject::connectSlotsByName(cell);
}

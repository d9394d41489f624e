/*
 * An empty form widget whose only behaviour is painting its style-sheet background; the
 * constructor gives it its form name, size and title.
 */
#include "browser/FileListWidgetContainer.h"

#include "widgets/BackgroundWidget.h"

#include <QCoreApplication>

FileListWidgetContainer::FileListWidgetContainer(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName("FileListWidgetContainer");
    resize(400, 300);
    setWindowTitle(QCoreApplication::translate("FileListWidgetContainer", "FileListWidgetContainer"));
    QMetaObject::connectSlotsByName(this);
}

FileListWidgetContainer::~FileListWidgetContainer() = default;

void FileListWidgetContainer::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
}

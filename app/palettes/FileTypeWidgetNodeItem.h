#pragma once

#include "Ledgerwick/Records.h"

#include <QPushButton>

// A file-type button of the file-type palette: reads name(extensions); its
// menu edits or deletes the type.
class FileTypeWidgetNodeItem : public QPushButton
{
    Q_OBJECT
public:
    FileTypeWidgetNodeItem(const GroupTagTypeDataPtr& typeData, QWidget* parent = nullptr);
    ~FileTypeWidgetNodeItem() override;

    // Icon, text and style sheet from the type and the selection.
    void applyStyle();
    const GroupTagTypeDataPtr& fileType() const { return typeData; }

    bool selected = false;

signals:
    void sigFileTypeChange();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showContextMenu(const QPoint& globalPos);

    GroupTagTypeDataPtr typeData;
};

#pragma once

#include "Ledgerwick/Records.h"

#include <QPoint>
#include <QPushButton>

// A tag button. Mode 0: a button of the tag palette (select, drag, edit,
// delete). Mode 1: one tag of one file in a file card's tag cell (drag,
// remove the file's tag).
class FileTagWidgetNodeItem : public QPushButton
{
    Q_OBJECT
public:
    enum Mode { PaletteMode = 0, FileCellMode = 1 };

    FileTagWidgetNodeItem(const GroupTagTypeDataPtr& tag, int mode, QWidget* parent = nullptr);
    ~FileTagWidgetNodeItem() override;

    // Icon, text and style sheet from the tag and the selection.
    void applyStyle();
    const GroupTagTypeDataPtr& tagData() const { return tag; }
    int itemMode() const { return mode; }

    bool selected = false;
    int fileDataId = 0;

signals:
    void sigFileTagChanged();
    void sigFileTagDataRelationChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void showContextMenu(const QPoint& globalPos);
    QPixmap dragPicture() const;

    GroupTagTypeDataPtr tag;
    QPoint pressPos;
    int mode = PaletteMode;
};

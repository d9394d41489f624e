#pragma once

#include <QWidget>

class FlowLayout;
class QMimeData;

// The groups of one file as wrapping labels. Takes group rows dragged from
// the group tree; each label's menu removes the file from its group.
class FileGroupCellWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FileGroupCellWidget(QWidget* parent = nullptr);
    ~FileGroupCellWidget() override;

    void setFileDataId(int id);
    int currentFileDataId() const { return fileDataId; }
    // Rebuilds the labels from the database.
    void reload();
    // Puts the file into the group that `data` carries when a widget of
    // this program (`source`) dragged a stored group; false otherwise.
    bool dropRecord(const QMimeData* data, const QObject* source);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setupUi();

    int fileDataId = 0;
    FlowLayout* flowLayout = nullptr;
};

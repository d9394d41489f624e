#pragma once

#include <QWidget>

class FlowLayout;
class QMimeData;

// The tags of one file as wrapping tag buttons. Takes tag buttons dragged
// from the tag palette; each button's menu removes the tag from the file.
class FileTagCellWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FileTagCellWidget(QWidget* parent = nullptr);
    ~FileTagCellWidget() override;

    void setFileDataId(int id);
    int currentFileDataId() const { return fileDataId; }
    // Rebuilds the buttons from the database.
    void reload();
    // Gives the file the tag that `data` carries when a widget of this
    // program (`source`) dragged a stored tag the file does not have yet;
    // false otherwise.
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

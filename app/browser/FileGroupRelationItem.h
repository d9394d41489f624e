#pragma once

#include <QLabel>

// One group of a file in a card's group cell. Releasing a mouse button on it
// opens the menu "删除", which removes the file from the group.
class FileGroupRelationItem : public QLabel
{
    Q_OBJECT
public:
    FileGroupRelationItem(int fileDataId, int groupId, QWidget* parent = nullptr);
    ~FileGroupRelationItem() override;

signals:
    void sigFileGroupDataRelationChanged();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const int fileDataId;
    const int groupId;
};

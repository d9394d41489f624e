#pragma once

#include <QWidget>

// An empty form that paints its style-sheet background.
class FileListWidgetContainer : public QWidget
{
    Q_OBJECT
public:
    explicit FileListWidgetContainer(QWidget* parent = nullptr);
    ~FileListWidgetContainer() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

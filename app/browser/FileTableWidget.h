#pragma once

#include <QTableWidget>

class QTableWidgetItem;

// A table that reports, by row, which first-column item the mouse hovers,
// clicks once or double-clicks; single and double clicks are told apart
// 500 ms after the press.
class FileTableWidget : public QTableWidget
{
    Q_OBJECT
public:
    explicit FileTableWidget(QWidget* parent = nullptr);
    ~FileTableWidget() override;

signals:
    void sigFullContentChanged(int row);
    void sigClickFullContentChanged(int row);
    void sigDBClickFullContentChanged(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setupUi();
    void evaluateClicks(const QPoint& pos);
    static int rowOf(QTableWidgetItem* item);

    QTableWidgetItem* hoverItem = nullptr;
    int clickCount = 0;
};

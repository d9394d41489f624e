#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

// The coloured one-line box shown in the middle of the main window while a
// page is loaded or files are added.
class WaitingMessageBox : public QWidget
{
    Q_OBJECT
public:
    explicit WaitingMessageBox(QWidget* parent = nullptr);
    ~WaitingMessageBox() override;

    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUi();

    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
};

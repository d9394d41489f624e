#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

// A panel for one file's full content: its name and an editable text view.
// The work area keeps one hidden.
class FullContentWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FullContentWidget(QWidget* parent = nullptr);
    ~FullContentWidget() override;

    QLabel* fileLabel() const { return label_2; }
    QPlainTextEdit* contentText() const { return fullContentText; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUi();

    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* label_2 = nullptr;
    QWidget* widget_2 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* label_3 = nullptr;
    QPlainTextEdit* fullContentText = nullptr;
};

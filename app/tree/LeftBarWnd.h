/*
 * Declares the pane; tree() hands out the tree it creates and owns, so callers can reach its
 * selection signal.
 */
#pragma once

#include <QWidget>

class GroupTagTypeTreeControl;
class QHBoxLayout;

// A pane that hosts a group tree.
class LeftBarWnd : public QWidget
{
    Q_OBJECT
public:
    explicit LeftBarWnd(QWidget* parent = nullptr);
    ~LeftBarWnd() override;

    GroupTagTypeTreeControl* tree() const { return groupTagTypeContainer; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUi();

    QHBoxLayout* horizontalLayout = nullptr;
    GroupTagTypeTreeControl* groupTagTypeContainer = nullptr;
};

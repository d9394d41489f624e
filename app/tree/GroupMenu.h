#pragma once

#include <QMenu>

// An empty menu form.
class GroupMenu : public QMenu
{
    Q_OBJECT
public:
    explicit GroupMenu(QWidget* parent = nullptr);
    ~GroupMenu() override;
};

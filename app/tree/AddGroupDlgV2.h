#pragma once

#include "tree/GroupNameForm.h"

#include <QDialog>

// Creates a group inside a category (id 0 or less) or renames the group `id`.
// Accepted once the record is stored.
class AddGroupDlgV2 : public QDialog
{
    Q_OBJECT
public:
    AddGroupDlgV2(int id, int parentId, QWidget* parent = nullptr);
    ~AddGroupDlgV2() override;

    const GroupNameForm& form() const { return ui; }

private:
    void onConfirm();

    GroupNameForm ui;
    int id = 0;
    int parentId = 0;
};

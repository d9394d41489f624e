#pragma once

#include "tree/GroupNameForm.h"

#include <QDialog>

// Creates a top-level group category (id 0 or less) or renames the category
// `id`. Accepted once the record is stored.
class AddTopGroupDlg : public QDialog
{
    Q_OBJECT
public:
    explicit AddTopGroupDlg(int id, QWidget* parent = nullptr);
    ~AddTopGroupDlg() override;

    const GroupNameForm& form() const { return ui; }

private:
    void onConfirm();

    GroupNameForm ui;
    int id = 0;
};

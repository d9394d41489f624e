#pragma once

#include "palettes/ColorRecordForm.h"

#include <QDialog>

// Creates a tag (id 0 or less) or changes the stored one `id`: name,
// text and background colours, with a sample. Accepted once stored.
class AddFileTagDlg : public QDialog
{
    Q_OBJECT
public:
    AddFileTagDlg(int id, QWidget* parent = nullptr);
    ~AddFileTagDlg() override;

    const ColorRecordForm& form() const { return ui; }

private:
    void loadData();
    void onConfirm();

    ColorRecordForm ui;
    int id = 0;
};

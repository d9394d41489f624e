#pragma once

#include "palettes/ColorRecordForm.h"

#include <QDialog>

// Creates a file type (id 0 or less) or changes the stored one `id`: name,
// extension text, text and background colours, with a sample. Accepted once stored.
class AddFileTypeDlg : public QDialog
{
    Q_OBJECT
public:
    AddFileTypeDlg(int id, QWidget* parent = nullptr);
    ~AddFileTypeDlg() override;

    const ColorRecordForm& form() const { return ui; }

private:
    void loadData();
    void onConfirm();

    ColorRecordForm ui;
    int id = 0;
};

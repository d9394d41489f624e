/*
 * Runs the file-type dialog on the shared ColorRecordForm, built with the extension row. The
 * constructor loads record `id` into it and wires the swatches to the colour picker. Confirming
 * stores a FileTypeRecord and accepts only on success.
 */
#include "palettes/AddFileTypeDlg.h"

#include "common/SystemDialogs.h"
#include "palettes/ClickabelLabel.h"

#include "Ledgerwick/Records.h"

#include <QPushButton>

AddFileTypeDlg::AddFileTypeDlg(int id, QWidget* parent)
    : QDialog(parent)
    , id(id)
{
    ui.setupUi(this, "AddFileTypeDlg", FileTypeRecord);
    setWindowIcon(SystemDialogs::windowIcon());
    // Ids of 0 or less create a type, matching the new-record test in ColorRecordForm::store.
    setWindowTitle(id <= 0 ? QStringLiteral("添加类型") : QStringLiteral("更新类型"));
    loadData();
    connect(ui.foreColorCtrl, &ClickabelLabel::clicked, this, [this]() { ui.pickColor(ui.foreColorCtrl); });
    connect(ui.backColorCtrl, &ClickabelLabel::clicked, this, [this]() { ui.pickColor(ui.backColorCtrl); });
    connect(ui.cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.confirmBtn, &QPushButton::clicked, this, &AddFileTypeDlg::onConfirm);
}

AddFileTypeDlg::~AddFileTypeDlg() = default;

void AddFileTypeDlg::loadData()
{
    ui.loadData(id);
}

void AddFileTypeDlg::onConfirm()
{
    // A refused name or failed write keeps the dialog open, with the form's message already shown.
    if (ui.store(this, id, FileTypeRecord))
        accept();
}

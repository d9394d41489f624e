/*
 * Runs the tag dialog on the shared ColorRecordForm. The constructor builds the tag layout and
 * fills it from record `id` before wiring the swatches to the colour picker. Confirming stores
 * through the form and closes the dialog only when storing succeeded.
 */
#include "palettes/AddFileTagDlg.h"

#include "common/SystemDialogs.h"
#include "palettes/ClickabelLabel.h"

#include "Ledgerwick/Records.h"

#include <QPushButton>

AddFileTagDlg::AddFileTagDlg(int id, QWidget* parent)
    : QDialog(parent)
    , id(id)
{
    ui.setupUi(this, "AddFileTagDlg", TagRecord);
    setWindowIcon(SystemDialogs::windowIcon());
    // An id of 0 or less means a new tag, the same test the form's store uses.
    setWindowTitle(id <= 0 ? QStringLiteral("添加标签") : QStringLiteral("更新标签"));
    loadData();
    connect(ui.foreColorCtrl, &ClickabelLabel::clicked, this, [this]() { ui.pickColor(ui.foreColorCtrl); });
    connect(ui.backColorCtrl, &ClickabelLabel::clicked, this, [this]() { ui.pickColor(ui.backColorCtrl); });
    connect(ui.cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.confirmBtn, &QPushButton::clicked, this, &AddFileTagDlg::onConfirm);
}

AddFileTagDlg::~AddFileTagDlg() = default;

void AddFileTagDlg::loadData()
{
    ui.loadData(id);
}

void AddFileTagDlg::onConfirm()
{
    // On failure the form has already shown its message and the dialog stays open for another try.
    if (ui.store(this, id, TagRecord))
        accept();
}

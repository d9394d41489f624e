/*
 * The same dialog for group categories, whose new records go under parent 0.
 */
#include "tree/AddTopGroupDlg.h"

#include "common/SystemDialogs.h"

#include <QPushButton>

AddTopGroupDlg::AddTopGroupDlg(int id, QWidget* parent)
    : QDialog(parent)
    , id(id)
{
    ui.setupUi(this, "AddTopGroupDlg", QSize(250, 102), 40);
    setWindowIcon(SystemDialogs::windowIcon());
    if (id <= 0) {
        setWindowTitle(QStringLiteral("添加组类"));
    } else {
        setWindowTitle(QStringLiteral("更新组类"));
        ui.loadName(id);
    }
    connect(ui.pushButton_2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.pushButton, &QPushButton::clicked, this, &AddTopGroupDlg::onConfirm);
}

AddTopGroupDlg::~AddTopGroupDlg() = default;

void AddTopGroupDlg::onConfirm()
{
    // Parent 0 matters only for a new record. A renamed category keeps its own parent and is
    // checked among its siblings.
    if (ui.storeName(this, id, 0))
        accept();
}

/*
 * Dialog that adds or renames a group through the shared name form; 保存 stores and closes, 关闭
 * rejects.
 */
#include "tree/AddGroupDlgV2.h"

#include "common/SystemDialogs.h"

#include <QPushButton>

AddGroupDlgV2::AddGroupDlgV2(int id, int parentId, QWidget* parent)
    : QDialog(parent)
    , id(id)
    , parentId(parentId)
{
    ui.setupUi(this, "AddGroupDlgV2", QSize(250, 124), 26);
    setWindowIcon(SystemDialogs::windowIcon());
    // Set after setupUi, which puts the class name in as the title and would otherwise replace
    // this one.
    if (id <= 0) {
        setWindowTitle(QStringLiteral("添加组"));
    } else {
        setWindowTitle(QStringLiteral("更新组"));
        ui.loadName(id);
    }
    connect(ui.pushButton_2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.pushButton, &QPushButton::clicked, this, &AddGroupDlgV2::onConfirm);
}

AddGroupDlgV2::~AddGroupDlgV2() = default;

void AddGroupDlgV2::onConfirm()
{
    // On a refused name or a failed write the dialog stays open, so the name can be corrected.
    if (ui.storeName(this, id, parentId))
        accept();
}

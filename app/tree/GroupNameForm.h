#pragma once

#include <QSize>

class QDialog;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

// The form shared by the group and group-category dialogs: one name field,
// "关闭" and "保存".
class GroupNameForm
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QFormLayout* formLayout = nullptr;
    QLabel* label = nullptr;
    QLineEdit* lineEdit = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* pushButton_2 = nullptr;
    QPushButton* pushButton = nullptr;

    // `className` is the object name, window title and translation context.
    void setupUi(QDialog* dialog, const char* className, const QSize& size, int spacerHeight);

    // Fills the name field from the stored record `id`; empty when it is gone.
    void loadName(int id);

    // Stores the typed name: as a new record of type 0 under `newParentId`
    // when `id` is 0 or less, else as the new name of the record `id` (checked
    // among the records of its own parent, itself excluded). Shows the
    // message and returns false when the name is refused or the write failed.
    bool storeName(QDialog* dialog, int id, int newParentId) const;

private:
    void retranslateUi(QDialog* dialog, const char* className);
};

/*
 * Builds the one-field name form for the group dialogs and stores what is typed. setupUi creates
 * and labels the widgets, and loadName fills the field from a stored record. storeName validates
 * the name and writes a new or renamed group through the shared record helpers. The dialogs call
 * setupUi first, because both other methods use lineEdit.
 */
#include "tree/GroupNameForm.h"

#include "common/RecordEdits.h"
#include "common/SystemDialogs.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

void GroupNameForm::setupUi(QDialog* dialog, const char* className, const QSize& size, int spacerHeight)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(className);
    dialog->resize(size);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName("verticalLayout");
    formLayout = new QFormLayout();
    formLayout->setSpacing(6);
    formLayout->setObjectName("formLayout");
    label = new QLabel(dialog);
    label->setObjectName("label");
    formLayout->setWidget(0, QFormLayout::LabelRole, label);
    lineEdit = new QLineEdit(dialog);
    lineEdit->setObjectName("lineEdit");
    formLayout->setWidget(0, QFormLayout::FieldRole, lineEdit);
    verticalLayout->addLayout(formLayout);

    // The spacer height comes from the caller, so each dialog keeps its own gap between the field
    // and the buttons.
    verticalSpacer = new QSpacerItem(20, spacerHeight, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);

    widget = new QWidget(dialog);
    widget->setObjectName("widget");
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    pushButton_2 = new QPushButton(widget);
    pushButton_2->setObjectName("pushButton_2");
    horizontalLayout->addWidget(pushButton_2);
    pushButton = new QPushButton(widget);
    pushButton->setObjectName("pushButton");
    horizontalLayout->addWidget(pushButton);
    verticalLayout->addWidget(widget);

    // Tab goes from 保存 to 关闭, then to the name field.
    QWidget::setTabOrder(pushButton, pushButton_2);
    QWidget::setTabOrder(pushButton_2, lineEdit);

    // Sets the window title to the class name; the dialogs set their real title afterwards.
    retranslateUi(dialog, className);
    QMetaObject::connectSlotsByName(dialog);
}

void GroupNameForm::retranslateUi(QDialog* dialog, const char* className)
{
    dialog->setWindowTitle(QCoreApplication::translate(className, className));
    label->setText(QCoreApplication::translate(className, "名称"));
    pushButton_2->setText(QCoreApplication::translate(className, "关闭"));
    pushButton->setText(QCoreApplication::translate(className, "保存"));
}

bool GroupNameForm::storeName(QDialog* dialog, int id, int newParentId) const
{
    // The name is stored exactly as typed; only an empty field is refused
    // before the record is looked at.
    const QString name = lineEdit->text();
    if (name.isEmpty()) {
        SystemDialogs::showSystemMessage(dialog, QStringLiteral("名称不能为空！"));
        return false;
    }
    GroupTagTypeDataPtr record;
    // A new record is given only its parent, its type and, further below, its name.
    if (id <= 0) {
        record.reset(new GroupTagTypeData());
        record->parentId = newParentId;
        record->type = GroupRecord;
    } else {
        // If the record was deleted after the dialog opened, a message shows and the save stops.
        record = RecordEdits::recordToChange(dialog, id);
        if (!record)
            return false;
    }
    // A new record excludes id 0 from the clash check, and a renamed one excludes itself, so
    // keeping the same name is allowed. Example: renaming group 7 to its current name finds only
    // record 7, which does not count.
    if (!RecordEdits::checkName(dialog, name, id <= 0 ? 0 : id, record->parentId, GroupRecord))
        return false;
    record->name = name.toStdWString();
    // An id of 0 or less adds a record; any other id updates one.
    return RecordEdits::storeRecord(dialog, record, id <= 0);
}

void GroupNameForm::loadName(int id)
{
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    // With no service or no record, the field is left as it was.
    if (const GroupTagTypeDataPtr record = service ? service->getById(id) : GroupTagTypeDataPtr())
        lineEdit->setText(QString::fromStdWString(record->name));
}

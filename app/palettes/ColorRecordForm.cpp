/*
 * Builds and drives the form shared by the tag and file-type dialogs. setupUi creates the grid for
 * the chosen record type and looks its widgets up by name, so the extension widgets stay null in
 * the tag form. Later steps test for that null instead of the type. loadData fills the fields and
 * the sample. pickColor edits one swatch and refreshes the sample. store reads the widgets back
 * into a new or existing record and writes it after the name check.
 */
#include "palettes/ColorRecordForm.h"

#include "common/RecordColors.h"
#include "common/RecordEdits.h"
#include "palettes/ClickabelLabel.h"

#include "Ledgerwick/GroupTagTypeService.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <vector>

void ColorRecordForm::setupUi(QDialog* dialog, const char* className, int type)
{
    // Only the file-type form has the extension row; any other type gets the tag layout.
    const bool withExtName = type == FileTypeRecord;
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(className);
    dialog->resize(withExtName ? QSize(417, 210) : QSize(457, 178));
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName("verticalLayout");
    widget = new QWidget(dialog);
    widget->setObjectName("widget");
    QSizePolicy sizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    sizePolicy.setHorizontalStretch(0);
    sizePolicy.setVerticalStretch(0);
    sizePolicy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(sizePolicy);
    horizontalLayout_2 = new QHBoxLayout(widget);
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setContentsMargins(11, 11, 11, 11);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    gridLayout = new QGridLayout();
    gridLayout->setSpacing(6);
    gridLayout->setObjectName("gridLayout");

    // The grid's widgets in the order each form was designed.
    struct Cell
    {
        const char* name;
        int row;
        int column;
    };
    // Each widget is created in list order with its grid cell. In the tag form "label" sits at row
    // 0 although it is created fourth.
    static const std::vector<Cell> tagCells{
        {"label_3", 1, 0}, {"label_5", 2, 0},       {"backColorCtrl", 2, 1},
        {"label", 0, 0},   {"foreColorCtrl", 1, 1}, {"nameCtrl", 0, 1},
    };
    static const std::vector<Cell> typeCells{
        {"label", 0, 0},       {"label_2", 1, 0},       {"label_3", 2, 0},      {"foreColorCtrl", 2, 1},
        {"nameCtrl", 0, 1},    {"extNameCtrl", 1, 1},   {"label_5", 3, 0},      {"backColorCtrl", 3, 1},
    };
    // The widget's class comes from its name. Names starting "label" become plain labels, names
    // ending "ColorCtrl" become swatches, and the rest, nameCtrl and extNameCtrl, become line
    // edits.
    for (const Cell& cell : withExtName ? typeCells : tagCells) {
        const QByteArray name(cell.name);
        QWidget* made = nullptr;
        if (name.startsWith("label")) {
            made = new QLabel(widget);
        } else if (name.endsWith("ColorCtrl")) {
            made = new ClickabelLabel(widget);
            made->setMinimumSize(QSize(0, 26));
        } else {
            made = new QLineEdit(widget);
            made->setMinimumSize(QSize(0, 26));
        }
        made->setObjectName(name);
        gridLayout->addWidget(made, cell.row, cell.column, 1, 1);
    }
    // findChild gives null for names absent from the chosen list. In the tag form this leaves
    // label_2 and extNameCtrl null, which retranslateUi, loadData and store check for.
    label = widget->findChild<QLabel*>("label");
    label_2 = widget->findChild<QLabel*>("label_2");
    label_3 = widget->findChild<QLabel*>("label_3");
    label_5 = widget->findChild<QLabel*>("label_5");
    nameCtrl = widget->findChild<QLineEdit*>("nameCtrl");
    extNameCtrl = widget->findChild<QLineEdit*>("extNameCtrl");
    foreColorCtrl = widget->findChild<ClickabelLabel*>("foreColorCtrl");
    backColorCtrl = widget->findChild<ClickabelLabel*>("backColorCtrl");
    horizontalLayout_2->addLayout(gridLayout);
    horizontalSpacer = new QSpacerItem(120, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    horizontalLayout_2->addItem(horizontalSpacer);
    verticalLayout->addWidget(widget);

    groupBox = new QGroupBox(dialog);
    groupBox->setObjectName("groupBox");
    horizontalLayout = new QHBoxLayout(groupBox);
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->setObjectName("horizontalLayout");
    testBtn = new QPushButton(groupBox);
    testBtn->setObjectName("testBtn");
    horizontalLayout->addWidget(testBtn);
    horizontalSpacer_2 = new QSpacerItem(210, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer_2);
    cancelBtn = new QPushButton(groupBox);
    cancelBtn->setObjectName("cancelBtn");
    horizontalLayout->addWidget(cancelBtn);
    confirmBtn = new QPushButton(groupBox);
    confirmBtn->setObjectName("confirmBtn");
    horizontalLayout->addWidget(confirmBtn);
    verticalLayout->addWidget(groupBox);

    // The tab chain runs confirm, cancel, name, then the extension when present, then the sample
    // button. The swatches are left out of the chain.
    QWidget::setTabOrder(confirmBtn, cancelBtn);
    QWidget::setTabOrder(cancelBtn, nameCtrl);
    if (withExtName) {
        QWidget::setTabOrder(nameCtrl, extNameCtrl);
        QWidget::setTabOrder(extNameCtrl, testBtn);
    } else {
        QWidget::setTabOrder(nameCtrl, testBtn);
    }

    retranslateUi(dialog, className);
    // Runs after every named widget exists, so name-based slot matching can see all of them.
    QMetaObject::connectSlotsByName(dialog);
}

void ColorRecordForm::retranslateUi(QDialog* dialog, const char* className)
{
    // The class name doubles as window title and translation context. The owning dialogs replace
    // the title right after setupUi.
    dialog->setWindowTitle(QCoreApplication::translate(className, className));
    label->setText(QCoreApplication::translate(className, "名称"));
    if (label_2)
        label_2->setText(QCoreApplication::translate(className, "扩展名"));
    label_3->setText(QCoreApplication::translate(className, "文字颜色"));
    label_5->setText(QCoreApplication::translate(className, "背景颜色"));
    foreColorCtrl->setText(QString());
    backColorCtrl->setText(QString());
    groupBox->setTitle(QString());
    testBtn->setText(QCoreApplication::translate(className, "样例"));
    cancelBtn->setText(QCoreApplication::translate(className, "取消"));
    confirmBtn->setText(QCoreApplication::translate(className, "确定"));
}

void ColorRecordForm::loadData(int id)
{
    GroupTagTypeService* service = GroupTagTypeService::getSingletonPtr();
    // A missing service or an unknown id both fall through to a default-constructed record, so a
    // new item opens with default texts and colours.
    GroupTagTypeDataPtr record = service ? service->getById(id) : GroupTagTypeDataPtr();
    if (!record)
        record.reset(new GroupTagTypeData());
    nameCtrl->setText(QString::fromStdWString(record->name));
    // Only the file-type form has this field; the tag form skips the record's extension text.
    if (extNameCtrl)
        extNameCtrl->setText(QString::fromStdWString(record->extName));
    foreColorCtrl->setColor(QString::fromStdWString(record->foreColor));
    backColorCtrl->setColor(QString::fromStdWString(record->backColor));
    // The sample is drawn only after both swatches hold their colours.
    updateSample();
}

void ColorRecordForm::updateSample()
{
    // Only colours go into the style sheet, whatever text a record holds.
    testBtn->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:none;padding:4;border-radius:2;}")
            .arg(RecordColors::styleColor(backColorCtrl->color(), RecordColors::DefaultBackColor),
                 RecordColors::styleColor(foreColorCtrl->color(), RecordColors::DefaultForeColor)));
}

void ColorRecordForm::pickColor(ClickabelLabel* swatch)
{
    // Modal picker starting at the swatch's current colour; it blocks until closed.
    QColorDialog picker;
    picker.setCurrentColor(QColor::fromString(swatch->color()));
    // Cancelling leaves both the swatch and the sample unchanged.
    if (picker.exec() != QDialog::Accepted)
        return;
    // HexRgb drops alpha, so a picked colour is stored as "#rrggbb", fully opaque.
    swatch->setColor(picker.selectedColor().name(QColor::HexRgb));
    updateSample();
}

bool ColorRecordForm::store(QDialog* dialog, int id, int type) const
{
    // Same rule as the dialogs: id 0 or less creates a record, anything else updates record `id`.
    const bool isNew = id <= 0;
    GroupTagTypeDataPtr record;
    if (isNew) {
        record.reset(new GroupTagTypeData());
        // Only new records get their type set; an existing record keeps the type it was stored
        // with.
        record->type = type;
    } else {
        // RecordEdits::recordToChange supplies the stored record; a null result ends the store
        // with false.
        record = RecordEdits::recordToChange(dialog, id);
        if (!record)
            return false;
    }
    record->backColor = backColorCtrl->color().toStdWString();
    record->foreColor = foreColorCtrl->color().toStdWString();
    // The tag form has no extension control, so an edited tag keeps whatever extension text its
    // record already had.
    if (extNameCtrl)
        record->extName = extNameCtrl->text().toStdWString();
    // The name is stored exactly as typed.
    const QString name = nameCtrl->text();
    record->name = name.toStdWString();
    // The name is checked after the record is filled but before anything is written. A new record
    // passes 0 in place of its id, so no existing record is excluded from the check.
    if (!RecordEdits::checkName(dialog, name, isNew ? 0 : id, 0, type))
        return false;
    // The write inserts when new and updates otherwise; its result is the dialog's accept
    // condition.
    return RecordEdits::storeRecord(dialog, record, isNew);
}

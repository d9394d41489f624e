#pragma once

#include <QSize>

class ClickabelLabel;
class QDialog;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

// The form of the tag and file-type dialogs: name, (extension,) text colour,
// background colour, a sample button, "取消" and "确定". Also the steps both
// dialogs share: filling the form, picking a colour, the sample and storing.
class ColorRecordForm
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* label_2 = nullptr; // file types only
    QLabel* label_3 = nullptr;
    QLabel* label_5 = nullptr;
    QLineEdit* nameCtrl = nullptr;
    QLineEdit* extNameCtrl = nullptr; // file types only
    ClickabelLabel* foreColorCtrl = nullptr;
    ClickabelLabel* backColorCtrl = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QGroupBox* groupBox = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* testBtn = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QPushButton* cancelBtn = nullptr;
    QPushButton* confirmBtn = nullptr;

    // `type` TagRecord builds the tag form, FileTypeRecord the file-type form (with the extension
    // row); `className` is the object name, window title and translation
    // context.
    void setupUi(QDialog* dialog, const char* className, int type);

    // Fills the fields from the stored record `id`, or with a new record's
    // defaults when there is none, then the sample.
    void loadData(int id);
    // The sample button in the swatches' colours.
    void updateSample();
    // Runs the colour picker for `swatch`; an accepted colour goes into it as
    // "#rrggbb" and into the sample.
    void pickColor(ClickabelLabel* swatch);
    // Stores the form as a new record of `type` (id 0 or less) or into the
    // stored record `id`. Shows the message and returns false when the name is
    // refused, the record is gone or the write failed.
    bool store(QDialog* dialog, int id, int type) const;

private:
    void retranslateUi(QDialog* dialog, const char* className);
};

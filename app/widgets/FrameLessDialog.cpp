/*
 * A QDialog without the system frame. hasTitleBar always answers true, and installTitleBar defers
 * to WidgetThemeBase, which sets the titleBar member returned by frameLessTitleBar().
 */
#include "widgets/FrameLessDialog.h"

#include <QCoreApplication>

FrameLessDialog::FrameLessDialog(QWidget* parent)
    : QDialog(parent)
{
    setupUi();
    // setWindowFlags replaces every flag, so Qt::Dialog must be given again together with the
    // frameless hint.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Mouse tracking delivers move events even while no button is held.
    setAttribute(Qt::WA_MouseTracking);
}

FrameLessDialog::~FrameLessDialog() = default;

void FrameLessDialog::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FrameLessDialog");
    resize(400, 300);
    setWindowTitle(QCoreApplication::translate("FrameLessDialog", "FrameLessDialog"));
    QMetaObject::connectSlotsByName(this);
}

bool FrameLessDialog::hasTitleBar()
{
    return true;
}

void FrameLessDialog::installTitleBar()
{
    WidgetThemeBase<FrameLessDialog>::installTitleBar();
}

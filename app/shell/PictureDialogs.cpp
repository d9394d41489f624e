/*
 * Two dialogs that show nothing but a fixed picture as their background. Both go through one
 * shared setup that names the dialog, titles it and sizes it to its picture.
 */
#include "shell/PictureDialogs.h"

#include <QCoreApplication>

namespace {

// Builds a dialog whose only content is `picture` as its background.
void setupPictureDialog(QDialog* dialog, const char* className, const QString& title,
                        const QString& picture, const QSize& size)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(className);
    dialog->resize(400, 300);
    dialog->setWindowTitle(QCoreApplication::translate(className, className));
    QMetaObject::connectSlotsByName(dialog);

    // Replaces the placeholder title set just above, so the caller's title is the one that shows.
    dialog->setWindowTitle(title);
    // The style sheet selects by the dialog's class name, so the background goes on the dialog
    // itself and not on widgets placed inside it.
    dialog->setStyleSheet(QStringLiteral("%1{background-image:url(%2);}")
                              .arg(QLatin1String(className), picture));
    dialog->resize(size);
}

} // namespace

MeDlg::MeDlg(QWidget* parent)
    : QDialog(parent)
{
    setupPictureDialog(this, "MeDlg", QStringLiteral("作者"), QStringLiteral(":/Corvane/qres/me.png"),
                       QSize(520, 692));
}

MeDlg::~MeDlg() = default;

PayNRMDlg::PayNRMDlg(QWidget* parent)
    : QDialog(parent)
{
    setupPictureDialog(this, "PayNRMDlg", QStringLiteral("面，加个🥚"),
                       QStringLiteral(":/Corvane/qres/nrm.jpg"), QSize(520, 712));
}

PayNRMDlg::~PayNRMDlg() = default;

/*
 * Holds the program's window icon and two modal message boxes that block until the user answers.
 */
#include "common/SystemDialogs.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace SystemDialogs {

const QIcon& windowIcon()
{
    // A function-local static loads the resource on the first call and hands out the same icon
    // after that.
    static const QIcon icon(QStringLiteral(":/Corvane/qres/icon.ico"));
    return icon;
}

void showSystemMessage(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QStringLiteral("系统提示"), text);
}

bool confirmDeletion(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    // Any way of closing other than 是 returns false.
    return box.clickedButton() == yes;
}

} // namespace SystemDialogs

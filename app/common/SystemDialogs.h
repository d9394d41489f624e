#pragma once

#include <QString>

class QIcon;
class QWidget;

// The program's window icon and its two standard message boxes.
namespace SystemDialogs {

// The program's window icon, loaded once.
const QIcon& windowIcon();

// Critical message box titled "系统提示" with one OK button.
void showSystemMessage(QWidget* parent, const QString& text);

// Question box titled "确认" with the buttons "是" (default) and "否"; true
// only for "是".
bool confirmDeletion(QWidget* parent, const QString& text);

} // namespace SystemDialogs

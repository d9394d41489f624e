/*
 * Two line edits that filter their own events. A Return or Enter key press is turned into a
 * FileGroupConditionManager update and swallowed; every other event goes on to QLineEdit.
 */
#include "browser/PageLineEdits.h"

#include "common/FileGroupConditionManager.h"

#include <QKeyEvent>

namespace {

bool isReturnPress(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Key_Enter is the keypad key, so both keys count.
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

SearchConditionLineEdit::SearchConditionLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    // Watching itself lets the filter see the key press before the field's own key handling does.
    installEventFilter(this);
}

SearchConditionLineEdit::~SearchConditionLineEdit() = default;

bool SearchConditionLineEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (qobject_cast<SearchConditionLineEdit*>(watched) && isReturnPress(event)) {
        FileGroupConditionManager& condition = FileGroupConditionManager::getSingleton();
        condition.setKeyword(text(), true);
        return true;
    }
    return QLineEdit::eventFilter(watched, event);
}

PageIndexLineEdit::PageIndexLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    installEventFilter(this);
}

PageIndexLineEdit::~PageIndexLineEdit() = default;

int PageIndexLineEdit::requestedPage(const QString& text)
{
    // toInt gives 0 when the text is not a number, so "abc" becomes 0 and then 1, "-3" becomes 1,
    // and "7" stays 7. No upper bound is applied here.
    const int page = text.toInt(nullptr, 10);
    return page < 1 ? 1 : page;
}

bool PageIndexLineEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (qobject_cast<PageIndexLineEdit*>(watched) && isReturnPress(event)) {
        FileGroupConditionManager::getSingleton().setPageIndex(requestedPage(text()), true);
        return true;
    }
    return QLineEdit::eventFilter(watched, event);
}

#pragma once

#include <QLineEdit>

// The search field: Return or Enter makes its text the search text, on the
// current page. The key never reaches the field itself.
class SearchConditionLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit SearchConditionLineEdit(QWidget* parent = nullptr);
    ~SearchConditionLineEdit() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The page field: Return or Enter goes to the page typed (page 1 for anything
// below 1 or not a number). The key never reaches the field itself.
class PageIndexLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit PageIndexLineEdit(QWidget* parent = nullptr);
    ~PageIndexLineEdit() override;

    // The page that `text` asks for.
    static int requestedPage(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

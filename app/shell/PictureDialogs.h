#pragma once

#include <QDialog>

// The contact picture shown from the title bar's menu.
class MeDlg : public QDialog
{
    Q_OBJECT
public:
    explicit MeDlg(QWidget* parent = nullptr);
    ~MeDlg() override;
};

// The thank-you picture shown from the title bar's menu.
class PayNRMDlg : public QDialog
{
    Q_OBJECT
public:
    explicit PayNRMDlg(QWidget* parent = nullptr);
    ~PayNRMDlg() override;
};

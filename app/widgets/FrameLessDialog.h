#pragma once

#include "widgets/WidgetThemeBase.h"

#include <QDialog>

// A dialog without the system frame; installTitleBar() gives it a title bar.
class FrameLessDialog : public QDialog, public WidgetThemeBase<FrameLessDialog>
{
    Q_OBJECT
public:
    explicit FrameLessDialog(QWidget* parent = nullptr);
    ~FrameLessDialog() override;

    bool hasTitleBar() override;
    void installTitleBar() override;
    FrameLessTitleBar* frameLessTitleBar() const { return titleBar; }

private:
    void setupUi();
};

#pragma once

#include <QWidget>

// Paints what the style sheet gives `widget` for its class or object name
// (background, border, image). The body of paintEvent of every plain widget
// class whose background the theme styles.
void paintStyleSheetBackground(QWidget* widget);

// A QWidget that paints its style-sheet background.
class BackgroundWidget : public QWidget
{
    Q_OBJECT
public:
    explicit BackgroundWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

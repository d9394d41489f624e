/*
 * A colour swatch that keeps its colour text and paints itself with the parsed colour through a
 * style sheet.
 */
#include "palettes/ClickabelLabel.h"

#include <QColor>

ClickabelLabel::ClickabelLabel(QWidget* parent)
    : QLabel(parent)
{
}

ClickabelLabel::~ClickabelLabel() = default;

void ClickabelLabel::setColor(const QString& color)
{
    // The raw text is kept as given, so color() returns exactly what was set.
    colorText = color;
    const QColor parsed = QColor::fromString(color);
    setStyleSheet(QStringLiteral("QLabel{background:rgba(%1,%2,%3,%4);}")
                      .arg(parsed.red())
                      .arg(parsed.green())
                      .arg(parsed.blue())
                      .arg(parsed.alpha()));
}

void ClickabelLabel::mousePressEvent(QMouseEvent*)
{
    emit clicked();
}

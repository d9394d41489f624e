/*
 * Parses stored colour texts and falls back to a second text when the first is no valid colour.
 */
#include "common/RecordColors.h"

namespace RecordColors {

QColor recordColor(const QString& text, const QString& fallback)
{
    // Whitespace is trimmed first, so " #fff " still parses.
    const QColor color = QColor::fromString(text.trimmed());
    return color.isValid() ? color : QColor::fromString(fallback);
}

QString styleColor(const QString& text, const QString& fallback)
{
    const QColor color = recordColor(text, fallback);
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

} // namespace RecordColors

#pragma once

#include <QColor>
#include <QString>

// Colours of a group, tag or file-type record.
namespace RecordColors {

// Default colours of a record.
inline constexpr char DefaultForeColor[] = "#222";
inline constexpr char DefaultBackColor[] = "#e1e1e1";

// The colour a stored colour text names, or the colour `fallback` names.
QColor recordColor(const QString& text, const QString& fallback);

// A stored colour text as it may go into a style sheet: the name of the
// colour it parses to ("#rrggbb", or "#aarrggbb" when not opaque), or
// `fallback` when it is no colour.
QString styleColor(const QString& text, const QString& fallback);

} // namespace RecordColors

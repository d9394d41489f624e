/*
 * Loads icon fonts into the Qt font database and builds icons that paint one glyph of them.
 * addFont records every accepted file's family and styles in a process-wide map, and icon() can
 * resolve names only against that map, so fonts must be added before icons are made. icon()
 * replaces the requested family and style, and the On variants, with registered ones, then hands
 * the option to a ZFontIconEngine. The engine paints the glyph as centred text, picking font,
 * glyph, scale and colour from the icon's state and mode, and sized from the target height.
 */
#include "widgets/ZFontIcon.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QMap>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QtDebug>

#include <cmath>

namespace {

// Family name -> its registered style names; only ever added to.
QMap<QString, QStringList>& fontMap()
{
    static QMap<QString, QStringList> map;
    return map;
}

} // namespace

ZFontIconOption::ZFontIconOption()
{
    // Defaults follow the application palette at the time the option is made. colorOn, colorActive
    // and colorActiveOn stay invalid, and paint() reads an invalid colour as "use the fallback".
    const QPalette palette = QGuiApplication::palette();
    color = palette.color(QPalette::Active, QPalette::ButtonText);
    colorDisabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
    colorSelected = palette.color(QPalette::Active, QPalette::ButtonText);
}

bool ZFontIcon::addFont(const QString& path)
{
    // A negative id means Qt could not load the file.
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        qWarning().noquote() << "ZFontIcon::addFont: Cannot load font file:" << path;
        return false;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // Only the file's first family is used. value(0) gives an empty name when the list is empty,
    // which then fails the style check below.
    const QString family = families.value(0);
    const QStringList styles = family.isEmpty() ? QStringList() : QFontDatabase::styles(family);
    if (styles.isEmpty()) {
        qWarning().noquote() << "ZFontIcon::addFont: Family with no styles is not supported";
        // Removing the font keeps a rejected file out of the font database.
        QFontDatabase::removeApplicationFont(id);
        return false;
    }
    // The file is kept only when it brings at least one style not yet recorded for its family. For
    // example, with {Regular, Solid} known, a file with {Solid} is refused and one with {Regular,
    // Light} is accepted.
    const QStringList known = fontMap().value(family);
    bool allKnown = true;
    for (const QString& s : styles) {
        if (!known.contains(s, Qt::CaseSensitive)) {
            allKnown = false;
            break;
        }
    }
    if (allKnown) {
        qWarning().noquote() << "ZFontIcon::addFont: Ignore already registered font:" << path;
        QFontDatabase::removeApplicationFont(id);
        return false;
    }
    // QMap::insert replaces the family's recorded list with this file's styles.
    fontMap().insert(family, styles);
    return true;
}

QIcon ZFontIcon::icon(const QString& family, const QString& style, char32_t glyph,
                      const QColor& color, double scale)
{
    ZFontIconOption option;
    option.family = family;
    option.style = style;
    option.glyph = glyph;
    if (color.isValid())
        option.color = color;
    if (scale > 0)
        option.scaleFactor = scale;
    return icon(option);
}

QIcon ZFontIcon::icon(ZFontIconOption option)
{
    // With no registered fonts there is nothing to match against.
    if (fontMap().isEmpty()) {
        qWarning().noquote() << "ZFontIcon::icon: No font family added";
        return QIcon();
    }
    // A glyph of 0 means no glyph was given.
    if (option.family.isEmpty() || option.glyph == 0) {
        qWarning().noquote() << "ZFontIcon::icon: minimum requirements not met";
        return QIcon();
    }
    // Giving only styleOn means the On state uses the same family in another style.
    if (option.familyOn.isEmpty() && !option.styleOn.isEmpty())
        option.familyOn = option.family;
    if (!option.familyOn.isEmpty()) {
        // The On font is resolved first. A failed match aborts the whole icon rather than dropping
        // the On look.
        const QString matched = matchFamily(option.familyOn, option.styleOn);
        if (matched.isEmpty()) {
            qWarning().noquote() << "ZFontIcon::icon: No font family match with:" << option.familyOn;
            return QIcon();
        }
        option.familyOn = matched;
        option.styleOn = matchStyle(matched, option.styleOn);
    }
    const QString matched = matchFamily(option.family, option.style);
    if (matched.isEmpty()) {
        qWarning().noquote() << "ZFontIcon::icon: No font family match with:" << option.family;
        return QIcon();
    }
    option.family = matched;
    option.style = matchStyle(matched, option.style);
    // The QIcon takes ownership of the engine.
    return QIcon(new ZFontIconEngine(option));
}

// Candidates are the registered families whose names contain `name`, ignoring case, in the map's
// sorted key order. Tried in turn: an exact, case-sensitive match; then "name style"; then the
// last candidate whose styles hold `style`, ignoring case; else the first candidate. Example: name
// "awesome" and style "solid", with "Font Awesome Brands" {Regular} and "Font Awesome Free"
// {Solid} registered, gives "Font Awesome Free".
QString ZFontIcon::matchFamily(const QString& name, const QString& style)
{
    QStringList candidates;
    for (auto it = fontMap().cbegin(); it != fontMap().cend(); ++it) {
        if (it.key().contains(name, Qt::CaseInsensitive))
            candidates.append(it.key());
    }
    if (candidates.isEmpty())
        return QString();
    if (candidates.contains(name))
        return name;
    if (!style.isEmpty()) {
        const QString spaced = name + QLatin1Char(' ') + style;
        if (candidates.contains(spaced))
            return spaced;
        for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
            if (fontMap().value(*it).contains(style, Qt::CaseInsensitive))
                return *it;
        }
    }
    return candidates.first();
}

// Falls back to the family's first registered style when `style` is empty or unknown. It is empty
// only for an unregistered family, and then paint() sets no style name.
QString ZFontIcon::matchStyle(const QString& family, const QString& style)
{
    const QStringList styles = fontMap().value(family);
    if (styles.isEmpty())
        return QString();
    if (!style.isEmpty() && styles.contains(style))
        return style;
    return styles.first();
}

ZFontIconEngine::ZFontIconEngine(const ZFontIconOption& option)
    : option(option)
{
}

ZFontIconEngine::~ZFontIconEngine() = default;

void ZFontIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    // The On state uses the On fields only where they are set: a non-empty familyOn, a non-zero
    // glyphOn and a scaleFactorOn above 0.
    const bool on = state == QIcon::On;
    const bool useOnFont = on && !option.familyOn.isEmpty();
    const QString& family = useOnFont ? option.familyOn : option.family;
    // styleOn was resolved against familyOn in icon(), so the two always go together.
    const QString& style = useOnFont ? option.styleOn : option.style;
    const char32_t glyph = on && option.glyphOn != 0 ? option.glyphOn : option.glyph;
    const double scale = on && option.scaleFactorOn > 0 ? option.scaleFactorOn : option.scaleFactor;

    QColor color;
    switch (mode) {
    case QIcon::Disabled:
        color = option.colorDisabled;
        break;
    case QIcon::Selected:
        color = option.colorSelected;
        break;
    // For Active, the fallback order is colorActive then color when off, and colorActiveOn,
    // colorOn, color when on.
    case QIcon::Active:
        if (!on)
            color = option.colorActive.isValid() ? option.colorActive : option.color;
        else if (option.colorActiveOn.isValid())
            color = option.colorActiveOn;
        else
            color = option.colorOn.isValid() ? option.colorOn : option.color;
        break;
    case QIcon::Normal:
    default:
        color = on && option.colorOn.isValid() ? option.colorOn : option.color;
        break;
    }

    // The glyph height follows the target rect. For example, a height of 32 at scale 0.8 gives
    // lround(25.6) = 26 pixels.
    const int pixelSize = int(std::lround(rect.height() * scale));
    // A rect too small for even one pixel, such as a height of 0, draws nothing.
    if (pixelSize < 1)
        return;
    QFont font(family);
    if (!style.isEmpty())
        font.setStyleName(style);
    font.setPixelSize(pixelSize);

    // Saving and restoring leave the caller's pen and font as they were.
    painter->save();
    painter->setPen(color);
    painter->setFont(font);
    // fromUcs4 turns the one code point into a surrogate pair when it lies above U+FFFF.
    painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
    painter->restore();
}

QPixmap ZFontIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    // The fill makes the pixmap transparent, and an empty size is returned without painting.
    if (!size.isEmpty()) {
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    }
    return pixmap;
}

QIconEngine* ZFontIconEngine::clone() const
{
    return new ZFontIconEngine(option);
}

#pragma once

#include <QColor>
#include <QIcon>
#include <QIconEngine>
#include <QString>
#include <QStringList>

// What one glyph icon draws: fonts, code points, colours per mode and state
// and the glyph size relative to the target height.
struct ZFontIconOption
{
    ZFontIconOption();

    QString family;
    QString style;
    QString familyOn;
    QString styleOn;
    char32_t glyph = 0;
    char32_t glyphOn = 0;
    QColor color;
    QColor colorOn;
    QColor colorActive;
    QColor colorActiveOn;
    QColor colorDisabled;
    QColor colorSelected;
    double scaleFactor = 0.8;
    double scaleFactorOn = 0;
};

// Registers icon fonts and makes icons that draw one of their glyphs.
class ZFontIcon
{
public:
    // Registers a font file; true when it added a family or a style.
    static bool addFont(const QString& path);
    // An icon drawn by a ZFontIconEngine, or a null icon after a warning.
    static QIcon icon(ZFontIconOption option);
    // The short form: `color` is used when valid, `scale` when above 0.
    static QIcon icon(const QString& family, const QString& style, char32_t glyph,
                      const QColor& color = QColor(), double scale = 0);

private:
    static QString matchFamily(const QString& name, const QString& style);
    static QString matchStyle(const QString& family, const QString& style);
};

class ZFontIconEngine : public QIconEngine
{
public:
    explicit ZFontIconEngine(const ZFontIconOption& option);
    ~ZFontIconEngine() override;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

private:
    ZFontIconOption option;
};

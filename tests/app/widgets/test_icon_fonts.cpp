/*
 * Tests ZFontIcon, which registers icon font files and builds QIcons that paint one glyph, by
 * rendering icons to ARGB32 images and inspecting their pixels. Qt Test runs private slots in
 * declaration order and registered fonts stay for the whole process, so iconBeforeAnyFont must run
 * while no font is added, and registration supplies the fonts every later slot paints with.
 * Expected warnings are declared with ignoreMessage, which also fails the test when the warning
 * never comes. Colours are read at the centre of a 64 pixel icon, inside the square glyph, and
 * shapes are compared by counting or matching painted pixels.
 */
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QtTest>

namespace {

// The tests rely only on the square being filled at the centre and at (52, 52), the circle leaving
// (52, 52) empty, and the heart differing between the solid and regular styles.
constexpr char32_t Square = 0xF0C8;
constexpr char32_t Circle = 0xF111;
constexpr char32_t Heart = 0xF004;

// Converting to ARGB32 gives every image the same format, so pixel reads and whole-image equality
// compare like with like.
QImage paintIcon(const QIcon& icon, int size, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off)
{
    return icon.pixmap(QSize(size, size), mode, state).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts every pixel with any alpha, so antialiased edges count as painted.
int paintedPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

// The base option the painting tests start from: family Free, style Solid, the square glyph.
ZFontIconOption squareOption()
{
    ZFontIconOption option;
    option.family = IconFontNames::FamilyFree;
    option.style = IconFontNames::StyleSolid;
    option.glyph = Square;
    return option;
}

} // namespace

class TestIconFonts : public QObject
{
    Q_OBJECT
private slots:
    void iconBeforeAnyFont();
    void registration();
    void minimumRequirements();
    void familyAndStyleMatching();
    void modesAndStates_data();
    void modesAndStates();
    void disabledUsesPaletteColour();
    void onStateGlyphAndScale();
    void pixelSizeRounding();
};

void TestIconFonts::iconBeforeAnyFont()
{
    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::icon: No font family added");
    // No font has been registered yet, so the icon is null and a warning is printed.
    QVERIFY(ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, Square).isNull());
}

void TestIconFonts::registration()
{
    QVERIFY(ZFontIcon::addFont(IconFontNames::FileFreeSolid));

    const QString again = QString::fromLatin1("ZFontIcon::addFont: Ignore already registered font: ")
        + IconFontNames::FileFreeSolid;
    // Adding the same file twice fails with a warning that names it, and the family count stays
    // the same.
    QTest::ignoreMessage(QtWarningMsg, again.toUtf8().constData());
    const int familiesBefore = QFontDatabase::families().size();
    QVERIFY(!ZFontIcon::addFont(IconFontNames::FileFreeSolid));
    QCOMPARE(QFontDatabase::families().size(), familiesBefore);

    // Another style of the same family adds to it.
    QVERIFY(ZFontIcon::addFont(IconFontNames::FileFreeRegular));
    // The regular file joins the Free family as a second style rather than a new family.
    QVERIFY(QFontDatabase::styles(IconFontNames::FamilyFree).contains(QStringLiteral("Regular")));
    QVERIFY(QFontDatabase::styles(IconFontNames::FamilyFree).contains(QStringLiteral("Solid")));
    QVERIFY(ZFontIcon::addFont(IconFontNames::FileBrandsRegular));

    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::addFont: Cannot load font file: :/fa5/none.otf");
    // A missing path and an existing file that is not a font both fail with the same warning text.
    QVERIFY(!ZFontIcon::addFont(QStringLiteral(":/fa5/none.otf")));
    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::addFont: Cannot load font file: :/fa5/LICENSE.txt");
    QVERIFY(!ZFontIcon::addFont(QStringLiteral(":/fa5/LICENSE.txt")));
}

void TestIconFonts::minimumRequirements()
{
    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::icon: minimum requirements not met");
    // A glyph of 0 or an empty family is rejected with one warning, while an unknown family gets
    // its own warning.
    QVERIFY(ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, 0).isNull());
    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::icon: minimum requirements not met");
    QVERIFY(ZFontIcon::icon(QString(), IconFontNames::StyleSolid, Square).isNull());
    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::icon: No font family match with: Nowhere Sans");
    QVERIFY(ZFontIcon::icon(QStringLiteral("Nowhere Sans"), QString(), Square).isNull());

    ZFontIconOption option = squareOption();
    option.styleOn = QStringLiteral("Solid");
    option.familyOn = QStringLiteral("Nowhere Sans");
    // A valid main family does not save the icon when familyOn names an unknown one.
    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::icon: No font family match with: Nowhere Sans");
    QVERIFY(ZFontIcon::icon(option).isNull());
}

void TestIconFonts::familyAndStyleMatching()
{
    const QIcon solid = ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, Heart, Qt::black);
    const QIcon regular = ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleRegular, Heart, Qt::black);
    const QIcon lower = ZFontIcon::icon(QStringLiteral("font awesome 5 free"), IconFontNames::StyleSolid, Heart, Qt::black);
    const QIcon missingStyle = ZFontIcon::icon(IconFontNames::FamilyFree, QStringLiteral("Bold"), Heart, Qt::black);
    QVERIFY(!solid.isNull());
    QVERIFY(!regular.isNull());
    QVERIFY(!lower.isNull());
    QVERIFY(!missingStyle.isNull());

    const QImage solidImage = paintIcon(solid, 48);
    const QImage regularImage = paintIcon(regular, 48);
    // The solid heart is filled, the regular one an outline.
    QVERIFY(paintedPixels(regularImage) > 50);
    QVERIFY(paintedPixels(solidImage) > paintedPixels(regularImage) + 200);
    // A family named in lower case is the same family.
    QCOMPARE(paintIcon(lower, 48), solidImage);
    // A style the family lacks falls back to its first registered style.
    const QString first = QFontDatabase::styles(IconFontNames::FamilyFree).value(0);
    // The expected image depends on which style QFontDatabase lists first for the family, Solid or
    // Regular.
    QCOMPARE(paintIcon(missingStyle, 48), first == QLatin1String("Solid") ? solidImage : regularImage);
    // A partial family name with a style finds the family holding that style.
    const QIcon partial = ZFontIcon::icon(QStringLiteral("Awesome 5"), IconFontNames::StyleSolid, Heart, Qt::black);
    QCOMPARE(paintIcon(partial, 48), solidImage);
}

void TestIconFonts::modesAndStates_data()
{
    // Mode and state are stored as ints and cast back in modesAndStates.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("optionalColours");
    QTest::addColumn<QColor>("expected");

    const QColor color(200, 0, 0), colorOn(0, 160, 0), colorActive(0, 0, 200);
    const QColor colorActiveOn(200, 200, 0), colorDisabled(120, 120, 120), colorSelected(200, 0, 200);
    // The rows show the colour rules: On uses colorOn, else color; Active uses colorActive, else
    // color; Active with On uses colorActiveOn; Disabled and Selected use their own colour in
    // either state.
    QTest::newRow("normal off") << int(QIcon::Normal) << int(QIcon::Off) << true << color;
    QTest::newRow("normal on") << int(QIcon::Normal) << int(QIcon::On) << true << colorOn;
    QTest::newRow("normal on, no on colour") << int(QIcon::Normal) << int(QIcon::On) << false << color;
    QTest::newRow("disabled off") << int(QIcon::Disabled) << int(QIcon::Off) << true << colorDisabled;
    QTest::newRow("disabled on") << int(QIcon::Disabled) << int(QIcon::On) << false << colorDisabled;
    QTest::newRow("active off") << int(QIcon::Active) << int(QIcon::Off) << true << colorActive;
    QTest::newRow("active off, fallback") << int(QIcon::Active) << int(QIcon::Off) << false << color;
    QTest::newRow("active on") << int(QIcon::Active) << int(QIcon::On) << true << colorActiveOn;
    QTest::newRow("selected off") << int(QIcon::Selected) << int(QIcon::Off) << true << colorSelected;
    QTest::newRow("selected on") << int(QIcon::Selected) << int(QIcon::On) << false << colorSelected;
}

void TestIconFonts::modesAndStates()
{
    QFETCH(int, mode);
    QFETCH(int, state);
    QFETCH(bool, optionalColours);
    QFETCH(QColor, expected);

    ZFontIconOption option = squareOption();
    option.color = QColor(200, 0, 0);
    option.colorDisabled = QColor(120, 120, 120);
    option.colorSelected = QColor(200, 0, 200);
    // Without the optional colours, colorOn, colorActive and colorActiveOn stay unset, which the
    // fallback rows rely on.
    if (optionalColours) {
        option.colorOn = QColor(0, 160, 0);
        option.colorActive = QColor(0, 0, 200);
        option.colorActiveOn = QColor(200, 200, 0);
    }
    const QIcon icon = ZFontIcon::icon(option);
    QVERIFY(!icon.isNull());
    const QImage image = paintIcon(icon, 64, QIcon::Mode(mode), QIcon::State(state));
    // (32, 32) is the centre of the 64 pixel image, inside the square glyph.
    QCOMPARE(QColor(image.pixel(32, 32)), expected);
    // Transparent around the glyph.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

void TestIconFonts::disabledUsesPaletteColour()
{
    const QIcon icon = ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, Square, QColor("#481cfe"));
    // With only a colour given, the disabled mode paints with the application palette's disabled
    // ButtonText colour.
    const QColor disabled = QGuiApplication::palette().color(QPalette::Disabled, QPalette::ButtonText);
    // Compared through rgb(), which is always opaque, so only red, green and blue must match.
    QCOMPARE(QColor(paintIcon(icon, 64, QIcon::Disabled).pixel(32, 32)).rgb(), disabled.rgb());
    QCOMPARE(QColor(paintIcon(icon, 64).pixel(32, 32)), QColor("#481cfe"));
}

void TestIconFonts::onStateGlyphAndScale()
{
    ZFontIconOption option = squareOption();
    option.glyphOn = Circle;
    option.color = Qt::black;
    const QIcon icon = ZFontIcon::icon(option);
    // (52, 52) lies inside the square and outside the circle.
    QVERIFY(qAlpha(paintIcon(icon, 64, QIcon::Normal, QIcon::Off).pixel(52, 52)) > 0);
    // With glyphOn set, the On state paints the circle: empty at (52, 52) but filled at the
    // centre.
    QCOMPARE(qAlpha(paintIcon(icon, 64, QIcon::Normal, QIcon::On).pixel(52, 52)), 0);
    QVERIFY(qAlpha(paintIcon(icon, 64, QIcon::Normal, QIcon::On).pixel(32, 32)) > 0);

    // glyphOn 0 makes the On state reuse the square, so only scaleFactorOn differs between the two
    // images, and the On image must paint less than half as many pixels.
    option.glyphOn = 0;
    option.scaleFactorOn = 0.4;
    const QIcon small = ZFontIcon::icon(option);
    QVERIFY(paintedPixels(paintIcon(small, 64, QIcon::Normal, QIcon::On))
            < paintedPixels(paintIcon(small, 64, QIcon::Normal, QIcon::Off)) / 2);
}

void TestIconFonts::pixelSizeRounding()
{
    auto image16 = [](double scale) {
        ZFontIconOption option = squareOption();
        option.color = Qt::black;
        option.scaleFactor = scale;
        return paintIcon(ZFontIcon::icon(option), 16);
    };
    // At 16 pixels the pixel size is scale times 16, rounded with halves away from zero: 13/16
    // gives 13, 0.8 gives 12.8 and 12.5/16 gives exactly 12.5, so all three paint one image, while
    // 12/16 gives 12 and paints a different one.
    const QImage thirteen = image16(13.0 / 16.0);
    QCOMPARE(image16(0.8), thirteen);       // 12.8 -> 13
    QCOMPARE(image16(12.5 / 16.0), thirteen); // halves away from zero
    QVERIFY(image16(12.0 / 16.0) != thirteen);
}

QTEST_MAIN(TestIconFonts)
#include "test_icon_fonts.moc"

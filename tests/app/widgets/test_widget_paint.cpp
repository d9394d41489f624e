/*
 * Checks two things: that BackgroundWidget paints its style-sheet background, border and rounded
 * corner, and that AppStyle is a Fusion proxy. The sheet reaches BackgroundWidget either by class
 * or by object name, while a plain QWidget subclass under the same rule paints nothing. AppStyle
 * must add no methods or properties and must still get a Fusion base after the application has
 * replaced and deleted an earlier instance. Each paint row sets the application sheet, grabs the
 * host into an image, reads single pixels and clears the sheet again.
 */
#include "widgets/AppStyle.h"
#include "widgets/BackgroundWidget.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QtTest>

namespace {

// A plain widget class without the background paint.
class PlainWidget : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// QColor built from the QRgb that QImage::pixel returns is fully opaque, so pixels compare by red,
// green and blue only.
QColor pixelAt(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

} // namespace

class TestWidgetPaint : public QObject
{
    Q_OBJECT
private slots:
    void backgroundPaint_data();
    void backgroundPaint();
    void appStyleIsFusionProxy();
};

void TestWidgetPaint::backgroundPaint_data()
{
    QTest::addColumn<QString>("selector");
    QTest::newRow("class") << "BackgroundWidget";
    QTest::newRow("object name") << "#painted";
}

void TestWidgetPaint::backgroundPaint()
{
    QFETCH(QString, selector);
    // The %1 takes the row's selector, so the same rule reaches BackgroundWidget by its class in
    // one row and by #painted in the other; PlainWidget is named in the rule in both rows.
    qApp->setStyleSheet(QStringLiteral(
        "QWidget#host { background: rgb(255, 255, 255); }"
        "%1, PlainWidget { background: rgb(20, 180, 60); border: 4px solid rgb(200, 0, 0);"
        " border-radius: 12px; }").arg(selector));

    QWidget host;
    host.setObjectName("host");
    // Without this attribute the host would not paint its white sheet background, and the corner
    // and plain-widget pixels would not read as white.
    host.setAttribute(Qt::WA_StyledBackground);
    host.resize(200, 60);
    auto* painted = new BackgroundWidget(&host);
    painted->setObjectName("painted");
    painted->setGeometry(0, 0, 100, 60);
    auto* plain = new PlainWidget(&host);
    plain->setGeometry(100, 0, 100, 60);
    // grab renders the host and its children into a pixmap without showing a window.
    const QImage image = host.grab().toImage();

    QCOMPARE(pixelAt(image, 50, 30), QColor(20, 180, 60));   // background
    // y = 1 lies inside the 4px border, so this pixel is red and not the green fill.
    QCOMPARE(pixelAt(image, 50, 1), QColor(200, 0, 0));      // border
    // The corner pixel lies outside the 12px radius, so the host's white shows through.
    QCOMPARE(pixelAt(image, 0, 0), QColor(255, 255, 255));   // outside the rounded corner
    QCOMPARE(pixelAt(image, 150, 30), QColor(255, 255, 255)); // the plain class paints nothing
    QCOMPARE(pixelAt(image, 150, 1), QColor(255, 255, 255));
    qApp->setStyleSheet(QString());
}

void TestWidgetPaint::appStyleIsFusionProxy()
{
    auto* first = new AppStyle();
    QVERIFY(first->baseStyle());
    QCOMPARE(first->baseStyle()->name(), QStringLiteral("fusion"));
    const QMetaObject* meta = first->metaObject();
    QCOMPARE(meta->className(), "AppStyle");
    // Equal method and property counts with the superclass mean AppStyle declares no signals,
    // slots, invokables or properties of its own.
    QCOMPARE(meta->methodCount(), meta->superClass()->methodCount());
    QCOMPARE(meta->propertyCount(), meta->superClass()->propertyCount());

    // The application owns the style it is given.
    QPointer<QStyle> owned = first;
    QApplication::setStyle(first);
    QCOMPARE(QApplication::style(), first);

    // A later style still gets a Fusion base after the first one (and with it
    // the shared base) is gone.
    QApplication::setStyle(QStringLiteral("Windows"));
    // Setting a style by name makes the application delete the AppStyle it owned, which the
    // QPointer shows by turning null.
    QVERIFY(!owned);
    auto* second = new AppStyle();
    QVERIFY(second->baseStyle());
    QCOMPARE(second->baseStyle()->name(), QStringLiteral("fusion"));
    QApplication::setStyle(second);
    QCOMPARE(QApplication::style(), second);
}

QTEST_MAIN(TestWidgetPaint)
#include "test_widget_paint.moc"

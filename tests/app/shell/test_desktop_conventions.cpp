// Qt's own dialogs in the window's language and file-type icons from an icon
// theme, as the program sets them up at start.

#include "browser/FileTableViewItem.h"
#include "shell/DesktopConventions.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestDesktopConventions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dialogsSpeakChinese();
    void fileTypeIcons();

private:
    QTemporaryDir dir;
};

void TestDesktopConventions::initTestCase()
{
    QVERIFY(DesktopConventions::installQtTranslations(DesktopConventions::uiLanguage()));
    DesktopConventions::installIconTheme();
}

void TestDesktopConventions::dialogsSpeakChinese()
{
    QFileDialog files(nullptr);
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setFileMode(QFileDialog::ExistingFiles);
    QDialogButtonBox* buttons = files.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("打开(&O)"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

    QColorDialog colours(nullptr);
    colours.setOption(QColorDialog::DontUseNativeDialog);
    QStringList labels;
    for (const QLabel* label : colours.findChildren<QLabel*>())
        labels << label->text();
    QVERIFY2(labels.contains(QStringLiteral("基本颜色(&B)")), qPrintable(labels.join(u'|')));
}

void TestDesktopConventions::fileTypeIcons()
{
    QVERIFY(!QIcon::fromTheme(QStringLiteral("text-x-generic")).isNull());
    const auto iconOf = [&](const QString& name) {
        return FileTableViewItem::shellIcon(dir.filePath(name)).toImage();
    };
    const QImage text = iconOf(QStringLiteral("notes.txt"));
    const QImage sheet = iconOf(QStringLiteral("figures.xlsx"));
    const QImage document = iconOf(QStringLiteral("letter.docx"));
    QVERIFY(!text.isNull());
    // Types have icons of their own, not one generic file icon.
    QVERIFY(text != sheet);
    QVERIFY(sheet != document);
    QCOMPARE(iconOf(QStringLiteral("other.TXT")), text);
    // Files without a suffix do not share the first one's icon.
    const QImage makefile = iconOf(QStringLiteral("Makefile"));
    const QImage data = iconOf(QStringLiteral("blob"));
    QVERIFY(!makefile.isNull() && !data.isNull());
    QVERIFY(makefile != data);
}

QTEST_MAIN(TestDesktopConventions)
#include "test_desktop_conventions.moc"

// Qt's own dialogs in the window's language and file-type icons from an icon
// theme, as the program sets them up at start.

#include "browser/AddFilesDialog.h"
#include "browser/FileTableViewItem.h"
#include "shell/DesktopConventions.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestDesktopConventions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dialogsSpeakChinese();
    void addFilesDialogColumns();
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

void TestDesktopConventions::addFilesDialogColumns()
{
    // A folder, a text file of 7 bytes, a file of an unknown type and one of
    // 3 KiB, as the "添加文件" dialog lists them.
    QTemporaryDir files;
    QVERIFY(files.isValid());
    QVERIFY(QDir(files.path()).mkdir(QStringLiteral("sub")));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(files.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(QStringLiteral("a.txt"), "1234567"));
    QVERIFY(write(QStringLiteral("blob.qqq"), "x"));
    QVERIFY(write(QStringLiteral("big.txt"), QByteArray(3 * 1024, 'b')));

    AddFilesDialog dialog;
    QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
    dialog.setDirectory(files.path());
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model);
    QAbstractItemModel* shown = dialog.proxyModel();
    QVERIFY(shown);
    const QModelIndex root = model->index(files.path());
    QTRY_COMPARE(model->rowCount(root), 4);
    const auto row = [&](const QString& name) {
        QStringList columns;
        const QModelIndex source = model->index(files.filePath(name));
        for (int column = 0; column < 4; ++column)
            columns << shown->data(dialog.proxyModel()->mapFromSource(source.siblingAtColumn(column))).toString();
        return columns;
    };
    const auto date = [&](const QString& name) {
        return QLocale(DesktopConventions::uiLanguage())
            .toString(QFileInfo(files.filePath(name)).lastModified(), QLocale::ShortFormat);
    };
    QTRY_COMPARE(row(QStringLiteral("sub")).at(2), QStringLiteral("文件夹"));
    QCOMPARE(row(QStringLiteral("sub")), (QStringList{"sub", "", "文件夹", date(QStringLiteral("sub"))}));
    QCOMPARE(row(QStringLiteral("a.txt")), (QStringList{"a.txt", "7 字节", "纯文本文档", date(QStringLiteral("a.txt"))}));
    QCOMPARE(row(QStringLiteral("big.txt")).at(1), QStringLiteral("3.00 KiB"));
    QCOMPARE(row(QStringLiteral("blob.qqq")).at(2), QStringLiteral("未知"));
    // No English word is left in the size, type and date columns.
    for (const char* name : {"sub", "a.txt", "blob.qqq", "big.txt"}) {
        const QStringList columns = row(QString::fromLatin1(name)).mid(1);
        for (const QString& text : columns)
            QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))
                         || text.endsWith(QLatin1String("KiB")),
                     qPrintable(QString::fromLatin1(name) + QStringLiteral(": ") + columns.join(u'|')));
    }
    QCOMPARE(shown->headerData(1, Qt::Horizontal).toString(), QStringLiteral("体积"));
    QCOMPARE(shown->headerData(3, Qt::Horizontal).toString(), QStringLiteral("修改日期"));

    // Choosing in the list still gives the files' paths.
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(list);
    list->selectionModel()->select(dialog.proxyModel()->mapFromSource(model->index(files.filePath("a.txt"))),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(dialog.selectedFiles(), QStringList{files.filePath(QStringLiteral("a.txt"))});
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

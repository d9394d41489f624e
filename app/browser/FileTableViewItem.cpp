/*
 * Builds one file card: a 128-pixel thumbnail or type icon, the file's tag and group cells, two
 * buttons, and the full path. The constructor lays out the form, and showData then fills it from
 * the FileData record. For image extensions loadThumbnail decodes a thumbnail on the global thread
 * pool and continueOn hands it back; other files get an extension-based icon that is cached in
 * QPixmapCache. The buttons pass FileShell calls to the thread pool; a folder request for a
 * missing file shows a modal error instead.
 */
#include "browser/FileTableViewItem.h"

#include "browser/ExtensionIconProvider.h"
#include "browser/FileGroupCellWidget.h"
#include "browser/FileShell.h"
#include "browser/FileTagCellWidget.h"
#include "browser/PoolContinuation.h"
#include "common/NestedLoops.h"
#include "ingest/FileDataStore.h"
#include "widgets/BackgroundWidget.h"

#include "Base/RegularFile.h"
#include "Base/StringUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QSpacerItem>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Both the fixed size of the icon widget and the bound that thumbnails and type icons are scaled
// to fit.
const QSize ThumbnailSize(128, 128);

// The full path of a card: as wide as the card gives it, never wider; a path
// that does not fit loses its middle, and the tooltip shows it whole.
class PathLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // A width of 0 lets the layout shrink the label to any width; paintEvent then elides the text
    // to whatever width remains.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    QSize sizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        // ElideMiddle keeps the start and the end of a path that is too wide, such as
        // "/data/…/report.pdf", so the file name stays visible.
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

} // namespace

FileTableViewItemIcon::FileTableViewItemIcon(QWidget* parent)
    : QWidget(parent)
{
}

FileTableViewItemIcon::~FileTableViewItemIcon() = default;

void FileTableViewItemIcon::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
    // While a thumbnail is still loading the pixmap is null, and only the background is drawn.
    if (pixmap.isNull())
        return;
    // Drawn over the whole widget: a picture that is not square is stretched.
    QPainter painter(this);
    // A 400×200 photo becomes a 128×64 thumbnail and is drawn here at the widget's 128×128.
    painter.drawPixmap(0, 0, width(), height(), pixmap);
}

FileTableViewItem::FileTableViewItem(boost::shared_ptr<FileData> data, QWidget* parent)
    : QWidget(parent)
    , fileData(std::move(data))
{
    setupUi();
    // showData needs the widgets setupUi makes, and it replaces the path text that retranslateUi
    // cleared.
    showData();
    connect(pushButton, &QPushButton::clicked, this, &FileTableViewItem::openPath);
    connect(pushButton_2, &QPushButton::clicked, this, &FileTableViewItem::openDirectory);
    updateGeometry();
}

void FileTableViewItem::showData()
{
    // Without a record the card shows an empty path, gives its cells id 0 and looks up an icon for
    // an empty path.
    const QString path = fileData ? QString::fromStdWString(fileData->fullPath) : QString();
    full_path_label->setText(path);
    full_path_label->setToolTip(path);

    const int id = fileData ? fileData->id : 0;
    // The cells reload their labels for this id at once.
    fileGroupWidget->setFileDataId(id);
    fileTagWidget->setFileDataId(id);

    const QString extension = fileData ? QString::fromStdWString(Base::StringUtil::getFileExtension(fileData->fullPath))
                                       : QString();
    if (isImage(extension)) {
        fileIcon->pixmap = QPixmap();
        const auto show = [this, path](const QImage& image) {
            // A decode that fails, and an error from the task, both fall back to the type icon, so
            // an unreadable picture still shows one.
            fileIcon->pixmap = image.isNull() ? shellIcon(path) : QPixmap::fromImage(image);
            fileIcon->update();
        };
        // loadThumbnail is static and takes only the path, so the pool task never touches the
        // card's widgets.
        continueOn(this, QtConcurrent::run(QThreadPool::globalInstance(), &FileTableViewItem::loadThumbnail, path),
                   show, [show](const QString&) { show(QImage()); });
    } else {
        fileIcon->pixmap = shellIcon(path);
    }
    // Repaints at once for the icon case, and shows the empty square while a thumbnail loads.
    fileIcon->update();
}

FileTableViewItem::~FileTableViewItem() = default;

void FileTableViewItem::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FileTableViewItem");
    resize(1102, 200);
    QSizePolicy cardPolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The card keeps its own height-for-width flag and only changes the stretch directions.
    cardPolicy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(cardPolicy);
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(3, 3, 3, 3);

    widget = new QWidget(this);
    widget->setObjectName("widget");
    QSizePolicy expandingDown(QSizePolicy::Preferred, QSizePolicy::Expanding);
    widget->setSizePolicy(expandingDown);
    verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setSpacing(6);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(11, 11, 11, 11);

    widget_3 = new QWidget(widget);
    widget_3->setObjectName("widget_3");
    widget_3->setSizePolicy(expandingDown);
    horizontalLayout_3 = new QHBoxLayout(widget_3);
    horizontalLayout_3->setSpacing(4);
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    horizontalLayout_3->setContentsMargins(10, 0, 0, 0);

    widget_2 = new QWidget(widget_3);
    widget_2->setObjectName("widget_2");
    // The icon column is no wider than the thumbnail.
    widget_2->setMaximumSize(QSize(128, 16777215));
    widget_2->setSizeIncrement(QSize(128, 0));
    verticalLayout_2 = new QVBoxLayout(widget_2);
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    fileIcon = new FileTableViewItemIcon(widget_2);
    fileIcon->setObjectName("fileIcon");
    fileIcon->setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    // Equal minimum and maximum sizes fix the icon at 128×128, whatever the picture.
    fileIcon->setMinimumSize(ThumbnailSize);
    fileIcon->setMaximumSize(ThumbnailSize);
    verticalLayout_2->addWidget(fileIcon);
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout_3->addWidget(widget_2);

    widget_7 = new QWidget(widget_3);
    widget_7->setObjectName("widget_7");
    verticalLayout_5 = new QVBoxLayout(widget_7);
    verticalLayout_5->setSpacing(0);
    verticalLayout_5->setObjectName("verticalLayout_5");
    verticalLayout_5->setContentsMargins(0, 0, 0, 0);

    groupBox = new QGroupBox(widget_7);
    groupBox->setObjectName("groupBox");
    groupBox->setMinimumSize(QSize(0, 40));
    horizontalLayout_7 = new QHBoxLayout(groupBox);
    horizontalLayout_7->setSpacing(0);
    horizontalLayout_7->setObjectName("horizontalLayout_7");
    horizontalLayout_7->setContentsMargins(0, 0, 0, 0);
    fileTagWidget = new FileTagCellWidget(groupBox);
    fileTagWidget->setObjectName("fileTagWidget");
    horizontalLayout_7->addWidget(fileTagWidget);
    verticalLayout_5->addWidget(groupBox);
    verticalLayout_5->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    groupBox_2 = new QGroupBox(widget_7);
    groupBox_2->setObjectName("groupBox_2");
    groupBox_2->setMinimumSize(QSize(0, 40));
    horizontalLayout_4 = new QHBoxLayout(groupBox_2);
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    fileGroupWidget = new FileGroupCellWidget(groupBox_2);
    fileGroupWidget->setObjectName("fileGroupWidget");
    horizontalLayout_4->addWidget(fileGroupWidget);
    verticalLayout_5->addWidget(groupBox_2);
    verticalLayout_5->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    widget_31 = new QWidget(widget_7);
    widget_31->setObjectName("widget_31");
    horizontalLayout_5 = new QHBoxLayout(widget_31);
    horizontalLayout_5->setSpacing(0);
    horizontalLayout_5->setObjectName("horizontalLayout_5");
    horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
    pushButton = new QPushButton(widget_31);
    pushButton->setObjectName("pushButton");
    horizontalLayout_5->addWidget(pushButton);
    horizontalLayout_5->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    pushButton_2 = new QPushButton(widget_31);
    pushButton_2->setObjectName("pushButton_2");
    horizontalLayout_5->addWidget(pushButton_2);
    horizontalLayout_5->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_5->addWidget(widget_31);

    horizontalLayout_3->addWidget(widget_7);
    verticalLayout->addWidget(widget_3);

    full_path_label = new PathLabel(widget);
    // A horizontal policy of Ignored, together with PathLabel's zero width hint, keeps a long path
    // from ever widening the card.
    full_path_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    full_path_label->setObjectName("full_path_label");
    verticalLayout->addWidget(full_path_label);

    horizontalLayout->addWidget(widget);
    horizontalLayout->addItem(new QSpacerItem(2, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

void FileTableViewItem::retranslateUi()
{
    setWindowTitle(QCoreApplication::translate("FileTableViewItem", "FileTableViewItem"));
    groupBox->setTitle(QCoreApplication::translate("FileTableViewItem", "标签"));
    groupBox_2->setTitle(QCoreApplication::translate("FileTableViewItem", "组"));
    pushButton->setText(QCoreApplication::translate("FileTableViewItem", "打开"));
    pushButton_2->setText(QCoreApplication::translate("FileTableViewItem", "目录"));
    full_path_label->setText(QString());
}

bool FileTableViewItem::isImage(const QString& extension)
{
    // The comparison ignores case, so "Photo.JPG" and "x.bmp" match; the mixed spelling of the
    // list changes nothing.
    for (const char* image : {"jpg", "jpeg", "png", "BMP", "GIF"}) {
        if (extension.compare(QLatin1String(image), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QImage FileTableViewItem::loadThumbnail(const QString& path)
{
    // Never the store's own files; only a regular file, opened without
    // blocking or following a link.
    if (FileDataStore::isStoreFile(path))
        return QImage();
    Base::RegularFile regular(QFile::encodeName(path).toStdString());
    QFile file;
    // AutoCloseHandle makes the QFile close the descriptor when it is done with it.
    if (!regular.isOpen() || !file.open(regular.fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QImage();
    regular.release();
    QImageReader reader(&file);
    // The JPEG decoder shrinks while it decodes. Other decoders would only
    // scale afterwards, in the file's own pixel format.
    const QSize original = reader.size();
    // A 4000×3000 JPEG is decoded straight to 128×96; an unknown size or another format is decoded
    // at full size.
    if (original.isValid() && reader.format() == "jpeg")
        reader.setScaledSize(original.scaled(ThumbnailSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // A picture that cannot be decoded gives a null image, and the card shows the type icon
    // instead.
    if (image.isNull())
        return QImage();
    // Scaling keeps the pixel format: a 1-bit picture would come back
    // dithered to black and white, and 16-bit ones with alpha lose their
    // colours. The thumbnail is made in 32 bits.
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // QSize::scaled also enlarges, so only a picture that already touches the bound is left alone:
    // 128×96 stays, 64×32 becomes 128×64 and 1000×500 becomes 128×64.
    if (image.size() != image.size().scaled(ThumbnailSize, Qt::KeepAspectRatio))
        image = image.scaled(ThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QPixmap FileTableViewItem::shellIcon(const QString& path)
{
    // Icons are asked for once per kind of file: by suffix, and for a file
    // without one by the type its name gives ("Makefile", "README").
    const QFileInfo info(path);
    QString key;
    // Every folder shares the key "/".
    if (info.isDir())
        key = QStringLiteral("/");
    else if (!info.suffix().isEmpty())
        key = QStringLiteral(".") + info.suffix().toLower();
    else
        key = QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).name();
    // The prefix keeps these keys apart from other users of the application-wide QPixmapCache.
    key.prepend(QStringLiteral("FileTableViewItem/"));
    QPixmap icon;
    if (QPixmapCache::find(key, &icon))
        return icon;
    // A provider made on the spot is enough: ExtensionIconProvider keeps no state between calls.
    icon = ExtensionIconProvider().icon(info).pixmap(ThumbnailSize, QIcon::Normal, QIcon::Off);
    QPixmapCache::insert(key, icon);
    return icon;
}

void FileTableViewItem::openPath()
{
    if (!fileData)
        return;
    const QString path = QString::fromStdWString(fileData->fullPath);
    // The task holds its own copy of the path and does not use the card; openFile does nothing
    // when the file is missing.
    QThreadPool::globalInstance()->start([path]() { FileShell::openFile(path); });
}

void FileTableViewItem::openDirectory()
{
    if (!fileData)
        return;
    const QString path = QString::fromStdWString(fileData->fullPath);
    // Existence is checked here, on the card's thread, because the message box can only be shown
    // from here; openPath leaves that check to openFile.
    if (!QFile::exists(path)) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("系统提示"), QStringLiteral("文件不存在：%1").arg(path),
                        QMessageBox::Ok, this);
        box.setDefaultButton(QMessageBox::NoButton);
        // The scope is held across exec, so the file list, which checks NestedLoops before
        // rebuilding, leaves this card alone while the box is open.
        const NestedLoopScope loop;
        box.exec();
        return;
    }
    // Like openPath, the request runs on the pool with its own copy of the path.
    QThreadPool::globalInstance()->start([path]() { FileShell::showInFolder(path); });
}

void FileTableViewItem::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
}

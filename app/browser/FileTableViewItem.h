#pragma once

#include "Ledgerwick/Records.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

class FileGroupCellWidget;
class FileTagCellWidget;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The 128 x 128 picture of a card: the thumbnail or the file-type icon,
// drawn centred with its aspect kept.
class FileTableViewItemIcon : public QWidget
{
    Q_OBJECT
public:
    explicit FileTableViewItemIcon(QWidget* parent = nullptr);
    ~FileTableViewItemIcon() override;

    QPixmap pixmap;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One stored file in the file list: picture, tag and group cells, the full
// path and the buttons "打开" and "目录".
class FileTableViewItem : public QWidget
{
    Q_OBJECT
public:
    FileTableViewItem(boost::shared_ptr<FileData> fileData, QWidget* parent = nullptr);
    ~FileTableViewItem() override;

    static bool isImage(const QString& extension);
    // The thumbnail of an image file, fitted into 128 x 128 with its aspect
    // kept; a null image when the file cannot be decoded. Safe on any thread.
    static QImage loadThumbnail(const QString& path);
    // The file-type icon of `path` at 128 x 128.
    static QPixmap shellIcon(const QString& path);

    const boost::shared_ptr<FileData>& data() const { return fileData; }
    FileTableViewItemIcon* iconWidget() const { return fileIcon; }
    FileTagCellWidget* tagCell() const { return fileTagWidget; }
    FileGroupCellWidget* groupCell() const { return fileGroupWidget; }
    QLabel* pathLabel() const { return full_path_label; }

protected:
    void openPath();
    void openDirectory();
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUi();
    void retranslateUi();
    void showData();

    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget_3 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QWidget* widget_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    FileTableViewItemIcon* fileIcon = nullptr;
    QWidget* widget_7 = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QGroupBox* groupBox = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    FileTagCellWidget* fileTagWidget = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    FileGroupCellWidget* fileGroupWidget = nullptr;
    QWidget* widget_31 = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* pushButton_2 = nullptr;
    QLabel* full_path_label = nullptr;

    boost::shared_ptr<FileData> fileData;
};

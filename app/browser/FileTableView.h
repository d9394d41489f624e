#pragma once

#include "Ledgerwick/Records.h"

#include <QList>
#include <QSharedPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

class FileTableViewItem;
class QScrollArea;
class QVBoxLayout;

// The column of file cards, one per shown record. Files picked by hand are
// stored on the thread pool and shown in front of the cards already there.
// Every list gets all of its cards anew; the old ones are deleted later.
class FileTableViewBody : public QWidget
{
    Q_OBJECT
public:
    explicit FileTableViewBody(QWidget* parent = nullptr);
    ~FileTableViewBody() override;

    // Shows one card per record, in order, in place of every card shown.
    void setFileDatas(const std::vector<boost::shared_ptr<FileData>>& datas);
    // Stores the files among `paths` (folders and missing paths are left
    // out) and shows their records first.
    void addFiles(const QStringList& paths);
    // The store step for one file picked by hand; empty when nothing was
    // stored. Safe on any thread.
    static boost::shared_ptr<FileData> createFileData(const QString& path);

    const std::vector<boost::shared_ptr<FileData>>& shownFileDatas() const { return fileDatas; }
    // The cards, in display order.
    const QList<QSharedPointer<FileTableViewItem>>& cards() const { return items; }
    // True once every record has its card: false only while a new list waits
    // for a card's nested event loop to return.
    bool allCardsBuilt() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setupUi();
    void rebuildCards();

    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_2 = nullptr;

    // One card per record of fileDatas, in order; each handle deletes its
    // card later.
    QList<QSharedPointer<FileTableViewItem>> items;
    std::vector<boost::shared_ptr<FileData>> fileDatas;
    // A new list waits for a card's nested event loop to return.
    bool rebuildWaiting = false;
};

// The scrolling file list of the work area.
class FileTableView : public QWidget
{
    Q_OBJECT
public:
    explicit FileTableView(QWidget* parent = nullptr);
    ~FileTableView() override;

    FileTableViewBody* body() const { return scrollAreaWidgetContents; }
    QScrollArea* scrollArea() const { return scrollArea_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Empty: the class's override, kept for its virtual interface.
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();

    QVBoxLayout* verticalLayout = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    FileTableViewBody* scrollAreaWidgetContents = nullptr;
};

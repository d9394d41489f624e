#pragma once

#include "Ledgerwick/Records.h"

#include <QList>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <vector>

class FileTableViewItem;
class QScrollArea;
class QVBoxLayout;

// The column of file cards, one per shown record. Files picked by hand are
// stored on the thread pool and shown in front of the cards already there.
// The first cards of a list are shown at once, the others over the next
// turns of the event loop. Cards are kept and reused by later lists.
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
    // The cards built so far, in display order.
    const QList<QSharedPointer<FileTableViewItem>>& cards() const { return items; }
    // True once every record has its card.
    bool allCardsBuilt() const;

    // Cards built at once by setFileDatas, and per later turn of the event loop.
    static constexpr int FirstCards = 8;
    static constexpr int MoreCards = 24;
    // Hidden cards kept for later pages at most.
    static constexpr int MaxSpareCards = 200;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setupUi();
    void showCards();
    void buildCards(int count);
    void scheduleMoreCards();
    void buildMoreCards();

    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_2 = nullptr;

    // The shown cards, then the hidden ones kept for reuse, both in layout
    // order.
    QList<QSharedPointer<FileTableViewItem>> items;
    QList<QSharedPointer<FileTableViewItem>> spares;
    // A new list waits for a card's nested event loop to return.
    bool rebuildWaiting = false;
    std::vector<boost::shared_ptr<FileData>> fileDatas;
    // Builds the next batch of cards.
    QTimer moreCardsTimer;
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

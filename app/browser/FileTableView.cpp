/*
 * Builds the scrolling column of file cards and keeps it in step with a list of FileData records.
 * setFileDatas stores the list and rebuilds every card, or, while a nested event loop runs, queues
 * a single rebuild for when it has returned. rebuildCards hides the old cards and drops their
 * handles, which delete them later, then makes one card per record. addFiles stores picked files
 * on the global thread pool, and continueOn hands the new records to a callback that puts them in
 * front of the shown ones. FileTableView only wraps the body in a scroll area.
 */
#include "browser/FileTableView.h"

#include "browser/FileTableViewItem.h"
#include "browser/PoolContinuation.h"
#include "common/ChildWidgets.h"
#include "common/MessageManager.h"
#include "common/NestedLoops.h"
#include "ingest/FileDataStore.h"
#include "widgets/BackgroundWidget.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QScrollArea>
#include <QSpacerItem>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

FileTableViewBody::FileTableViewBody(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    winId();
}

FileTableViewBody::~FileTableViewBody() = default;

void FileTableViewBody::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FileTableViewBody");
    resize(715, 519);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    widget = new QWidget(this);
    widget->setObjectName("widget");
    verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(widget);
    // The expanding spacer keeps the cards packed at the top when they are shorter than the view.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    widget_2 = new QWidget(this);
    widget_2->setObjectName("widget_2");
    widget_2->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding));
    verticalLayout->addWidget(widget_2);

    setWindowTitle(QCoreApplication::translate("FileTableViewBody", "FileTableViewBody"));
    QMetaObject::connectSlotsByName(this);
}

void FileTableViewBody::setFileDatas(const std::vector<boost::shared_ptr<FileData>>& datas)
{
    // A caller may pass shownFileDatas() itself; the check skips assigning the vector to itself.
    if (&datas != &fileDatas)
        fileDatas = datas;
    // A card's drag, menu or message box may run a nested event loop right
    // now; its card is not touched before that loop has returned.
    if (NestedLoops::nestedLoopRunning()) {
        // However many lists arrive during one nested loop, only one rebuild is queued, and it
        // reads fileDatas when it runs, so the last list set is the one shown.
        if (!rebuildWaiting) {
            rebuildWaiting = true;
            NestedLoops::whenNoNestedLoop(this, [this]() {
                rebuildWaiting = false;
                rebuildCards();
            });
        }
        return;
    }
    rebuildCards();
}

void FileTableViewBody::rebuildCards()
{
    {
        ShowAtOnce batch(widget);
        // The old cards leave the view now and are deleted later.
        for (const QSharedPointer<FileTableViewItem>& card : std::as_const(items))
            card->hide();
        items.clear();
        // The loop walks a local copy, so nothing a card's constructor sets off can change the
        // list it is iterating.
        const std::vector<boost::shared_ptr<FileData>> datas = fileDatas;
        for (const boost::shared_ptr<FileData>& data : datas) {
            QSharedPointer<FileTableViewItem> item =
                ChildWidgets::deferredHandle(new FileTableViewItem(data, widget));
            items.append(item);
            verticalLayout_2->addWidget(item.data());
            item->show();
        }
    }
    updateGeometry();
}

bool FileTableViewBody::allCardsBuilt() const
{
    // Reflects only the queued rebuild: with no rebuild waiting, items already matches fileDatas.
    return !rebuildWaiting;
}

boost::shared_ptr<FileData> FileTableViewBody::createFileData(const QString& path)
{
    return FileDataStore::createFileData(path);
}

void FileTableViewBody::addFiles(const QStringList& paths)
{
    // Folders and missing paths are filtered out here, before the pool task is started.
    QStringList files;
    for (const QString& path : paths) {
        if (QFileInfo(path).isFile())
            files << path;
    }
    // The task captures its own copy of the paths and raises the waiting message itself, so the
    // message appears once the task starts.
    const auto store = [files]() {
        if (MessageManager* messages = MessageManager::getSingletonPtr())
            messages->showWaitingMessage(QStringLiteral("开始添加文件....."));
        std::vector<boost::shared_ptr<FileData>> added;
        for (const QString& path : files) {
            // Files the store refuses give an empty pointer and are dropped: three picked files
            // with one refused add two cards.
            if (boost::shared_ptr<FileData> record = createFileData(path))
                added.push_back(record);
        }
        return added;
    };
    continueOn(
        this, QtConcurrent::run(QThreadPool::globalInstance(), store),
        [this](const std::vector<boost::shared_ptr<FileData>>& added) {
            // New records come first, then the shown ones: added [C] with shown [A, B] gives [C,
            // A, B].
            std::vector<boost::shared_ptr<FileData>> shown = added;
            shown.insert(shown.end(), fileDatas.begin(), fileDatas.end());
            setFileDatas(shown);
            if (MessageManager* messages = MessageManager::getSingletonPtr())
                messages->hideWaitingMessage();
        },
        [](const QString&) {
            // The cards stay as they were.
            if (MessageManager* messages = MessageManager::getSingletonPtr())
                messages->hideWaitingMessage();
        });
}

void FileTableViewBody::paintEvent(QPaintEvent*)
{
    paintStyleSheetBackground(this);
}

void FileTableViewBody::dragEnterEvent(QDragEnterEvent* event)
{
    // These handlers accept whatever action is proposed.
    event->acceptProposedAction();
}

void FileTableViewBody::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void FileTableViewBody::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void FileTableViewBody::dropEvent(QDropEvent* event)
{
    // Drops are not enabled on the list; only the cards' cells take them.
    event->acceptProposedAction();
}

FileTableView::FileTableView(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
}

FileTableView::~FileTableView() = default;

void FileTableView::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("FileTableView");
    resize(776, 561);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName("scrollArea");
    scrollArea_->setWidgetResizable(true);
    // Cards take the list's width.
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; setWidget then reparents it into the scroll area.
    scrollAreaWidgetContents = new FileTableViewBody();
    scrollAreaWidgetContents->setObjectName("scrollAreaWidgetContents");
    // With widgetResizable on, the scroll area resizes the body to its viewport, so this geometry
    // is only the starting size.
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 774, 559));
    scrollArea_->setWidget(scrollAreaWidgetContents);
    verticalLayout->addWidget(scrollArea_);

    setWindowTitle(QCoreApplication::translate("FileTableView", "FileTableView"));
    QMetaObject::connectSlotsByName(this);
}

void FileTableView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void FileTableView::showEvent(QShowEvent*)
{
}

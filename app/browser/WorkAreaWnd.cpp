/*
 * Builds the browsing area: the search bar, the file-type palette, the file table beside the tag
 * palette, and a page bar, all reading and writing the shared FileGroupConditionManager. Every
 * condition change reaches updatePageBar, which redraws the page buttons and, unless only the
 * total changed, calls loadDatas. startQuery copies the condition into a PageQuery on the GUI
 * thread, runs readPage and the missing-file sweep on the global thread pool, and gets the result
 * back through continueOn. querySerial lets only the newest query's result be shown, and a page
 * that lost records is read again, at most MaxReloads times.
 */
#include "browser/WorkAreaWnd.h"

#include "browser/AddFilesDialog.h"
#include "browser/FileTableView.h"
#include "browser/FullContentWidget.h"
#include "browser/MissingFileCleaner.h"
#include "browser/PageLineEdits.h"
#include "browser/PoolContinuation.h"
#include "common/FileGroupConditionManager.h"
#include "common/MessageManager.h"
#include "palettes/FileTagWidgetContainer.h"
#include "palettes/FileTypeWidgetContainer.h"
#include "process/StoreStatus.h"
#include "widgets/BackgroundWidget.h"
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/StoreError.h"
#include "Strandel/MessageDispatcher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStyle>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <stdexcept>

namespace {

FileGroupConditionManager& condition()
{
    return FileGroupConditionManager::getSingleton();
}

// Does nothing when no MessageManager exists.
void hideWaitingMessage()
{
    if (MessageManager* messages = MessageManager::getSingletonPtr())
        messages->hideWaitingMessage();
}

} // namespace

WorkAreaWnd::WorkAreaWnd(QWidget* parent)
    : QWidget(parent)
{
    setupUi();

    // Created hidden; nothing in this file shows it.
    fullContent = new FullContentWidget(this);
    fullContent->hide();

    fileTagScrollArea->setWidgetResizable(true);
    fileTagScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileTagScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    const QList<int>& sizes = condition().pageSizes();
    // Items follow pageSizes in order, so combo index i stands for sizes[i], which
    // onPageSizeChosen relies on.
    for (int size : sizes)
        comboBox->addItem(QStringLiteral("每页%1个").arg(size));
    // Connected after the items are added, so filling the combo does not call onPageSizeChosen.
    // The setCurrentIndex below does call it when the stored size is not the first entry,
    // resetting the page to 1 before updatePageBar is connected. indexOf gives -1 for a size not
    // in the list; that selects no item, and onPageSizeChosen ignores it.
    connect(comboBox, &QComboBox::currentIndexChanged, this, &WorkAreaWnd::onPageSizeChosen, Qt::DirectConnection);
    int pageIndex = 1;
    int pageSize = 0;
    condition().getPage(pageIndex, pageSize);
    comboBox->setCurrentIndex(sizes.indexOf(pageSize));

    // toolButton from setupUi is the first of ten page buttons, matching the at most ten pages
    // that pageWindow shows.
    pageButtons.append(toolButton);
    for (int i = 1; i < 10; ++i) {
        auto* button = new QToolButton(widget_4);
        button->setObjectName(QStringLiteral("pageButton_%1").arg(i));
        horizontalLayout_5->addWidget(button);
        pageButtons.append(button);
    }
    // Direct, so a condition change redraws the bar and starts a query before the setter returns.
    connect(&condition(), &FileGroupConditionManager::sigConditionChange, this, &WorkAreaWnd::updatePageBar,
            Qt::DirectConnection);
    for (QToolButton* button : std::as_const(pageButtons)) {
        // All buttons start hidden; updatePageBar shows the ones inside the page window.
        button->hide();
        connect(button, &QToolButton::clicked, this, &WorkAreaWnd::onPageButton, Qt::DirectConnection);
    }

    // The first query starts here, before the scope check boxes are connected.
    loadDatas();

    connect(pushButton, &QPushButton::clicked, this, &WorkAreaWnd::onSearch, Qt::DirectConnection);
    connect(checkBox, &QCheckBox::stateChanged, this, &WorkAreaWnd::onScopeChanged, Qt::DirectConnection);
    connect(checkBox_2, &QCheckBox::stateChanged, this, &WorkAreaWnd::onScopeChanged, Qt::DirectConnection);
    connect(gotoPageBtn, &QToolButton::clicked, this, &WorkAreaWnd::onGotoPage, Qt::DirectConnection);
    // Checking the box after the connection runs onScopeChanged once. That stores file-name search
    // as on and content search from checkBox_2, and it notifies only when a search text is already
    // stored.
    checkBox->setChecked(true);
    connect(pushButton_2, &QPushButton::clicked, this, &WorkAreaWnd::onAddFiles, Qt::DirectConnection);

    toolButton_2->setIcon(ZFontIcon::icon(IconFontNames::FamilyFree, IconFontNames::StyleSolid, 0xF00D,
                                          QColor("#481cfe"), 0));
    connect(toolButton_2, &QToolButton::clicked, this, &WorkAreaWnd::onClear, Qt::DirectConnection);
}

WorkAreaWnd::~WorkAreaWnd() = default;

void WorkAreaWnd::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("WorkAreaWnd");
    resize(715, 674);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    // Search bar.
    widget = new QWidget(this);
    widget->setObjectName("widget");
    horizontalLayout_2 = new QHBoxLayout(widget);
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setContentsMargins(11, 11, 11, 11);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    widget_2 = new QWidget(widget);
    widget_2->setObjectName("widget_2");
    horizontalLayout = new QHBoxLayout(widget_2);
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->setObjectName("horizontalLayout");
    checkBox = new QCheckBox(widget_2);
    checkBox->setObjectName("checkBox");
    horizontalLayout->addWidget(checkBox);
    checkBox_2 = new QCheckBox(widget_2);
    checkBox_2->setObjectName("checkBox_2");
    horizontalLayout->addWidget(checkBox_2);
    widget_7 = new BackgroundWidget(widget_2);
    widget_7->setObjectName("widget_7");
    horizontalLayout_6 = new QHBoxLayout(widget_7);
    horizontalLayout_6->setSpacing(0);
    horizontalLayout_6->setObjectName("horizontalLayout_6");
    horizontalLayout_6->setContentsMargins(3, 3, 3, 3);
    lineEdit = new SearchConditionLineEdit(widget_7);
    lineEdit->setObjectName("lineEdit");
    lineEdit->setMinimumSize(QSize(240, 0));
    horizontalLayout_6->addWidget(lineEdit);
    toolButton_2 = new QToolButton(widget_7);
    toolButton_2->setObjectName("toolButton_2");
    horizontalLayout_6->addWidget(toolButton_2);
    horizontalLayout->addWidget(widget_7);
    pushButton = new QPushButton(widget_2);
    pushButton->setObjectName("pushButton");
    horizontalLayout->addWidget(pushButton);
    pushButton_2 = new QPushButton(widget_2);
    pushButton_2->setObjectName("pushButton_2");
    horizontalLayout->addWidget(pushButton_2);
    horizontalLayout_2->addWidget(widget_2);
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addWidget(widget);

    // File-type palette.
    fileTypeContainer = new FileTypeWidgetContainer(this);
    fileTypeContainer->setObjectName("fileTypeContainer");
    fileTypeContainer->setMinimumSize(QSize(0, 48));
    verticalLayout->addWidget(fileTypeContainer);

    // File list with the tag palette, then the page bar.
    QSizePolicy expandingDown(QSizePolicy::Preferred, QSizePolicy::Expanding);
    expandingDown.setHorizontalStretch(0);
    expandingDown.setVerticalStretch(0);
    widget_3 = new QWidget(this);
    widget_3->setObjectName("widget_3");
    widget_3->setSizePolicy(expandingDown);
    verticalLayout_2 = new QVBoxLayout(widget_3);
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    widget_5 = new QWidget(widget_3);
    widget_5->setObjectName("widget_5");
    widget_5->setSizePolicy(expandingDown);
    horizontalLayout_4 = new QHBoxLayout(widget_5);
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    fileTableWidget = new FileTableView(widget_5);
    fileTableWidget->setObjectName("fileTableWidget");
    horizontalLayout_4->addWidget(fileTableWidget);
    fileTagScrollArea = new QScrollArea(widget_5);
    fileTagScrollArea->setObjectName("fileTagScrollArea");
    fileTagScrollArea->setMinimumSize(QSize(220, 0));
    // 16777215 is Qt's QWIDGETSIZE_MAX, so the tag area is fixed at 220 pixels wide but free in
    // height.
    fileTagScrollArea->setMaximumSize(QSize(220, 16777215));
    fileTagScrollArea->setWidgetResizable(true);
    // Created without a parent; setWidget hands it to the scroll area, which then owns and deletes
    // it.
    fileTagContainer = new FileTagWidgetContainer();
    fileTagContainer->setObjectName("fileTagContainer");
    fileTagContainer->setGeometry(QRect(0, 0, 218, 520));
    fileTagScrollArea->setWidget(fileTagContainer);
    horizontalLayout_4->addWidget(fileTagScrollArea);
    verticalLayout_2->addWidget(widget_5);

    widget_6 = new QWidget(widget_3);
    widget_6->setObjectName("widget_6");
    horizontalLayout_3 = new QHBoxLayout(widget_6);
    horizontalLayout_3->setSpacing(2);
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    horizontalLayout_3->setContentsMargins(2, 0, 2, 0);
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    widget_4 = new QWidget(widget_6);
    widget_4->setObjectName("widget_4");
    horizontalLayout_5 = new QHBoxLayout(widget_4);
    horizontalLayout_5->setSpacing(6);
    horizontalLayout_5->setContentsMargins(11, 11, 11, 11);
    horizontalLayout_5->setObjectName("horizontalLayout_5");
    toolButton = new QToolButton(widget_4);
    toolButton->setObjectName("toolButton");
    horizontalLayout_5->addWidget(toolButton);
    horizontalLayout_3->addWidget(widget_4);
    label = new QLabel(widget_6);
    label->setObjectName("label");
    label->setMinimumSize(QSize(60, 0));
    horizontalLayout_3->addWidget(label);
    lineEdit_2 = new PageIndexLineEdit(widget_6);
    lineEdit_2->setObjectName("lineEdit_2");
    horizontalLayout_3->addWidget(lineEdit_2);
    gotoPageBtn = new QToolButton(widget_6);
    gotoPageBtn->setObjectName("gotoPageBtn");
    horizontalLayout_3->addWidget(gotoPageBtn);
    comboBox = new QComboBox(widget_6);
    comboBox->setObjectName("comboBox");
    horizontalLayout_3->addWidget(comboBox);
    // The fixed spacer on the right of the bar has the same 220-pixel width as the tag area.
    horizontalLayout_3->addItem(new QSpacerItem(220, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_2->addWidget(widget_6);
    verticalLayout->addWidget(widget_3);

    QWidget::setTabOrder(pushButton, toolButton_2);
    QWidget::setTabOrder(toolButton_2, checkBox);
    QWidget::setTabOrder(checkBox, pushButton_2);
    QWidget::setTabOrder(pushButton_2, fileTableWidget);
    QWidget::setTabOrder(fileTableWidget, fileTagScrollArea);
    QWidget::setTabOrder(fileTagScrollArea, lineEdit_2);
    QWidget::setTabOrder(lineEdit_2, gotoPageBtn);
    QWidget::setTabOrder(gotoPageBtn, comboBox);
    QWidget::setTabOrder(comboBox, lineEdit);
    QWidget::setTabOrder(lineEdit, checkBox_2);
    QWidget::setTabOrder(checkBox_2, toolButton);

    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

void WorkAreaWnd::retranslateUi()
{
    setWindowTitle(QCoreApplication::translate("WorkAreaWnd", "WorkAreaWnd"));
    checkBox->setText(QCoreApplication::translate("WorkAreaWnd", "文件名"));
    checkBox_2->setText(QCoreApplication::translate("WorkAreaWnd", "内容全文"));
    lineEdit->setPlaceholderText(QCoreApplication::translate("WorkAreaWnd", "输入搜索条件"));
    toolButton_2->setText(QString());
    pushButton->setText(QCoreApplication::translate("WorkAreaWnd", "搜索"));
    pushButton_2->setText(QCoreApplication::translate("WorkAreaWnd", "添加文件"));
    toolButton->setText(QString());
    label->setText(QString());
    lineEdit_2->setPlaceholderText(QCoreApplication::translate("WorkAreaWnd", "输入页码"));
    gotoPageBtn->setText(QCoreApplication::translate("WorkAreaWnd", "跳转"));
}

void WorkAreaWnd::showFileDatas()
{
}

// Worked windows: page 12 of 30 gives 8..17, and page 3 of 30 gives 1..10 because last is at least
// 10. Page 28 of 30 overshoots to 33, so last becomes 30 and first becomes 21. Page 2 of 3 gives
// 1..3. With 0 pages, last is 0 and first is 1, an empty window.
void WorkAreaWnd::pageWindow(int page, int pages, int& first, int& last)
{
    first = page < 5 ? 1 : page - 4;
    last = std::max(page + 5, 10);
    // A window that runs past the last page is slid back, so it still holds up to ten pages ending
    // at pages.
    if (last > pages) {
        last = pages;
        first = std::max(pages - 9, 1);
    } else {
        first = std::max(first, 1);
    }
}

void WorkAreaWnd::updatePageBar(qlonglong elementType)
{
    int page = 1;
    int size = 1;
    condition().getPage(page, size);
    const int total = condition().getTotalCount();
    // Rounds up: 25 records at 10 per page give 2 + 1 = 3 pages. A page size of 0 or less gives 0
    // pages instead of dividing by zero.
    const int pages = size > 0 ? total / size + (total % size > 0 ? 1 : 0) : 0;

    lineEdit_2->setText(QStringLiteral("%1").arg(page));
    label->setText(QStringLiteral("共%1页").arg(pages));

    int first = 1;
    int last = 0;
    pageWindow(page, pages, first, last);
    for (int i = 0; i < pageButtons.size(); ++i) {
        QToolButton* button = pageButtons.at(i);
        const int j = first + i;
        // "currentSel" marks the current page's button so a style sheet can pick it out. Unpolish
        // then polish makes the style apply the new property value.
        button->setProperty("currentSel", false);
        if (j == page)
            button->setProperty("currentSel", true);
        button->style()->unpolish(button);
        button->style()->polish(button);
        // Button i shows page first + i, and buttons past last - first are hidden. With 0 pages,
        // last - first is -1, so every button is hidden.
        if (i > last - first) {
            button->hide();
        } else {
            button->show();
            button->setText(QStringLiteral("%1").arg(j));
            button->setProperty("pageIndex", j);
        }
    }

    // A TotalCount change only redraws the bar; every other kind also reloads the page.
    // onPageDatasLoaded stores the total, with notification, after each page.
    if (elementType != FileGroupConditionManager::TotalCount)
        loadDatas();
}

void WorkAreaWnd::loadDatas()
{
    startQuery(0);
}

void WorkAreaWnd::startQuery(int reloads)
{
    // The condition is copied into a PageQuery here, on the GUI thread; the pool task works only
    // on this copy.
    PageQuery query;
    condition().getGroup(query.groupId, query.days);
    for (int tagId : condition().getTagIds())
        query.tagIds.push_back(tagId);
    for (const QString& type : condition().getFileTypes())
        query.fileTypes.push_back(type.toStdWString());
    condition().getSearchScope(query.byName, query.byContent);
    condition().getPage(query.pageIndex, query.pageSize);
    query.keyword = condition().getKeyword();

    // Each query takes a new serial, and applyPage and failPage drop any result whose serial is no
    // longer the latest.
    const quint64 serial = ++querySerial;
    // The result comes back on this widget's thread, and not at all once the widget is destroyed.
    continueOn(
        this, QtConcurrent::run(QThreadPool::globalInstance(), &WorkAreaWnd::queryPageDatas, std::move(query)),
        [this, serial, reloads](const FileDataInfo& info) { applyPage(info, serial, reloads); },
        [this, serial](std::exception_ptr error) { failPage(serial, error); });
}

FileDataInfo WorkAreaWnd::queryPageDatas(PageQuery query)
{
    // Every query, reloads included, shows the waiting message; applyPage and failPage decide when
    // it is hidden.
    if (MessageManager* messages = MessageManager::getSingletonPtr())
        messages->showWaitingMessage(QStringLiteral("开始加载数据....."));
    FileDataInfo info = readPage(query);
    removeMissingFiles(info);
    return info;
}

void WorkAreaWnd::removeMissingFiles(FileDataInfo& info)
{
    // Removing records leaves the page read before the removal short and its total out of date, so
    // the page is flagged to be read again.
    if (MissingFileCleaner::removeMissing(info.fileDatas))
        info.needReload = true;
}

FileDataInfo WorkAreaWnd::readPage(const PageQuery& query)
{
    FileDataInfo info;
    FileDataService* service = FileDataService::getSingletonPtr();
    // The exception reaches failPage through continueOn.
    if (!service)
        throw std::runtime_error("no record service");
    // The scope values are stored as ints; any value above 0 switches that scope on.
    const bool byName = query.byName > 0;
    const bool byContent = query.byContent > 0;
    // An empty search text uses the overload that takes no keyword.
    if (query.keyword.length() > 0)
        info = service->getPageDatas(query.keyword.toStdWString(), query.groupId, query.days, query.tagIds,
                                     query.fileTypes, byName, byContent, query.pageIndex, query.pageSize);
    else
        info = service->getPageDatas(query.groupId, query.days, query.tagIds, query.fileTypes, byName, byContent,
                                     query.pageIndex, query.pageSize);
    return info;
}

// Trace with queries 1 and 2. If 2 finishes first, it is applied and the late 1 then hides its
// message. If 1 finishes first, it is dropped without hiding anything, because 2's message is
// still needed.
void WorkAreaWnd::applyPage(const FileDataInfo& info, quint64 serial, int reloads)
{
    if (serial != querySerial) {
        // A newer query runs. When it has already been applied, this late
        // result's waiting message is the one left to hide.
        if (appliedSerial == querySerial)
            hideWaitingMessage();
        return;
    }
    // A flagged page is read again under a new serial with reloads + 1. After MaxReloads re-reads,
    // the page is shown as it is.
    if (info.needReload && reloads < MaxReloads) {
        startQuery(reloads + 1);
        return;
    }
    appliedSerial = serial;
    // appliedCount counts the pages shown.
    ++appliedCount;
    onPageDatasLoaded(info);
    hideWaitingMessage();
}

void WorkAreaWnd::failPage(quint64 serial, std::exception_ptr error)
{
    if (serial != querySerial) {
        if (appliedSerial == querySerial)
            hideWaitingMessage();
        return;
    }
    // A failure marks this serial as applied, so later stale results hide their messages just as
    // after a success.
    appliedSerial = serial;
    hideWaitingMessage();
    QString text;
    try {
        // A StoreError gets a text from StoreStatus describing the database state. Any other error
        // shows the general failure text, with the reason when the exception carries one.
        std::rethrow_exception(error);
    } catch (const StoreError& failure) {
        text = QStringLiteral("数据库无法使用：%1")
                   .arg(StoreStatus::describe(failure.kind(), QString::fromUtf8(failure.what())));
    } catch (...) {
        const QString reason = failureReason(error);
        text = reason.isEmpty() ? QStringLiteral("数据加载失败") : QStringLiteral("数据加载失败：%1").arg(reason);
    }
    if (Strandel::MessageDispatcher* dispatcher = Strandel::MessageDispatcher::getSingletonPtr())
        dispatcher->showMessage(text, false);
}

void WorkAreaWnd::onPageDatasLoaded(const FileDataInfo& info)
{
    // Stored with notification, so updatePageBar recomputes the page count from the new total.
    condition().setTotalCount(info.total, true);
    // Scrolls the table back to the top for the new page.
    fileTableWidget->scrollArea()->ensureVisible(0, 0, 50, 50);
    fileTableWidget->body()->setFileDatas(info.fileDatas);
}

void WorkAreaWnd::onSearch()
{
    // The page is set silently and the keyword notifies, so a search causes one update and one
    // query, always from page 1.
    condition().setPageIndex(1, false);
    condition().setKeyword(lineEdit->text(), true);
}

void WorkAreaWnd::onClear()
{
    // Clearing the field and then storing the empty text returns to the unfiltered list from page
    // 1.
    lineEdit->clear();
    condition().setPageIndex(1, false);
    condition().setKeyword(lineEdit->text(), true);
}

void WorkAreaWnd::onScopeChanged()
{
    // Only a stored search text makes the scope matter; the page stays.
    const bool notify = !condition().getKeyword().isEmpty();
    condition().setSearchScope(checkBox->isChecked() ? 1 : 0, checkBox_2->isChecked() ? 1 : 0, notify);
}

void WorkAreaWnd::onPageButton()
{
    // pageIndex is the page number that updatePageBar last wrote on the button.
    if (QToolButton* button = qobject_cast<QToolButton*>(sender()))
        condition().setPageIndex(button->property("pageIndex").toInt(), true);
}

void WorkAreaWnd::onGotoPage()
{
    // Parsed as in the page field, so anything below 1 or not a number goes to page 1.
    condition().setPageIndex(PageIndexLineEdit::requestedPage(lineEdit_2->text()), true);
}

void WorkAreaWnd::onPageSizeChosen(int index)
{
    const QList<int>& sizes = condition().pageSizes();
    // Guards against index -1, which the combo reports when no item is selected.
    if (index < 0 || index >= sizes.size())
        return;
    // The size is set silently and page 1 is set with notification, so one query runs with the new
    // size.
    condition().setPageSize(sizes.at(index), false);
    condition().setPageIndex(1, true);
}

void WorkAreaWnd::onAddFiles()
{
    // Modal; the chosen files go to the table body only when the dialog is accepted.
    AddFilesDialog dialog;
    if (dialog.exec() == QDialog::Accepted)
        fileTableWidget->body()->addFiles(dialog.selectedFiles());
}

void WorkAreaWnd::paintEvent(QPaintEvent*)
{
    // Hands background painting to paintStyleSheetBackground so the style-sheet background is
    // drawn.
    paintStyleSheetBackground(this);
}

void WorkAreaWnd::resizeEvent(QResizeEvent*)
{
}

void WorkAreaWnd::showEvent(QShowEvent*)
{
}

#pragma once

#include "Ledgerwick/Records.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <string>
#include <vector>

class BackgroundWidget;
class FileTableView;
class FileTagWidgetContainer;
class FileTypeWidgetContainer;
class FullContentWidget;
class PageIndexLineEdit;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SearchConditionLineEdit;

// The copy of the query state that one page query works on.
struct PageQuery
{
    QString keyword;
    int groupId = -1;
    int days = -1;
    std::vector<int> tagIds;
    std::vector<std::wstring> fileTypes;
    int byName = 1;
    int byContent = 0;
    int pageIndex = 1;
    int pageSize = 30;
};

// The right-hand part of the main window: search bar, file-type palette,
// file list with the tag palette beside it, and the page bar. Its controls
// only write the query state; every change of the state redraws the page bar
// and loads the page that matches it.
class WorkAreaWnd : public QWidget
{
    Q_OBJECT
public:
    // Consecutive reloads after dropped records before a page is shown as
    // it is.
    static constexpr int MaxReloads = 3;

    explicit WorkAreaWnd(QWidget* parent = nullptr);
    ~WorkAreaWnd() override;

    // Redraws the page bar; loads the page unless only the total changed.
    void updatePageBar(qlonglong elementType);

    // The first and last page of the window of ten page buttons around
    // `page` of `pages`; last < first when there is no page.
    static void pageWindow(int page, int pages, int& first, int& last);

    // Runs on the thread pool: the page of `query`, without the records of
    // files that are gone (see removeMissingFiles). Throws when the store
    // cannot answer (StoreError with the store's reason).
    static FileDataInfo queryPageDatas(PageQuery query);
    // The page of `query` as stored; only reads.
    static FileDataInfo readPage(const PageQuery& query);
    // Runs on the thread pool: deletes the records of files that are gone
    // (not those of volumes that are not mounted), drops them from the page
    // and then marks it for a reload; the others keep their order.
    static void removeMissingFiles(FileDataInfo& info);

    FileTableView* fileTable() const { return fileTableWidget; }
    FileTypeWidgetContainer* fileTypePalette() const { return fileTypeContainer; }
    FullContentWidget* fullContentPanel() const { return fullContent; }
    const QList<QToolButton*>& pageButtonList() const { return pageButtons; }
    // The number of the newest page query, and how many have been applied.
    quint64 startedQueries() const { return querySerial; }
    quint64 appliedQueries() const { return appliedCount; }

public slots:
    // Empty; part of the class's slot interface, nothing connects to it.
    void showFileDatas();

protected:
    void loadDatas();
    void onPageDatasLoaded(const FileDataInfo& info);
    void paintEvent(QPaintEvent* event) override;
    // Both empty: the class's overrides, kept for its virtual interface.
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();
    void retranslateUi();
    void startQuery(int reloads);
    void applyPage(const FileDataInfo& info, quint64 serial, int reloads);
    void failPage(quint64 serial, std::exception_ptr error);

    void onSearch();
    void onClear();
    void onScopeChanged();
    void onPageButton();
    void onGotoPage();
    void onPageSizeChosen(int index);
    void onAddFiles();

    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QWidget* widget_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QCheckBox* checkBox = nullptr;
    QCheckBox* checkBox_2 = nullptr;
    BackgroundWidget* widget_7 = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    SearchConditionLineEdit* lineEdit = nullptr;
    QToolButton* toolButton_2 = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* pushButton_2 = nullptr;
    FileTypeWidgetContainer* fileTypeContainer = nullptr;
    QWidget* widget_3 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_5 = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    FileTableView* fileTableWidget = nullptr;
    QScrollArea* fileTagScrollArea = nullptr;
    FileTagWidgetContainer* fileTagContainer = nullptr;
    QWidget* widget_6 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QWidget* widget_4 = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QToolButton* toolButton = nullptr;
    QLabel* label = nullptr;
    PageIndexLineEdit* lineEdit_2 = nullptr;
    QToolButton* gotoPageBtn = nullptr;
    QComboBox* comboBox = nullptr;

    QList<QToolButton*> pageButtons;
    FullContentWidget* fullContent = nullptr;

    // Page queries are numbered; only the newest one is applied.
    quint64 querySerial = 0;
    quint64 appliedSerial = 0;
    quint64 appliedCount = 0;
};

#pragma once

#include "Base/Singleton.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Everything that decides which page of stored files the work area shows.
// Every writer stores first and then announces the part it changed with one of
// the values below; nothing compares old and new values.
class FileGroupConditionManager : public QObject, public Base::Singleton<FileGroupConditionManager>
{
    Q_OBJECT
public:
    enum Element : qlonglong {
        PageIndex = 1,
        PageSize = 2,
        Group = 4,
        SearchScope = 8,
        Keyword = 16,
        FileTypes = 32,
        Tags = 64,
        TotalCount = 128,
    };

    explicit FileGroupConditionManager(QObject* parent = nullptr);
    ~FileGroupConditionManager() override;

    bool getPage(int& pageIndex, int& pageSize) const;
    bool getGroup(int& groupId, int& days) const;
    bool getSearchScope(int& byName, int& byContent) const;
    const QString& getKeyword() const { return keyword; }
    const QStringList& getFileTypes() const { return fileTypes; }
    const QList<int>& getTagIds() const { return tagIds; }
    int getTotalCount() const { return totalCount; }
    const QList<int>& pageSizes() const { return pageSizeChoices; }

    // Each writer stores only its own part; going back to page 1 is the
    // caller's step (setPageIndex(1, false) first).
    void setPageIndex(int pageIndex, bool notify);
    void setPageSize(int pageSize, bool notify);
    bool setGroup(int groupId, int days);
    void setSearchScope(int byName, int byContent, bool notify);
    void setKeyword(const QString& keyword, bool notify);
    void setFileTypes(const QStringList& fileTypes);
    void setTagIds(const QList<int>& tagIds);
    void setTotalCount(int totalCount, bool notify);

signals:
    void sigConditionChange(qlonglong elementType);

private:
    int pageSize = 30;
    int pageIndex = 1;
    int groupId = -1;
    int days = -1;
    int byName = 1;
    int byContent = 0;
    QString keyword = QStringLiteral("");
    QStringList fileTypes;
    QList<int> tagIds;
    int totalCount = 0;
    QList<int> pageSizeChoices{10, 20, 30, 50, 100};
};

BASE_SINGLETON_DECLARE(FileGroupConditionManager)

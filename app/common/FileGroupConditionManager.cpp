/*
 * Holds, in one shared instance, the state that picks the work area's page, and announces changes.
 * Each setter stores its part first and then emits sigConditionChange with that part's single
 * Element flag. Setters that take `notify` emit only when it is true, so a caller can store
 * several parts quietly and announce once.
 */
#include "common/FileGroupConditionManager.h"

BASE_SINGLETON_DEFINE(FileGroupConditionManager)

FileGroupConditionManager::FileGroupConditionManager(QObject* parent)
    : QObject(parent)
{
}

FileGroupConditionManager::~FileGroupConditionManager() = default;

bool FileGroupConditionManager::getPage(int& pageIndex, int& pageSize) const
{
    // The getters copy the fields into the out-arguments and always return true, so their result
    // never reports a failure.
    pageIndex = this->pageIndex;
    pageSize = this->pageSize;
    return true;
}

bool FileGroupConditionManager::getGroup(int& groupId, int& days) const
{
    groupId = this->groupId;
    days = this->days;
    return true;
}

bool FileGroupConditionManager::getSearchScope(int& byName, int& byContent) const
{
    byName = this->byName;
    byContent = this->byContent;
    return true;
}

void FileGroupConditionManager::setPageIndex(int pageIndex, bool notify)
{
    // No range check is made here. To go back to page 1 together with another change, store the
    // index quietly: setPageIndex(1, false) then setKeyword(k, true) emits only Keyword.
    this->pageIndex = pageIndex;
    if (notify)
        emit sigConditionChange(PageIndex);
}

void FileGroupConditionManager::setPageSize(int pageSize, bool notify)
{
    this->pageSize = pageSize;
    if (notify)
        emit sigConditionChange(PageSize);
}

// setGroup, setFileTypes and setTagIds take no `notify` and always emit. setGroup always returns
// true.
bool FileGroupConditionManager::setGroup(int groupId, int days)
{
    this->groupId = groupId;
    this->days = days;
    emit sigConditionChange(Group);
    return true;
}

void FileGroupConditionManager::setSearchScope(int byName, int byContent, bool notify)
{
    this->byName = byName;
    this->byContent = byContent;
    if (notify)
        emit sigConditionChange(SearchScope);
}

void FileGroupConditionManager::setKeyword(const QString& keyword, bool notify)
{
    this->keyword = keyword;
    if (notify)
        emit sigConditionChange(Keyword);
}

void FileGroupConditionManager::setFileTypes(const QStringList& fileTypes)
{
    this->fileTypes = fileTypes;
    emit sigConditionChange(FileTypes);
}

void FileGroupConditionManager::setTagIds(const QList<int>& tagIds)
{
    this->tagIds = tagIds;
    emit sigConditionChange(Tags);
}

void FileGroupConditionManager::setTotalCount(int totalCount, bool notify)
{
    // With `notify` false the total is stored and no signal is sent.
    this->totalCount = totalCount;
    if (notify)
        emit sigConditionChange(TotalCount);
}

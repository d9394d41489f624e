#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <string>
#include <vector>

// Group categories and groups (type 0), tags (1) and file types (2).
class GroupTagTypeService : public Base::Singleton<GroupTagTypeService>
{
public:
    GroupTagTypeService() = default;
    bool createTable();

    GroupTagTypeDataPtr getById(int id);
    // True when another record (id != excludeId) of the same type has this
    // exact name; for groups and categories only among those with parentId.
    bool nameExists(const std::wstring& name, int excludeId, int parentId, int type);
    bool add(GroupTagTypeDataPtr record);
    bool update(GroupTagTypeDataPtr record);
    // Removes the record and its file relations; a category also its groups.
    bool remove(int id);

    // Records of the type under parentId, by id. (For tags and file types,
    // parentId is 0.)
    std::vector<GroupTagTypeDataPtr> getChildren(int parentId, int type);
    // Like getChildren, with each record's children filled recursively.
    std::vector<GroupTagTypeDataPtr> getTreeData(int parentId, int type);
    std::vector<GroupTagTypeDataPtr> loadGroupByFileDataId(int fileId);
    std::vector<GroupTagTypeDataPtr> loadTagByFileDataId(int fileId);
};

BASE_SINGLETON_DECLARE(GroupTagTypeService)

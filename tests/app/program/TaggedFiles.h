#pragma once

// Records of files on the program's volume that a test stores, tags and
// groups before the files are renamed or moved, and the checks that the
// records kept their ids, texts, tags and groups.

#include "IngestTestSupport.h"

#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace TaggedFiles {

// Files by path with their texts.
using Files = QMap<QString, QString>;

// A stored record: its id and text.
struct Kept
{
    int id = 0;
    QString text;
};

// Records by the path they were stored under.
using Records = QMap<QString, Kept>;

// A tag or group record stored; its id, 0 when the store refused it.
inline int addRecord(const std::wstring& name, int type, int parentId = 0)
{
    GroupTagTypeDataPtr record(new GroupTagTypeData());
    record->name = name;
    record->type = type;
    record->parentId = parentId;
    return GroupTagTypeService::getSingleton().add(record) ? record->id : 0;
}

// Stores `files` (paths below `root`) as stored records, one write; by full
// path, empty when the store refused them.
inline Records storeRecords(const Files& files, const QString& root = QString())
{
    std::vector<FileDataPtr> records;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        FileDataPtr record(new FileData());
        record->fullPath = (root + it.key()).toStdWString();
        record->extension = L"txt";
        record->updateTime = Base::DateTime::now();
        record->content = it.value().toStdWString();
        records.push_back(record);
    }
    if (!FileDataService::getSingleton().addBatch(records))
        return {};
    Records kept;
    for (const FileDataPtr& record : records)
        kept.insert(QString::fromStdWString(record->fullPath), {record->id, QString::fromStdWString(record->content)});
    return kept;
}

// Records under `folder` (a path ending with "/").
inline int storedUnder(const QString& folder)
{
    const std::wstring prefix = folder.toStdWString();
    const FileDataInfo all = FileDataService::getSingleton().getPageDatas(0, -1, {}, {}, false, false, 1, 1 << 30);
    return int(std::count_if(all.fileDatas.cbegin(), all.fileDatas.cend(), [&](const FileDataPtr& record) {
        return record->fullPath.compare(0, prefix.size(), prefix) == 0;
    }));
}

// Waits until `done` holds; false when it still does not after timeoutMs.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A tag, and a group in a category, that a test gives its files.
class TagAndGroup
{
public:
    int tagId = 0;
    int groupId = 0;

    bool make(const std::wstring& tag = L"已签", const std::wstring& group = L"董事会",
              const std::wstring& category = L"合同")
    {
        groupId = addRecord(group, GroupRecord, addRecord(category, GroupRecord));
        tagId = addRecord(tag, TagRecord);
        return groupId > 0 && tagId > 0;
    }

    // Tags (and groups) the stored records of `files` (full paths); by path,
    // empty when one has no record or the store refused.
    Records tagStored(const Files& files, bool withGroup) const
    {
        Records kept;
        FileDataService& service = FileDataService::getSingleton();
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const FileDataPtr record = IngestTest::stored(it.key());
            if (!record || !service.addTagRelation(record->id, tagId)
                || (withGroup && !service.addGroupRelation(record->id, groupId)))
                return {};
            kept.insert(it.key(), {record->id, it.value()});
        }
        return kept;
    }

    // Whether `record` is the kept one with its text and the tag (and the
    // group).
    bool keeps(const FileDataPtr& record, const Kept& kept, bool withTag, bool withGroup) const
    {
        if (!record || record->id != kept.id || QString::fromStdWString(record->content) != kept.text)
            return false;
        if (withTag && !FileDataService::getSingleton().tagExists(record->id, tagId))
            return false;
        return !withGroup || GroupTagTypeService::getSingleton().loadGroupByFileDataId(record->id).size() == 1;
    }

    // How many of `kept` (old path -> record) are found under their new path
    // (by `moved`) with their id, text and the tag (and the group).
    int keptUnderNewPaths(const Records& kept, const std::function<QString(const QString&)>& moved, bool withTag,
                          bool withGroup) const
    {
        int n = 0;
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            n += keeps(IngestTest::stored(moved(it.key())), *it, withTag, withGroup) ? 1 : 0;
        return n;
    }
};

} // namespace TaggedFiles

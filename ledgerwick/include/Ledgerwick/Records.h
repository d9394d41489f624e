#pragma once

#include "Base/DateTime.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

// One stored file.
struct FileData
{
    int id = 0;
    std::wstring fullPath;   // unique
    std::wstring extension;  // lower case, without the dot
    Base::DateTime updateTime;
    std::wstring content;
};
typedef boost::shared_ptr<FileData> FileDataPtr;

// One page of a file query.
struct FileDataInfo
{
    int total = 0;                      // all matching records
    std::vector<FileDataPtr> fileDatas; // the page, in display order
    bool needReload = false;
};

// The kind of a GroupTagTypeData record, as stored in its type column.
enum RecordType : int {
    GroupRecord = 0,    // a group category or a group
    TagRecord = 1,      // a tag
    FileTypeRecord = 2, // a file type
};

// A group category or group, tag or file type (see RecordType).
struct GroupTagTypeData
{
    int id = 0;
    int parentId = 0;
    std::wstring name;
    int type = GroupRecord;
    int days = -1;
    std::wstring foreColor = L"#222";
    std::wstring backColor = L"#e1e1e1";
    std::wstring extName;
    std::wstring ruleText = L"{}";
    std::vector<boost::shared_ptr<GroupTagTypeData>> children;
};
typedef boost::shared_ptr<GroupTagTypeData> GroupTagTypeDataPtr;

// One file waiting for text extraction.
struct FileItemCache
{
    int id = 0;
    std::wstring fullPath;
    long long queueTime = 0; // ms since 1970 UTC
    unsigned int reason = 0;
    unsigned int attributes = 0;
    int forceUpdate = 0;
};
typedef boost::shared_ptr<FileItemCache> FileItemCachePtr;

// Whether a disk had its full scan.
struct DiskScanCache
{
    int id = 0;
    std::wstring disk; // drive letter alone, "C"
    int scanned = 0;
};
typedef boost::shared_ptr<DiskScanCache> DiskScanCachePtr;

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

// A group category or group (type 0), tag (1) or file type (2).
struct GroupTagTypeData
{
    int id = 0;
    int parentId = 0;
    std::wstring name;
    int type = 0;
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

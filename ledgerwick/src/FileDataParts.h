#pragma once

// What the files of FileDataService share (FileDataService.cpp: records and
// relations; FileTextIndex.cpp: the tables and keyword indexes;
// FilePageQuery.cpp: pages; FileMoves.cpp: moves and the changes kept from
// refused writes).

#include "Ledgerwick/Records.h"
#include "Sql.h"

#include <string>
#include <vector>

namespace Ledgerwick {

// A record of "f.id, f.full_path, f.extension, f.update_time, f.content";
// without the content column (the first four only) when `withContent` is
// false.
FileDataPtr readRecord(const Statement& stmt, bool withContent = true);

// A value bound to a query.
struct Param
{
    bool isText;
    long long number;
    std::string text;
};

Param number(long long value);
Param text(std::string value);
// Binds params from parameter `first` on.
void bindFrom(Statement& stmt, int first, const std::vector<Param>& params);
void bindAll(Statement& stmt, const std::vector<Param>& params);
// Reads one number from a query; false when it failed.
bool scalar(Connection* conn, const std::string& sql, const std::vector<Param>& params, long long& value);

} // namespace Ledgerwick

#pragma once

// Table definitions shared by the services' createTable.

namespace Ledgerwick {

// The relations of files to groups and tags; both the group service and the
// file service use them, so both make them.
constexpr const char* kRelationSchema =
    "CREATE TABLE IF NOT EXISTS file_group("
    " file_id INTEGER NOT NULL,"
    " group_id INTEGER NOT NULL,"
    " PRIMARY KEY(file_id, group_id));"
    "CREATE INDEX IF NOT EXISTS file_group_by_group_file ON file_group(group_id, file_id);"
    "CREATE TABLE IF NOT EXISTS file_tag("
    " file_id INTEGER NOT NULL,"
    " tag_id INTEGER NOT NULL,"
    " PRIMARY KEY(file_id, tag_id));"
    "CREATE INDEX IF NOT EXISTS file_tag_by_tag_file ON file_tag(tag_id, file_id);";

} // namespace Ledgerwick

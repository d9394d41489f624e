#include "RecordTimes.h"

#include "Sql.h"

#include <unordered_map>

namespace Ledger {

namespace {

// The change counter of conn's main database: it moves with every change,
// this connection's own commits included.
bool dataVersion(Connection* conn, unsigned& version)
{
    return sqlite3_file_control(conn->db(), "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
}

// Stores with larger ids are not held: the table takes 10 bytes per id, on
// each thread that reads pages (released with the thread).
constexpr long long kMaxId = 2LL * 1000 * 1000;

} // namespace

RecordTimes& RecordTimes::ofThread()
{
    thread_local RecordTimes times;
    return times;
}

bool RecordTimes::ready(Connection* conn)
{
    unsigned version = 0;
    if (!conn || !dataVersion(conn, version))
        return false;
    if (m_conn != conn || m_generation != conn->generation()) {
        m_conn = conn;
        m_generation = conn->generation();
        m_seen = m_valid = false;
    }
    if (m_valid && version == m_version)
        return true;
    const bool quiet = m_seen && version == m_lastSeen;
    m_seen = true;
    m_lastSeen = version;
    m_valid = false;
    if (!quiet)
        return false;
    m_valid = read(conn);
    m_version = version;
    if (!m_valid) {
        std::vector<long long>().swap(m_times);
        std::vector<std::uint16_t>().swap(m_extensions);
        m_names.clear();
    }
    return m_valid;
}

bool RecordTimes::read(Connection* conn)
{
    Statement bound(conn, "SELECT coalesce(max(id), 0) FROM file_data");
    if (!bound.next() || bound.int64(0) < 0 || bound.int64(0) > kMaxId)
        return false;
    const size_t size = static_cast<size_t>(bound.int64(0)) + 1;
    m_times.assign(size, kAbsent);
    m_extensions.assign(size, 0);
    m_names.clear();
    std::unordered_map<std::string, std::uint16_t> codes;
    Statement rows(conn, "SELECT id, update_time, extension FROM file_data INDEXED BY file_data_lookup");
    while (rows.next()) {
        const long long id = rows.int64(0);
        if (id < 0 || static_cast<size_t>(id) >= size || rows.int64(1) == kAbsent)
            return false;
        std::string extension = rows.utf8(2);
        auto code = codes.find(extension);
        if (code == codes.end()) {
            if (m_names.size() > std::numeric_limits<std::uint16_t>::max())
                return false;
            code = codes.emplace(extension, static_cast<std::uint16_t>(m_names.size())).first;
            m_names.push_back(std::move(extension));
        }
        m_times[static_cast<size_t>(id)] = rows.int64(1);
        m_extensions[static_cast<size_t>(id)] = code->second;
    }
    return !rows.failed();
}

std::vector<bool> RecordTimes::codesOf(const std::set<std::string>& extensions) const
{
    std::vector<bool> mask(m_names.size(), false);
    for (size_t i = 0; i < m_names.size(); ++i)
        mask[i] = extensions.count(m_names[i]) > 0;
    return mask;
}

} // namespace Ledger

#include "RecordTimes.h"

#include "Sql.h"

#include <atomic>
#include <unordered_map>

namespace Ledgerwick {

namespace {

// The change counter of conn's main database: it moves with every change,
// this connection's own commits included.
bool dataVersion(Connection* conn, unsigned& version)
{
    return sqlite3_file_control(conn->db(), "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
}

// Stores of more records are not held: the table takes 10 to 20 bytes per
// record on each thread that reads pages (released with the thread).
constexpr size_t kMaxRecords = 2u * 1000 * 1000;

std::atomic<long long> g_uses{0};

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
        std::vector<long long>().swap(m_ids);
        std::vector<long long>().swap(m_times);
        std::vector<std::uint16_t>().swap(m_extensions);
        m_names.clear();
    }
    return m_valid;
}

bool RecordTimes::read(Connection* conn)
{
    m_ids.clear();
    m_times.clear();
    m_extensions.clear();
    m_names.clear();
    std::unordered_map<std::string, std::uint16_t> codes;
    // In id order, as the index holds them.
    Statement rows(conn, "SELECT id, update_time, extension FROM file_data INDEXED BY file_data_lookup");
    while (rows.next()) {
        const long long id = rows.int64(0);
        if (id < 0 || (!m_ids.empty() && id <= m_ids.back()) || m_ids.size() >= kMaxRecords || rows.int64(1) == kAbsent)
            return false;
        std::string extension = rows.utf8(2);
        auto code = codes.find(extension);
        if (code == codes.end()) {
            if (m_names.size() > std::numeric_limits<std::uint16_t>::max())
                return false;
            code = codes.emplace(extension, static_cast<std::uint16_t>(m_names.size())).first;
            m_names.push_back(std::move(extension));
        }
        m_ids.push_back(id);
        m_times.push_back(rows.int64(1));
        m_extensions.push_back(code->second);
    }
    if (rows.failed())
        return false;
    // Dense ids are looked up directly: a table by id, while that costs at
    // most about twice the records.
    const size_t count = m_ids.size();
    const long long largest = count ? m_ids.back() : 0;
    if (static_cast<unsigned long long>(largest) >= 2 * count + 1024)
        return true;
    std::vector<long long> times(static_cast<size_t>(largest) + 1, kAbsent);
    std::vector<std::uint16_t> extensions(times.size(), 0);
    for (size_t i = 0; i < count; ++i) {
        times[static_cast<size_t>(m_ids[i])] = m_times[i];
        extensions[static_cast<size_t>(m_ids[i])] = m_extensions[i];
    }
    m_times.swap(times);
    m_extensions.swap(extensions);
    std::vector<long long>().swap(m_ids);
    return true;
}

long long RecordTimes::uses()
{
    return g_uses.load();
}

void RecordTimes::noteUse()
{
    ++g_uses;
}

std::vector<bool> RecordTimes::codesOf(const std::set<std::string>& extensions) const
{
    std::vector<bool> mask(m_names.size(), false);
    for (size_t i = 0; i < m_names.size(); ++i)
        mask[i] = extensions.count(m_names[i]) > 0;
    return mask;
}

} // namespace Ledgerwick

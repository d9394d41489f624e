#pragma once

// The time and extension of every record by id, held by the thread that reads
// pages (with its connection), so that ordering and filtering a keyword's
// matches needs no lookup in the store per match. It stands for the store
// only while the store's data version is the one it was read at.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace Ledgerwick {

class Connection;

class RecordTimes
{
public:
    // The calling thread's table.
    static RecordTimes& ofThread();

    // Whether the table holds the records of conn's open read transaction.
    // It is read again only when the store is quiet (unchanged since the
    // previous call), so a store being written is not read whole per query.
    bool ready(Connection* conn);

    // Where the record of `id` is in the table; -1 when no record has it.
    long long slot(long long id) const
    {
        if (m_ids.empty())
            return id >= 0 && id < static_cast<long long>(m_times.size()) && m_times[static_cast<size_t>(id)] != kAbsent ? id : -1;
        const auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
        return it != m_ids.end() && *it == id ? it - m_ids.begin() : -1;
    }
    long long timeAt(long long slot) const { return m_times[static_cast<size_t>(slot)]; }
    // Whether the record's extension is one of codes (see codesOf).
    bool extensionInAt(long long slot, const std::vector<bool>& codes) const { return codes[m_extensions[static_cast<size_t>(slot)]]; }
    // The extension codes of a set of extensions, as a mask for extensionIn.
    std::vector<bool> codesOf(const std::set<std::string>& extensions) const;

    // How many page queries took their matches' order from a table, in
    // this process (for benchmarks).
    static long long uses();
    static void noteUse();

private:
    static constexpr long long kAbsent = std::numeric_limits<long long>::min();
    bool read(Connection* conn);

    const Connection* m_conn = nullptr;
    unsigned long long m_generation = 0;
    unsigned m_version = 0;     // data version the table was read at
    unsigned m_lastSeen = 0;    // data version at the previous call
    bool m_seen = false;
    bool m_valid = false;
    // By id while ids are dense (kAbsent where no record), else by position
    // in m_ids: the table grows with the records, not with the largest id.
    std::vector<long long> m_ids; // ascending; empty when the table is by id
    std::vector<long long> m_times;
    std::vector<std::uint16_t> m_extensions; // index into m_names
    std::vector<std::string> m_names;
};

} // namespace Ledgerwick

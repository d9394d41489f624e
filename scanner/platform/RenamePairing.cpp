// The halves of renames, held and expired.

#include "RenamePairing.h"

#include <algorithm>

namespace UsnJournal {

// Deadlines and expiry times all come from m_now, so the supplied clock alone decides timing.
RenamePairing::RenamePairing(Now now)
    : m_now(std::move(now))
{
}

bool RenamePairing::hold(FirstHalf half, FirstHalf& displaced)
{
    // Every held half waits HoldMs from the moment it is held.
    half.deadline = m_now() + std::chrono::milliseconds(HoldMs);
    bool clash = false;
    auto it = m_held.find(half.cookie);
    // A second half with the same cookie replaces the first; the first goes to displaced, which is
    // left untouched when there is no clash.
    if (it != m_held.end()) {
        displaced = std::move(it->second);
        m_held.erase(it);
        clash = true;
    }
    m_held.emplace(half.cookie, std::move(half));
    return clash;
}

const RenamePairing::FirstHalf* RenamePairing::held(uint32_t cookie) const
{
    auto it = m_held.find(cookie);
    return it == m_held.end() ? nullptr : &it->second;
}

// Looks among held halves first, then among recently expired ones.
RenamePairing::Kept RenamePairing::takeByCookie(uint32_t cookie, FirstHalf& half)
{
    auto it = m_held.find(cookie);
    if (it != m_held.end()) {
        half = std::move(it->second);
        m_held.erase(it);
        return Kept::Held;
    }
    return takeExpired([cookie](const FirstHalf& told) { return told.cookie == cookie; }, half);
}

RenamePairing::Kept RenamePairing::takeByFile(const Entry& file, FirstHalf& half)
{
    // Inode 0 never matches, so unidentified files are never paired.
    if (file.ino == 0)
        return Kept::None;
    // Takes the first held half that sameFile matches, in the map's iteration order.
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        if (!sameFile(it->second.entry, file))
            continue;
        half = std::move(it->second);
        m_held.erase(it);
        return Kept::Held;
    }
    return takeExpired([&file](const FirstHalf& told) { return sameFile(told.entry, file); }, half);
}

template <class Match>
RenamePairing::Kept RenamePairing::takeExpired(const Match& match, FirstHalf& half)
{
    // Halves past ExpiredKeepMs are dropped before searching, and the search runs newest first.
    dropOldExpired(m_now());
    for (auto it = m_expired.rbegin(); it != m_expired.rend(); ++it) {
        if (!match(it->half))
            continue;
        half = std::move(it->half);
        // std::next(it).base() is the forward iterator to the element that it points at.
        m_expired.erase(std::next(it).base());
        return Kept::Expired;
    }
    return Kept::None;
}

// Pairs greedily: each found entry takes the first unpaired gone entry with its inode that
// sameFile accepts, and each gone entry is used at most once. pairs[f] is that index or -1. Gone
// entries with inode 0 are never indexed, so they never pair. For example, gone [A(5)] and found
// [X(5), Y(5)] both matching give [0, -1].
std::vector<int> RenamePairing::pairByFile(const std::vector<Entry>& gone, const std::vector<Entry>& found)
{
    std::unordered_multimap<uint64_t, size_t> goneByRecord;
    for (size_t i = 0; i < gone.size(); ++i) {
        if (gone[i].ino != 0)
            goneByRecord.emplace(gone[i].ino, i);
    }
    std::vector<bool> paired(gone.size(), false);
    std::vector<int> pairs(found.size(), -1);
    for (size_t f = 0; f < found.size(); ++f) {
        const auto [first, last] = goneByRecord.equal_range(found[f].ino);
        for (auto it = first; it != last; ++it) {
            if (paired[it->second] || !sameFile(gone[it->second], found[f]))
                continue;
            paired[it->second] = true;
            pairs[f] = int(it->second);
            break;
        }
    }
    return pairs;
}

std::vector<RenamePairing::FirstHalf> RenamePairing::takeDue(bool all)
{
    const auto now = m_now();
    // Cookies are gathered first and erased afterwards, so the map is not modified while it is
    // iterated. Sorting orders the halves by deadline, with ties broken by cookie.
    std::vector<std::pair<Clock::time_point, uint32_t>> due;
    for (const auto& [cookie, half] : m_held) {
        if (all || half.deadline <= now)
            due.emplace_back(half.deadline, cookie);
    }
    std::sort(due.begin(), due.end());
    std::vector<FirstHalf> halves;
    halves.reserve(due.size());
    for (const auto& [deadline, cookie] : due) {
        auto it = m_held.find(cookie);
        halves.push_back(std::move(it->second));
        m_held.erase(it);
    }
    return halves;
}

std::vector<RenamePairing::FirstHalf> RenamePairing::takeAllHeld()
{
    std::vector<FirstHalf> halves;
    halves.reserve(m_held.size());
    for (auto& [cookie, half] : m_held)
        halves.push_back(std::move(half));
    m_held.clear();
    return halves;
}

void RenamePairing::expired(FirstHalf half)
{
    const auto now = m_now();
    dropOldExpired(now);
    // At most ExpiredKept halves are kept; the oldest is evicted to make room.
    if (m_expired.size() >= ExpiredKept)
        m_expired.pop_front();
    m_expired.push_back({std::move(half), now});
}

void RenamePairing::dropOldExpired(Clock::time_point now)
{
    // Halves are appended in time order, so the front is always the oldest and the loop can stop
    // at the first recent one.
    while (!m_expired.empty() && now - m_expired.front().told > std::chrono::milliseconds(ExpiredKeepMs))
        m_expired.pop_front();
}

int RenamePairing::waitMs() const
{
    // -1 means no deadline is pending; otherwise it returns the milliseconds to the earliest
    // deadline, rounded up and never negative.
    if (m_held.empty())
        return -1;
    auto first = Clock::time_point::max();
    for (const auto& [cookie, half] : m_held)
        first = std::min(first, half.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - m_now()).count();
    return int(std::max<decltype(left)>(left, 0));
}

} // namespace UsnJournal

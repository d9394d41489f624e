// The halves of renames, held and expired.

#include "RenamePairing.h"

#include <algorithm>

namespace UsnJournal {

RenamePairing::RenamePairing(Now now)
    : m_now(std::move(now))
{
}

bool RenamePairing::hold(FirstHalf half, FirstHalf& displaced)
{
    half.deadline = m_now() + std::chrono::milliseconds(HoldMs);
    bool clash = false;
    auto it = m_held.find(half.cookie);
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

bool RenamePairing::takeHeld(uint32_t cookie, FirstHalf& half)
{
    auto it = m_held.find(cookie);
    if (it == m_held.end())
        return false;
    half = std::move(it->second);
    m_held.erase(it);
    return true;
}

bool RenamePairing::takeHeldFile(const Entry& file, FirstHalf& half)
{
    if (file.ino == 0)
        return false;
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        if (it->second.entry.ino != file.ino)
            continue;
        half = std::move(it->second);
        m_held.erase(it);
        return true;
    }
    return false;
}

bool RenamePairing::takeExpiredFile(const Entry& file, FirstHalf& half)
{
    if (file.ino == 0)
        return false;
    for (auto it = m_expired.rbegin(); it != m_expired.rend(); ++it) {
        if (it->half.entry.ino != file.ino)
            continue;
        half = std::move(it->half);
        m_expired.erase(std::next(it).base());
        return true;
    }
    return false;
}

std::vector<RenamePairing::FirstHalf> RenamePairing::takeDue(bool all)
{
    const auto now = m_now();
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
    while (!m_expired.empty()
           && (m_expired.size() >= ExpiredKept
               || now - m_expired.front().told > std::chrono::milliseconds(ExpiredKeepMs)))
        m_expired.pop_front();
    if (half.entry.ino != 0)
        m_expired.push_back({std::move(half), now});
}

int RenamePairing::waitMs() const
{
    if (m_held.empty())
        return -1;
    auto first = Clock::time_point::max();
    for (const auto& [cookie, half] : m_held)
        first = std::min(first, half.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - m_now()).count();
    return int(std::max<decltype(left)>(left, 0));
}

} // namespace UsnJournal

#pragma once

// The halves of renames: a first half (the old name, told at once) is held
// for its second, by inotify's cookie, until its deadline; one whose second
// never came is told as a deletion and remembered a while, for a listing
// that finds the file under its new name. The clock can be set (tests).

#include "EntryRecords.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace UsnJournal {

class RenamePairing
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // How long a first half is held for its second, from when it was read.
    // The kernel queues both halves within the one rename call, so a second
    // half that is not there by then is all but never coming (the file left
    // the watched tree, or went into a folder not yet watched, which its
    // first listing tells); the wait covers this thread reading between the
    // two, and a move off the volume is told as a deletion a third of a
    // second later.
    static constexpr int HoldMs = 300;
    // How long a first half told as a deletion is remembered, and how many.
    static constexpr int ExpiredKeepMs = 2000;
    static constexpr size_t ExpiredKept = 4096;

    struct FirstHalf
    {
        uint32_t cookie = 0;
        uint64_t fromIno = 0; // the folder it left
        uint64_t fromRef = 0; // that folder's reference
        std::string name;
        Entry entry;
        Clock::time_point deadline;
    };

    explicit RenamePairing(Now now = &Clock::now);
    void setClock(Now now) { m_now = std::move(now); }

    // Holds a first half until HoldMs from now. A half held under the same
    // cookie is put out into `displaced` (true then): its second never came.
    bool hold(FirstHalf half, FirstHalf& displaced);
    // The half held under a cookie, null when none is.
    const FirstHalf* held(uint32_t cookie) const;
    bool takeHeld(uint32_t cookie, FirstHalf& half);
    // The held half, or the one told as a deletion, of the file `file` is.
    bool takeHeldFile(const Entry& file, FirstHalf& half);
    bool takeExpiredFile(const Entry& file, FirstHalf& half);

    // The halves held past their deadline (all of them with `all`), oldest
    // first, no longer held: the caller tells them as deletions, then hands
    // each to `expired`.
    std::vector<FirstHalf> takeDue(bool all);
    std::vector<FirstHalf> takeAllHeld();
    // Remembers a half told as a deletion.
    void expired(FirstHalf half);
    void forgetExpired() { m_expired.clear(); }

    bool holding() const { return !m_held.empty(); }
    // Milliseconds until the first held half is due, -1 when none is held.
    int waitMs() const;

private:
    struct Expired
    {
        FirstHalf half;
        Clock::time_point told;
    };

    Now m_now;
    std::unordered_map<uint32_t, FirstHalf> m_held; // by cookie
    std::deque<Expired> m_expired;                   // oldest first
};

} // namespace UsnJournal

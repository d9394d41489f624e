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

    // How long a first half is held for its second, from when it was read
    // (not from when the queue was read empty).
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

    // Where a half was found: held, or told as a deletion already (the
    // deletion is then taken back by telling the old name again).
    enum class Kept { None, Held, Expired };
    // A rename's second half: the half of its cookie, also when it came too
    // late and was told as a deletion.
    Kept takeByCookie(uint32_t cookie, FirstHalf& half);
    // A name a listing found: the half of the same file, held or told gone.
    Kept takeByFile(const Entry& file, FirstHalf& half);
    // Names gone and names found when folders are read again: for each found
    // one, the index of the gone one that is the same file, or -1. Each gone
    // one pairs once.
    static std::vector<int> pairByFile(const std::vector<Entry>& gone, const std::vector<Entry>& found);

    // The halves held past their deadline (all of them with `all`), oldest
    // first, no longer held: the caller tells them as deletions, then hands
    // each to `expired`.
    std::vector<FirstHalf> takeDue(bool all);
    std::vector<FirstHalf> takeAllHeld();
    // Remembers a half told as a deletion, for ExpiredKeepMs.
    void expired(FirstHalf half);
    void forgetExpired() { m_expired.clear(); }

    bool holding() const { return !m_held.empty(); }
    // Milliseconds until the first held half is due, -1 when none is held.
    int waitMs() const;

private:
    template <class Match>
    Kept takeExpired(const Match& match, FirstHalf& half);
    void dropOldExpired(Clock::time_point now);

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

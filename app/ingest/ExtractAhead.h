#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Extracts the texts of a batch's files in a thread of its own, in the
// batch's order and ahead of the file being stored, so that the round trips
// of reading a file (each a wait for a FUSE server) overlap with the storing
// of the files before it, and of the batch before. Each file is read once, by
// the extraction itself. Records are still made and stored in the batch's
// order.
class ExtractAhead
{
public:
    struct File
    {
        std::wstring path;      // empty: not extracted ahead
        std::wstring extension; // lower case
    };

    // `files` in the order they are stored.
    explicit ExtractAhead(std::vector<File> files);
    // Stops extracting and waits for the extraction under way.
    ~ExtractAhead();
    ExtractAhead(const ExtractAhead&) = delete;
    ExtractAhead& operator=(const ExtractAhead&) = delete;

    // The text of the file at `index`, waiting for its extraction when it
    // has begun; false when that file is not extracted ahead or its
    // extraction has not begun (the caller extracts it).
    // Files before `index` are given up.
    bool take(size_t index, std::wstring& text);

    // Files extracted ahead of the one taken, at most: a whole batch.
    static constexpr size_t Depth = 32;
    // Characters held ahead, at most: the texts extracted and not taken,
    // counted by their characters, and the one being extracted, counted by
    // what its file is expected to give (expectedChars). A file that would
    // go beyond waits, and is extracted by the worker in its turn when it
    // has not begun by then. One text may give more than expected (the first
    // of a compressed document): it is held all the same, and nothing more
    // is extracted ahead until it is taken.
    static constexpr size_t HeldChars = size_t(4) << 20;

    // The characters a file of `bytes` bytes is expected to give: its size
    // times the most characters per byte that its extension gave so far in
    // this process; HeldChars for an extension not extracted yet.
    static size_t expectedChars(const std::wstring& extension, size_t bytes);
    // Notes what a file of the extension gave.
    static void noteChars(const std::wstring& extension, size_t bytes, size_t chars);

private:
    enum class State { Waiting, Running, Done };
    struct Slot
    {
        State state = State::Waiting;
        std::wstring text;
    };

    void run();
    // Drops the texts of the files before `index`, which are not taken.
    void giveUpBefore(size_t index);
    void wakeExtractor(std::unique_lock<std::mutex>& locked);

    std::vector<File> files;
    std::vector<Slot> results;
    std::mutex lock;
    std::condition_variable ready; // a text is done
    std::condition_variable room;  // the extractor may go on
    size_t taken = 0; // files before this one are taken or given up
    size_t held = 0;  // characters of done, untaken texts
    bool stopping = false;
    bool workerWaiting = false;
    bool extractorWaiting = false;
    std::thread extractor;
};

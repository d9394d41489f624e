#pragma once

#include <cstddef>

namespace plaintext {

// Tells a UTF-8 file with a few bad bytes from a file in a legacy code page.
// Text in such a code page breaks the UTF-8 rules at most of its non-ASCII
// characters, while a UTF-8 file with a stray byte or two holds far more
// well-formed multi-byte sequences than ill-formed ones. A sequence cut at
// the end of the bytes, or followed by nothing but line ends, is a cut last
// character and does not count against UTF-8. A short text in a double-byte
// code page can hold a few sequences that happen to be well-formed, so the
// ratio decides only from a minimum number of them on.
class Utf8Evidence
{
public:
    // Bytes looked at after the first ill-formed sequence; later ones are
    // ignored.
    static constexpr std::size_t kBytesAfterFirstFault = 1024 * 1024;
    // Well-formed multi-byte sequences needed for each ill-formed one.
    static constexpr std::size_t kSequencesPerFault = 4;
    // Well-formed multi-byte sequences needed at all once one is ill-formed:
    // eight double-byte characters with a fault among them give seven at most.
    static constexpr std::size_t kMinSequences = 8;

    void feed(const char* bytes, std::size_t count);

    // True when the bytes fed so far read as UTF-8.
    bool looksLikeUtf8() const;
    // True once later bytes would be ignored.
    bool complete() const { return m_seen >= m_limit; }

private:
    void take(unsigned char byte);
    void start(unsigned char byte);
    void fault();
    // Starts the count of bytes after the first fault (or possible cut).
    void noteFault();

    std::size_t m_seen = 0;
    std::size_t m_limit = static_cast<std::size_t>(-1);
    std::size_t m_multiByte = 0;
    std::size_t m_illFormed = 0;
    // Continuation bytes the current sequence still needs, and the range
    // its next one must be in.
    int m_need = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
    // A sequence was broken by a line end, and only line ends came since.
    bool m_cutBeforeLineEnd = false;
};

} // namespace plaintext

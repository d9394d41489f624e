/*
 * Checks bytes against UTF-8 one at a time, keeping the open sequence's state across feed calls. A
 * sequence broken by a line end counts as a fault only if other bytes follow it; the first fault
 * or such break starts the byte budget that complete() measures.
 */
#include "Utf8Evidence.h"

namespace plaintext {

namespace {

bool isLineEnd(unsigned char byte)
{
    return byte == '\n' || byte == '\r';
}

} // namespace

void Utf8Evidence::feed(const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count && !complete(); ++i)
        take(static_cast<unsigned char>(bytes[i]));
}

bool Utf8Evidence::looksLikeUtf8() const
{
    if (m_illFormed == 0)
        return true;
    // Example: two faults pass with eight well-formed sequences, while three faults need twelve.
    return m_multiByte >= kMinSequences && m_multiByte >= kSequencesPerFault * m_illFormed;
}

void Utf8Evidence::fault()
{
    ++m_illFormed;
    noteFault();
}

void Utf8Evidence::noteFault()
{
    // The sentinel means no budget has started yet, so only the first fault or break sets it.
    if (m_limit == static_cast<std::size_t>(-1))
        m_limit = m_seen + kBytesAfterFirstFault;
}

void Utf8Evidence::take(unsigned char byte)
{
    ++m_seen;
    if (m_cutBeforeLineEnd) {
        if (isLineEnd(byte))
            return;
        m_cutBeforeLineEnd = false;
        // Text came after the break, so the cut sequence was a real fault.
        fault();
    }
    if (m_need > 0) {
        if (byte >= m_low && byte <= m_high) {
            m_low = 0x80;
            m_high = 0xBF;
            if (--m_need == 0)
                ++m_multiByte;
            return;
        }
        m_need = 0;
        if (isLineEnd(byte)) {
            m_cutBeforeLineEnd = true;
            noteFault();
            return;
        }
        fault();
    }
    // A byte that broke a sequence is tried as the start of a new one.
    start(byte);
}

// The well-formed sequences of the Unicode standard: no overlong forms, no
// surrogates, nothing above U+10FFFF.
void Utf8Evidence::start(unsigned char byte)
{
    m_low = 0x80;
    m_high = 0xBF;
    if (byte < 0x80)
        return;
    if (byte >= 0xC2 && byte <= 0xDF) {
        m_need = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        m_need = 2;
        if (byte == 0xE0)
            m_low = 0xA0;
        else if (byte == 0xED)
            m_high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        m_need = 3;
        if (byte == 0xF0)
            m_low = 0x90;
        else if (byte == 0xF4)
            m_high = 0x8F;
    } else {
        fault();
    }
}

} // namespace plaintext

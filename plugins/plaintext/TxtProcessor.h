#pragma once

#include "ToText/Processor.h"

#include <string>

// Reads a regular text file and returns its lines joined without their line
// breaks. Under a UTF-8 locale (or the plain C/POSIX one) UTF-8 and UTF-16
// with a byte-order mark are read as such and anything else in the legacy
// code page of the locale's language; other locales use their own encoding.
// Reading stops at the first byte sequence the encoding rejects; what was
// read before it is kept.
class TxtProcessor : public ToText::Processor
{
public:
    // At most this many characters come out of one file; the text up to it is
    // kept.
    static constexpr size_t kMaxTextLength = 16 * 1024 * 1024;

    std::wstring text(const std::wstring& fullPath) override;
};

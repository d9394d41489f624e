#pragma once

#include "ToText/Processor.h"

#include <string>

// Reads a text file in the encoding of the environment's locale (UTF-8 when
// that locale is the plain C/POSIX one) and returns its lines joined without
// their line breaks. Reading stops at the first byte sequence the encoding
// rejects; what was read before it is kept.
class TxtProcessor : public ToText::Processor
{
public:
    // At most this many characters come out of one file; the text up to it is
    // kept.
    static constexpr size_t kMaxTextLength = 16 * 1024 * 1024;

    std::wstring text(const std::wstring& fullPath) override;
};

#pragma once

#include <string>

namespace ToText {

// Turns one file into text. Holds no state; made per request.
class Processor
{
public:
    Processor() = default;
    Processor(const Processor&) = default;
    Processor& operator=(const Processor&) { return *this; }
    virtual ~Processor();

    // The text of the file, empty when there is none. May throw exceptions
    // derived from std::exception.
    virtual std::wstring text(const std::wstring& fullPath) = 0;
};

} // namespace ToText

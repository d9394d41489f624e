#pragma once

#include <stdexcept>
#include <string>

namespace xls {

// Failure to open or parse a workbook. The message is "XlsReader: " and the
// reader's text for the error.
class __attribute__((visibility("default"))) XlsException : public std::runtime_error
{
public:
    explicit XlsException(const std::string& message);
};

} // namespace xls

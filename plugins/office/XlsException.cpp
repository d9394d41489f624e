/*
 * Prefixes each reader error message with "XlsReader: " before passing it to std::runtime_error.
 */
#include "XlsException.h"

namespace xls {

XlsException::XlsException(const std::string& message) : std::runtime_error("XlsReader: " + message)
{
}

} // namespace xls

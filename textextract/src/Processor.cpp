#include "ToText/Processor.h"

namespace ToText {

Processor::~Processor() = default;

} // namespace ToText

// Test plug-in whose install fails.
#include "ToText/CreatorManager.h"

#include <stdexcept>

TOTEXT_PLUGIN_EXPORT void install()
{
    throw std::runtime_error("install failed");
}

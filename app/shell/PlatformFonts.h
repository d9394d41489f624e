#pragma once

#include <QString>

// The user-interface font "微软雅黑" is a Windows font. Elsewhere this maps the
// family (and its English name) to an installed CJK family, with the colour
// emoji font behind it, so the code keeps the family name and Chinese text
// renders. Call once after the application object exists. Returns the CJK
// family chosen (empty when the platform has the font or no CJK font is found).
QString installPlatformFontSubstitutions();

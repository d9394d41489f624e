#pragma once

// Registers FrameLessDialog and FrameLessTitleBar with the Qt meta-type system
// under their class names, so QMetaType::fromName(...).create() makes them.
void registerWidgetMetaTypes();

#pragma once

// Registers FileTableWidget and FileListWidgetContainer with the Qt meta-type
// system under their class names, so QMetaType::fromName(...).create() makes
// them.
void registerBrowserMetaTypes();

#pragma once

// Registers LeftBarWnd and GroupMenu with the Qt meta-type system under their
// class names, so QMetaType::fromName(...).create() makes them.
void registerTreeMetaTypes();

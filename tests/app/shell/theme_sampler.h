#pragma once

class QWidget;

// A stand-in of the main window, built from look-alike classes that carry the
// real class and object names, so the theme can be looked at before the real
// window exists. Caller owns the result.
QWidget* makeThemeSampler();

#pragma once

#include <QLocale>
#include <QString>

// What a Windows desktop gives the program for free, set up on the others.
namespace DesktopConventions {

// The language of the window's texts.
QLocale uiLanguage();

// Loads Qt's own catalogue (file and colour dialogs, standard buttons) for
// `language` from Qt's translations folder and makes `language` the default
// locale. Returns false when no catalogue is installed; nothing changes then.
bool installQtTranslations(const QLocale& language);

// The icon theme used for file-type icons when the platform names none (or
// only the bare "hicolor"); no effect where the platform has one.
QString iconThemeFallback();
void installIconTheme();

} // namespace DesktopConventions

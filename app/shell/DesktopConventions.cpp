#include "shell/DesktopConventions.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

namespace DesktopConventions {

QLocale uiLanguage()
{
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

bool installQtTranslations(const QLocale& language)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" names the catalogues of every module; some installations have
    // only the base module's.
    for (const char* catalogue : {"qt", "qtbase"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(language, QString::fromLatin1(catalogue), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            // Sizes, dates and type names in the dialogs follow the catalogue.
            QLocale::setDefault(language);
            return true;
        }
        delete translator;
    }
    return false;
}

QString iconThemeFallback()
{
    return QStringLiteral("Adwaita");
}

void installIconTheme()
{
    const QString theme = QIcon::themeName();
    if (!theme.isEmpty() && theme != QLatin1String("hicolor")) {
        QIcon::setFallbackThemeName(iconThemeFallback());
        return;
    }
    // Platforms without a desktop (offscreen) name no folders to look in
    // either: the system's icon folders.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                   QStandardPaths::LocateDirectory)) {
        if (!paths.contains(folder))
            paths.append(folder);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(iconThemeFallback());
}

} // namespace DesktopConventions

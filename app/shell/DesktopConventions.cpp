#include "shell/DesktopConventions.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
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
    if (theme.isEmpty() || theme == QLatin1String("hicolor"))
        QIcon::setThemeName(iconThemeFallback());
    else
        QIcon::setFallbackThemeName(iconThemeFallback());
}

} // namespace DesktopConventions

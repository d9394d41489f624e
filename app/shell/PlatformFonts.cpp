/*
 * Maps the Windows interface font names to an installed CJK family on other platforms, so Chinese
 * text renders under the same family name.
 */
#include "shell/PlatformFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

QString installPlatformFontSubstitutions()
{
#ifdef Q_OS_WIN
    return QString();
#else
    const QStringList families = QFontDatabase::families();
    if (families.contains(QStringLiteral("微软雅黑")) || families.contains(QStringLiteral("Microsoft YaHei")))
        return QString();

    // Tried in this order; the first installed one wins.
    static const char* const cjkCandidates[] = {
        "Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC", "Source Han Sans CN",
        "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback",
    };
    QString cjk;
    for (const char* candidate : cjkCandidates) {
        if (families.contains(QLatin1String(candidate))) {
            cjk = QLatin1String(candidate);
            break;
        }
    }
    if (cjk.isEmpty())
        return QString();

    // Example: with "WenQuanYi Zen Hei" and "Noto Color Emoji" installed, both YaHei names resolve
    // to that family, then to the emoji font for characters it lacks.
    QStringList substitutes{cjk};
    if (families.contains(QStringLiteral("Noto Color Emoji")))
        substitutes.append(QStringLiteral("Noto Color Emoji"));
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), substitutes);
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), substitutes);
    return cjk;
#endif
}

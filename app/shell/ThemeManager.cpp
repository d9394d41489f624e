/*
 * Gathers every style-sheet file under the theme folder by a recursive walk and sets their joined
 * text as the application style sheet. The walk goes depth first in case-insensitive name order. A
 * set of canonical paths stops it from entering any folder twice.
 */
#include "shell/ThemeManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

BASE_SINGLETON_DEFINE(ThemeManager)

ThemeManager::ThemeManager(QObject* parent)
    : QObject(parent)
{
}

void ThemeManager::loadTheme(const QString& folder)
{
    QStringList paths;
    collectStyleSheets(folder, paths);
    QStringList sheets;
    // Files that vanished or cannot be opened are skipped. The rest are joined in walk order, so
    // for equal selectors a rule from a later file wins.
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            continue;
        sheets.append(QString::fromUtf8(file.readAll()));
        file.close();
    }
    if (!sheets.isEmpty())
        qApp->setStyleSheet(sheets.join(QLatin1Char('\n')));
}

void ThemeManager::collectStyleSheets(const QString& folder, QStringList& list)
{
    QSet<QString> visited;
    collectStyleSheets(folder, list, visited);
}

void ThemeManager::collectStyleSheets(const QString& folder, QStringList& list, QSet<QString>& visited)
{
    // Empty for a path that does not exist, which ends the walk there.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || visited.contains(real))
        return;
    visited.insert(real);

    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDot | QDir::NoDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            collectStyleSheets(entry.absoluteFilePath(), list, visited);
        else if (entry.absoluteFilePath().endsWith(QLatin1String(".qss"), Qt::CaseSensitive))
            list.append(entry.absoluteFilePath());
    }
}

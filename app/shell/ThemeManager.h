#pragma once

#include "Base/Singleton.h"

#include <QObject>
#include <QSet>
#include <QStringList>

// Assembles the application style sheet from every ".qss" file of the theme
// folder.
class ThemeManager : public QObject, public Base::Singleton<ThemeManager>
{
    Q_OBJECT
public:
    explicit ThemeManager(QObject* parent = nullptr);

    // Reads the folder's style sheets and sets them as the application style
    // sheet; leaves it unchanged when no file could be read.
    void loadTheme(const QString& folder);
    // Appends the absolute path of every style-sheet file in `folder` and its
    // subfolders, depth first in name order. Each real folder is visited once,
    // so links back to an ancestor end.
    void collectStyleSheets(const QString& folder, QStringList& list);

private:
    void collectStyleSheets(const QString& folder, QStringList& list, QSet<QString>& visited);
};

BASE_SINGLETON_DECLARE(ThemeManager)

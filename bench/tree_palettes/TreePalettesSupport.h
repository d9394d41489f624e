#pragma once

// Set-up shared by the benchmark and the preview: the program's style, icon
// fonts and theme, and the record services on a database file.

#include "common/FileGroupConditionManager.h"
#include "shell/ThemeManager.h"
#include "widgets/AppStyle.h"
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>

namespace TreePalettes {

// The folder of the theme beside the built program, or empty.
inline QString themeFolder()
{
    const QDir theme(QCoreApplication::applicationDirPath() + "/../bin/theme/default");
    return theme.exists() ? theme.canonicalPath() : QString();
}

// Style, icon fonts, theme; the database `dbPath` with the group, tag and type
// service and the file service; the query state.
inline bool setUp(const QString& dbPath)
{
    qputenv("TAMSEL_DB", QFile::encodeName(dbPath));
    QApplication::setStyle(new AppStyle());
    ZFontIcon::addFont(IconFontNames::FileFreeSolid);
    ZFontIcon::addFont(IconFontNames::FileFreeRegular);
    new ThemeManager();
    if (!themeFolder().isEmpty())
        ThemeManager::getSingleton().loadTheme(themeFolder());
    new DatabasePool();
    if (!DatabasePool::getSingleton().initialize())
        return false;
    new GroupTagTypeService();
    new FileDataService();
    new FileGroupConditionManager();
    return GroupTagTypeService::getSingleton().createTable() && FileDataService::getSingleton().createTable();
}

inline int addRecord(const QString& name, int type, int parentId, const QString& extName = QString(),
                     const QString& fore = "#222", const QString& back = "#e1e1e1")
{
    GroupTagTypeDataPtr record(new GroupTagTypeData());
    record->name = name.toStdWString();
    record->type = type;
    record->parentId = parentId;
    record->extName = extName.toStdWString();
    record->foreColor = fore.toStdWString();
    record->backColor = back.toStdWString();
    GroupTagTypeService::getSingleton().add(record);
    return record->id;
}

} // namespace TreePalettes

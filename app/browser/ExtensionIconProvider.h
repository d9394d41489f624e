#pragma once

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QString>

// Icons and type names of files by their extension alone. Qt's own provider
// may read a file to sniff its type; opening and closing the database's files
// would drop the locks that SQLite holds on them in this process.
class ExtensionIconProvider : public QFileIconProvider
{
public:
    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isDir())
            return QFileIconProvider::icon(QAbstractFileIconProvider::Folder);
        const QMimeType mime = mimeOf(info);
        const QIcon fallback = QFileIconProvider::icon(QAbstractFileIconProvider::File);
        return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
    }
    using QFileIconProvider::icon;

    QString type(const QFileInfo& info) const override
    {
        return info.isDir() ? QFileIconProvider::type(info) : mimeOf(info).comment();
    }

private:
    static QMimeType mimeOf(const QFileInfo& info)
    {
        return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
};

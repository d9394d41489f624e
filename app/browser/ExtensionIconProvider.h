#pragma once

#include <QCoreApplication>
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

    // In the language of Qt's catalogue (which keeps these words under the
    // file dialog's name) and of the default locale (type comments).
    QString type(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return QCoreApplication::translate("QFileDialog", "Drive");
        if (info.isDir())
            return QCoreApplication::translate("QFileDialog", "Folder");
        const QMimeType mime = mimeOf(info);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    static QMimeType mimeOf(const QFileInfo& info)
    {
        return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
};

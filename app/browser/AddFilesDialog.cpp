#include "browser/AddFilesDialog.h"

#include "browser/ExtensionIconProvider.h"

#include <QFileSystemModel>
#include <QLocale>

namespace {

// The file system model's columns.
enum Column { SizeColumn = 1, DateColumn = 3 };

// Shared by every dialog: the model's gatherer thread may still ask it while
// a dialog is being destroyed.
Q_GLOBAL_STATIC(ExtensionIconProvider, extensionIcons)

} // namespace

QVariant FileDialogColumns::data(const QModelIndex& index, int role) const
{
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || (index.column() != SizeColumn && index.column() != DateColumn))
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    if (index.column() == SizeColumn)
        return files->isDir(source) ? QString() : QLocale().formattedDataSize(files->size(source));
    return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
}

AddFilesDialog::AddFilesDialog()
    : QFileDialog(nullptr, QString(), QString(), QString())
{
    setFileMode(QFileDialog::ExistingFiles);
    setIconProvider(extensionIcons());
    setProxyModel(new FileDialogColumns(this));
}

AddFilesDialog::~AddFilesDialog() = default;

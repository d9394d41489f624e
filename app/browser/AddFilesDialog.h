#pragma once

#include <QFileDialog>
#include <QIdentityProxyModel>

// The size and date columns of Qt's file dialog, written in the language of
// the default locale; Qt's own model writes them in the system's.
class FileDialogColumns : public QIdentityProxyModel
{
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// The dialog of "添加文件": Qt's file dialog choosing one or more existing
// files, without parent, caption, directory or filter. File types are named
// by extension alone, and sizes and dates follow the window's language.
class AddFilesDialog : public QFileDialog
{
    Q_OBJECT
public:
    AddFilesDialog();
    ~AddFilesDialog() override;
};

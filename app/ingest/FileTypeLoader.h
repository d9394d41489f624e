#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Registers the extensions of every stored file type as supported formats of
// the file queue. Used as a short-lived local: made, load() once, destroyed.
class FileTypeLoader : public QObject
{
    Q_OBJECT
public:
    explicit FileTypeLoader(QObject* parent = nullptr);
    ~FileTypeLoader() override;

    void load();

    // The extensions that a file type's extension text stands for, read by
    // the store's own parser (Ledgerwick::parseExtensionList): "Doc, .DOCX"
    // gives doc and docx; "..txt" gives txt.
    static QStringList formatsOf(const QString& extName);
};

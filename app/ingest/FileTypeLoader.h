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

    // The extensions that a file type's extension text stands for: the text
    // is split at ",", "，" and blanks; each part is trimmed, loses its leading
    // dots and is lower-cased; empty parts are dropped. "Doc, .DOCX" gives
    // doc and docx.
    static QStringList formatsOf(const QString& extName);
};

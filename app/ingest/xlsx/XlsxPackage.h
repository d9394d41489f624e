#pragma once

#include "ingest/xlsx/XlsxWorkbookReader.h"

#include <QString>
#include <QStringView>
#include <QXmlStreamReader>

#include <string>
#include <vector>

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

// An opened xlsx package (a zip archive) and the bytes inflated from it so
// far.
class XlsxPackage
{
public:
    explicit XlsxPackage(const XlsxWorkbookReader::Limits& limits) : m_limits(limits) {}
    XlsxPackage(const XlsxPackage&) = delete;
    XlsxPackage& operator=(const XlsxPackage&) = delete;
    ~XlsxPackage();

    bool openFile(const QString& path);
    // `data` must outlive the package.
    bool openData(const QByteArray& data);

    // The entry of a part; part names compare without case. -1 when absent.
    qint64 find(const QString& name) const;

    zip_t* zip() const { return m_zip; }

    // Counts inflated bytes against the budget of the whole package.
    bool spend(qint64 bytes)
    {
        m_inflated += bytes;
        return m_inflated <= m_limits.inflatedSize;
    }

    const XlsxWorkbookReader::Limits& limits() const { return m_limits; }

    // A buffer that the parts read one after another share.
    std::string& buffer() { return m_buffer; }

private:
    const XlsxWorkbookReader::Limits m_limits;
    std::string m_buffer;
    zip_t* m_zip = nullptr;
    qint64 m_inflated = 0;
};

// The inflated bytes of one part, read chunk by chunk within the part's and
// the package's limits.
class XlsxPartReader
{
public:
    // The size of the first chunk a reader of a part asks for.
    static constexpr qint64 kChunkSize = 64 * 1024;

    XlsxPartReader(XlsxPackage& package, const QString& name);
    XlsxPartReader(const XlsxPartReader&) = delete;
    XlsxPartReader& operator=(const XlsxPartReader&) = delete;
    ~XlsxPartReader();

    // Up to `size` bytes; 0 at the end of the part and once a limit is reached.
    qint64 read(char* buffer, qint64 size);

private:
    XlsxPackage& m_package;
    zip_file_t* m_file = nullptr;
    qint64 m_read = 0;
};

// One small XML part of the package (relationships, the workbook), parsed
// chunk by chunk.
class XlsxXmlPart
{
public:
    XlsxXmlPart(XlsxPackage& package, const QString& name) : m_part(package, name) {}

    // Reads the next token; false at the end of the part, at an XML error and
    // once a size limit is reached.
    bool next();

    QXmlStreamReader& xml() { return m_xml; }
    bool isStart(QStringView name) const { return m_xml.isStartElement() && m_xml.name() == name; }

private:
    bool feed();

    XlsxPartReader m_part;
    QXmlStreamReader m_xml;
};

// One internal relationship of a part.
struct XlsxRelationship
{
    QString id;
    QString type;
    QString target; // part name, resolved against the source part's folder

    // The internal relationships of the part whose relationships part is
    // named; `folder` is the source part's folder.
    static std::vector<XlsxRelationship> read(XlsxPackage& package, const QString& relsPart, const QString& folder);
    // The first relationship whose type ends with the suffix ("/worksheet"
    // matches transitional and strict types alike); null when none does.
    static const XlsxRelationship* findByType(const std::vector<XlsxRelationship>& relationships,
                                              QLatin1String suffix);
    // A relationship target as a part name: relative to `folder` ("xl/") or,
    // with a leading slash, to the package root.
    static QString resolvePart(const QString& folder, QString target);
    // The folder of a part name, with its trailing slash ("xl/").
    static QString folderOf(const QString& part);
};

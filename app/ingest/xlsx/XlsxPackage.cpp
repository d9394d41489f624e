/*
 * Opens an xlsx zip with libzip from a regular file or a memory buffer and reads its parts.
 * XlsxPartReader inflates one entry in chunks, charging each chunk to its part cap and to the
 * package-wide budget through spend(); XlsxXmlPart pulls those chunks into a QXmlStreamReader
 * whenever it runs short. XlsxRelationship turns a .rels part into ids, types and root-relative
 * part names.
 */
#include "ingest/xlsx/XlsxPackage.h"

#include "Base/RegularFile.h"

#include <QFile>
#include <QStringList>

#include <zip.h>

#include <algorithm>
#include <cstdio>

XlsxPackage::~XlsxPackage()
{
    if (m_zip)
        zip_discard(m_zip);
}

bool XlsxPackage::openFile(const QString& path)
{
    // Only a regular file, opened without blocking or following a link.
    std::FILE* stream = Base::RegularFile(QFile::encodeName(path).toStdString()).releaseStream();
    if (!stream)
        return false;
    // Once made, the source closes the stream when it is freed; if creation fails the stream is
    // closed here.
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, nullptr);
    if (!source) {
        std::fclose(stream);
        return false;
    }
    m_zip = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    // zip_open_from_source keeps the source only on success; otherwise it is freed here.
    if (!m_zip)
        zip_source_free(source);
    return m_zip != nullptr;
}

bool XlsxPackage::openData(const QByteArray& data)
{
    zip_error_t error;
    zip_error_init(&error);
    // With flag 0 libzip reads the bytes in place and never frees them.
    zip_source_t* source = zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, &error);
    if (source) {
        m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!m_zip)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    return m_zip != nullptr;
}

qint64 XlsxPackage::find(const QString& name) const
{
    if (name.isEmpty())
        return -1;
    return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
}

XlsxPartReader::XlsxPartReader(XlsxPackage& package, const QString& name) : m_package(package)
{
    const qint64 index = package.find(name);
    // A missing part leaves m_file null, so read() returns 0 and the part reads as empty.
    if (index >= 0)
        m_file = zip_fopen_index(package.zip(), static_cast<zip_uint64_t>(index), 0);
}

XlsxPartReader::~XlsxPartReader()
{
    if (m_file)
        zip_fclose(m_file);
}

qint64 XlsxPartReader::read(char* buffer, qint64 size)
{
    const qint64 partSize = m_package.limits().partSize;
    if (!m_file || m_read >= partSize)
        return 0;
    // Requests are capped at what remains of the part cap: 10 bytes short of it, a 64 KiB request
    // asks for 10.
    const zip_int64_t n = zip_fread(m_file, buffer, static_cast<zip_uint64_t>(std::min(size, partSize - m_read)));
    // Once the package budget is overspent, the chunk just inflated is dropped and, since the
    // total only grows, every later read of any part returns 0.
    if (n <= 0 || !m_package.spend(n))
        return 0;
    m_read += n;
    return n;
}

bool XlsxXmlPart::next()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        if (token == QXmlStreamReader::EndDocument)
            return false;
        if (token != QXmlStreamReader::Invalid)
            return true;
        // An empty reader first reports a premature end, so the first chunk is fed here; reading
        // can go on after addData, while any other error ends the part.
        if (m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || !feed())
            return false;
    }
}

bool XlsxXmlPart::feed()
{
    char buffer[XlsxPartReader::kChunkSize];
    const qint64 n = m_part.read(buffer, XlsxPartReader::kChunkSize);
    if (n <= 0)
        return false;
    m_xml.addData(QByteArray(buffer, static_cast<qsizetype>(n)));
    return true;
}

QString XlsxRelationship::resolvePart(const QString& folder, QString target)
{
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // With folder "xl/", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml" and
    // "../docProps/app.xml" becomes "docProps/app.xml"; a ".." at the root is dropped.
    const QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : folder + target;
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return parts.join(QLatin1Char('/'));
}

QString XlsxRelationship::folderOf(const QString& part)
{
    // Without a slash lastIndexOf gives -1, so the folder is empty.
    return part.left(part.lastIndexOf(QLatin1Char('/')) + 1);
}

std::vector<XlsxRelationship> XlsxRelationship::read(XlsxPackage& package, const QString& relsPart,
                                                     const QString& folder)
{
    std::vector<XlsxRelationship> relationships;
    XlsxXmlPart part(package, relsPart);
    while (part.next()) {
        if (!part.isStart(u"Relationship"))
            continue;
        const QXmlStreamAttributes attributes = part.xml().attributes();
        // External targets are not package parts and are skipped.
        if (attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        relationships.push_back({attributes.value(QLatin1String("Id")).toString(),
                                 attributes.value(QLatin1String("Type")).toString(),
                                 resolvePart(folder, attributes.value(QLatin1String("Target")).toString())});
    }
    return relationships;
}

const XlsxRelationship* XlsxRelationship::findByType(const std::vector<XlsxRelationship>& relationships,
                                                     QLatin1String suffix)
{
    for (const XlsxRelationship& relationship : relationships) {
        if (relationship.type.endsWith(suffix))
            return &relationship;
    }
    return nullptr;
}

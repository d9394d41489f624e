#include "XlsxWorkbookReader.h"

#include "Base/RegularFile.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <vector>

namespace {

const qint64 kChunkSize = 64 * 1024;
// Entries of the shared-string table kept; later ones read as empty.
const size_t kMaxSharedStrings = 8 * 1024 * 1024;

// An opened package and the bytes inflated from it so far.
class Package
{
public:
    explicit Package(const XlsxWorkbookReader::Limits& limits) : m_limits(limits) {}
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    ~Package()
    {
        if (m_zip)
            zip_discard(m_zip);
    }

    bool openFile(const QString& path)
    {
        // Only a regular file, opened without blocking or following a link.
        std::FILE* stream = Base::RegularFile(QFile::encodeName(path).toStdString()).releaseStream();
        if (!stream)
            return false;
        zip_source_t* source = zip_source_filep_create(stream, 0, -1, nullptr);
        if (!source) {
            std::fclose(stream);
            return false;
        }
        m_zip = zip_open_from_source(source, ZIP_RDONLY, nullptr);
        if (!m_zip)
            zip_source_free(source);
        return m_zip != nullptr;
    }

    // `data` must outlive the package.
    bool openData(const QByteArray& data)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, &error);
        if (source) {
            m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!m_zip)
                zip_source_free(source);
        }
        zip_error_fini(&error);
        return m_zip != nullptr;
    }

    // The entry of a part; part names compare without case. -1 when absent.
    zip_int64_t find(const QString& name) const
    {
        if (name.isEmpty())
            return -1;
        return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    }

    zip_t* zip() const { return m_zip; }

    // Counts inflated bytes against the budget of the whole package.
    bool spend(qint64 bytes)
    {
        m_inflated += bytes;
        return m_inflated <= m_limits.inflatedSize;
    }

    const XlsxWorkbookReader::Limits& limits() const { return m_limits; }

private:
    const XlsxWorkbookReader::Limits m_limits;
    zip_t* m_zip = nullptr;
    qint64 m_inflated = 0;
};

// One XML part of the package, inflated and parsed chunk by chunk.
class XmlPart
{
public:
    XmlPart(Package& package, const QString& name) : m_package(package)
    {
        const zip_int64_t index = package.find(name);
        if (index >= 0)
            m_file = zip_fopen_index(package.zip(), static_cast<zip_uint64_t>(index), 0);
    }
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;
    ~XmlPart()
    {
        if (m_file)
            zip_fclose(m_file);
    }

    // Reads the next token; false at the end of the part, at an XML error and
    // once a size limit is reached.
    bool next()
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::EndDocument)
                return false;
            if (token != QXmlStreamReader::Invalid)
                return true;
            if (m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || !feed())
                return false;
        }
    }

    QXmlStreamReader& xml() { return m_xml; }
    bool isStart(QStringView name) const { return m_xml.isStartElement() && m_xml.name() == name; }

private:
    bool feed()
    {
        const qint64 partSize = m_package.limits().partSize;
        if (!m_file || m_read >= partSize)
            return false;
        char buffer[kChunkSize];
        const zip_int64_t n = zip_fread(m_file, buffer, static_cast<zip_uint64_t>(
                                            std::min(kChunkSize, partSize - m_read)));
        if (n <= 0 || !m_package.spend(n))
            return false;
        m_read += n;
        m_xml.addData(QByteArray(buffer, static_cast<qsizetype>(n)));
        return true;
    }

    Package& m_package;
    zip_file_t* m_file = nullptr;
    qint64 m_read = 0;
    QXmlStreamReader m_xml;
};

struct Relationship
{
    QString id;
    QString type;
    QString target; // part name, resolved against the source part's folder
};

// A relationship target as a part name: relative to `folder` ("xl/") or,
// with a leading slash, to the package root.
QString resolvePart(const QString& folder, QString target)
{
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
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

QString folderOf(const QString& part)
{
    return part.left(part.lastIndexOf(QLatin1Char('/')) + 1);
}

// The internal relationships of the part whose relationships part is named.
std::vector<Relationship> readRelationships(Package& package, const QString& relsPart, const QString& folder)
{
    std::vector<Relationship> relationships;
    XmlPart part(package, relsPart);
    while (part.next()) {
        if (!part.isStart(u"Relationship"))
            continue;
        const QXmlStreamAttributes attributes = part.xml().attributes();
        if (attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        relationships.push_back({attributes.value(QLatin1String("Id")).toString(),
                                 attributes.value(QLatin1String("Type")).toString(),
                                 resolvePart(folder, attributes.value(QLatin1String("Target")).toString())});
    }
    return relationships;
}

// The target of the first relationship whose type ends with the suffix
// ("/worksheet" matches transitional and strict types alike).
const Relationship* findByType(const std::vector<Relationship>& relationships, QLatin1String suffix)
{
    for (const Relationship& relationship : relationships) {
        if (relationship.type.endsWith(suffix))
            return &relationship;
    }
    return nullptr;
}

// Reads the rest of a string item (si or is) whose start tag was just read:
// the text of its t children and of the t children of its runs (r), joined;
// phonetic runs are left out. At most `limit` characters are appended.
void readStringItem(XmlPart& part, QString& text, qsizetype limit)
{
    int depth = 0;
    bool inRun = false;
    int textDepth = 0; // depth of the t element being read, 0 outside one
    while (part.next()) {
        const QXmlStreamReader& xml = part.xml();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 1 && xml.name() == u"r")
                inRun = true;
            else if ((depth == 1 || (depth == 2 && inRun)) && xml.name() == u"t")
                textDepth = depth;
        } else if (xml.isEndElement()) {
            if (depth == 0)
                return;
            if (depth == textDepth)
                textDepth = 0;
            if (depth == 1)
                inRun = false;
            --depth;
        } else if (xml.isCharacters() && textDepth != 0 && depth == textDepth && text.size() < limit) {
            text.append(xml.text().left(limit - text.size()));
        }
    }
}

class SharedStrings
{
public:
    void read(Package& package, const QString& name)
    {
        XmlPart part(package, name);
        while (part.next()) {
            if (!part.isStart(u"si"))
                continue;
            const qsizetype start = m_pool.size();
            readStringItem(part, m_pool, package.limits().sharedStringsLength);
            if (m_items.size() < kMaxSharedStrings)
                m_items.push_back({start, m_pool.size() - start});
        }
    }

    QString at(qint64 index) const
    {
        if (index < 0 || static_cast<quint64>(index) >= m_items.size())
            return QString();
        const Item& item = m_items[static_cast<size_t>(index)];
        return m_pool.mid(item.start, item.length);
    }

private:
    struct Item
    {
        qsizetype start;
        qsizetype length;
    };
    QString m_pool;
    std::vector<Item> m_items;
};

// "B12" -> row 12, column 2.
bool parseCellReference(QStringView reference, quint32& row, quint32& column)
{
    qsizetype i = 0;
    quint32 c = 0;
    for (; i < reference.size(); ++i) {
        const char16_t ch = reference[i].unicode();
        if (ch >= u'a' && ch <= u'z')
            c = c * 26 + (ch - u'a' + 1);
        else if (ch >= u'A' && ch <= u'Z')
            c = c * 26 + (ch - u'A' + 1);
        else
            break;
        if (c > (1u << 20))
            return false;
    }
    if (i == 0 || i == reference.size())
        return false;
    quint32 r = 0;
    for (; i < reference.size(); ++i) {
        const char16_t ch = reference[i].unicode();
        if (ch < u'0' || ch > u'9')
            return false;
        r = r * 10 + (ch - u'0');
        if (r > (1u << 24))
            return false;
    }
    if (r == 0)
        return false;
    row = r;
    column = c;
    return true;
}

struct Cell
{
    quint32 row;
    quint32 column;
    qsizetype start; // the value in the sheet's text
    qsizetype length;
};

// The text of one worksheet, its cells in row and column order.
class WorksheetReader
{
public:
    WorksheetReader(Package& package, const SharedStrings& sharedStrings, qsizetype limit)
        : m_package(package), m_sharedStrings(sharedStrings), m_limit(limit)
    {
    }

    // Reads the worksheet part and appends its cell values to the text (and
    // to the list, when given).
    void read(const QString& name, QString& text, QStringList* cells)
    {
        XmlPart part(m_package, name);
        while (m_text.size() < m_limit && part.next()) {
            if (part.isStart(u"row")) {
                bool ok = false;
                const quint32 row = part.xml().attributes().value(QLatin1String("r")).toUInt(&ok);
                m_row = ok && row > 0 ? row : m_row + 1;
                m_column = 0;
            } else if (part.isStart(u"c")) {
                readCell(part);
            }
        }
        if (!m_ordered)
            sortCells();
        if (!cells && m_ordered) {
            text += m_text;
            return;
        }
        for (const Cell& cell : m_cells) {
            const QStringView value = QStringView(m_text).mid(cell.start, cell.length);
            text += value;
            if (cells)
                cells->append(value.toString());
        }
    }

private:
    void readCell(XmlPart& part)
    {
        const QXmlStreamAttributes attributes = part.xml().attributes();
        const QString type = attributes.value(QLatin1String("t")).toString();
        if (!parseCellReference(attributes.value(QLatin1String("r")), m_row, m_column)) {
            if (m_row == 0)
                m_row = 1;
            ++m_column;
        }
        QString value;
        QString inlineText;
        bool hasInline = false;
        int depth = 0;
        bool inValue = false;
        bool complete = false;
        while (part.next()) {
            const QXmlStreamReader& xml = part.xml();
            if (xml.isStartElement()) {
                ++depth;
                if (depth == 1 && xml.name() == u"v") {
                    inValue = true;
                } else if (depth == 1 && xml.name() == u"is") {
                    hasInline = true;
                    readStringItem(part, inlineText, m_limit);
                    --depth;
                }
            } else if (xml.isEndElement()) {
                if (depth == 0) {
                    complete = true;
                    break;
                }
                inValue = false;
                --depth;
            } else if (inValue && xml.isCharacters() && value.size() < m_limit) {
                value.append(xml.text());
            }
        }
        // A cell cut short by broken XML or a size limit is left out.
        if (complete)
            addCell(cellText(type, value, hasInline ? &inlineText : nullptr));
    }

    QString cellText(const QString& type, const QString& value, const QString* inlineText) const
    {
        if (type == QLatin1String("s")) {
            bool ok = false;
            const qint64 index = value.trimmed().toLongLong(&ok);
            return ok ? m_sharedStrings.at(index) : QString();
        }
        if (inlineText && (type == QLatin1String("inlineStr") || value.isEmpty()))
            return *inlineText;
        if (type == QLatin1String("b"))
            return value.isEmpty() ? QString() : QVariant(value.trimmed().toInt() != 0).toString();
        if (type.isEmpty() || type == QLatin1String("n")) {
            bool ok = false;
            const double number = value.toDouble(&ok);
            if (ok)
                return QVariant(number).toString();
        }
        // Formula strings (str), error values (e), ISO dates (d), and numbers
        // that do not parse keep their stored text.
        return value;
    }

    void addCell(const QString& text)
    {
        if (text.isEmpty())
            return;
        if (!m_cells.empty()) {
            const Cell& last = m_cells.back();
            if (m_row < last.row || (m_row == last.row && m_column <= last.column))
                m_ordered = false;
        }
        m_cells.push_back({m_row, m_column, m_text.size(), text.size()});
        m_text += text;
    }

    // Cells stored out of order: sorted by row and column; of two cells at
    // one place the later one counts.
    void sortCells()
    {
        std::stable_sort(m_cells.begin(), m_cells.end(), [](const Cell& a, const Cell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        std::vector<Cell> kept;
        kept.reserve(m_cells.size());
        for (size_t i = 0; i < m_cells.size(); ++i) {
            const Cell& cell = m_cells[i];
            if (i + 1 < m_cells.size() && m_cells[i + 1].row == cell.row && m_cells[i + 1].column == cell.column)
                continue;
            kept.push_back(cell);
        }
        m_cells.swap(kept);
    }

    Package& m_package;
    const SharedStrings& m_sharedStrings;
    const qsizetype m_limit;
    quint32 m_row = 0;
    quint32 m_column = 0;
    bool m_ordered = true;
    QString m_text;
    std::vector<Cell> m_cells;
};

QString readPackage(Package& package, QStringList* cells)
{
    QString workbook = QStringLiteral("xl/workbook.xml");
    const std::vector<Relationship> root = readRelationships(package, QStringLiteral("_rels/.rels"), QString());
    if (const Relationship* document = findByType(root, QLatin1String("/officeDocument")))
        workbook = document->target;
    const QString folder = folderOf(workbook);
    const std::vector<Relationship> relationships = readRelationships(
        package, folder + QStringLiteral("_rels/") + workbook.mid(folder.size()) + QStringLiteral(".rels"), folder);

    // Sheets in workbook order, by relationship id.
    QStringList sheetIds;
    {
        XmlPart part(package, workbook);
        while (part.next()) {
            if (!part.isStart(u"sheet"))
                continue;
            for (const QXmlStreamAttribute& attribute : part.xml().attributes()) {
                if (attribute.name() == u"id" && attribute.namespaceUri().contains(QLatin1String("relationships"))) {
                    sheetIds.append(attribute.value().toString());
                    break;
                }
            }
        }
    }
    if (sheetIds.isEmpty())
        return QString();

    SharedStrings sharedStrings;
    if (const Relationship* strings = findByType(relationships, QLatin1String("/sharedStrings")))
        sharedStrings.read(package, strings->target);

    QHash<QString, const Relationship*> byId;
    for (const Relationship& relationship : relationships)
        byId.insert(relationship.id, &relationship);

    const qsizetype maxText = package.limits().textLength;
    QString text;
    for (const QString& id : sheetIds) {
        const Relationship* sheet = byId.value(id);
        // Chart sheets, dialog sheets and macro sheets have no cells to read.
        if (!sheet || !sheet->type.endsWith(QLatin1String("/worksheet")))
            continue;
        WorksheetReader reader(package, sharedStrings, maxText - text.size());
        reader.read(sheet->target, text, cells);
        if (text.size() >= maxText) {
            text.truncate(maxText);
            break;
        }
    }
    return text;
}

} // namespace

QString XlsxWorkbookReader::readFile(const QString& path)
{
    return readFile(path, Limits());
}

QString XlsxWorkbookReader::readFile(const QString& path, const Limits& limits)
{
    Package package(limits);
    return package.openFile(path) ? readPackage(package, nullptr) : QString();
}

QString XlsxWorkbookReader::readData(const QByteArray& data)
{
    return readData(data, Limits());
}

QString XlsxWorkbookReader::readData(const QByteArray& data, const Limits& limits)
{
    Package package(limits);
    return package.openData(data) ? readPackage(package, nullptr) : QString();
}

QStringList XlsxWorkbookReader::cellValues(const QString& path)
{
    QStringList cells;
    Package package{Limits()};
    if (package.openFile(path))
        readPackage(package, &cells);
    return cells;
}

#include "ingest/xlsx/XlsxWorkbookReader.h"

#include "Base/RegularFile.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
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
class PartReader
{
public:
    PartReader(Package& package, const QString& name) : m_package(package)
    {
        const zip_int64_t index = package.find(name);
        if (index >= 0)
            m_file = zip_fopen_index(package.zip(), static_cast<zip_uint64_t>(index), 0);
    }
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;
    ~PartReader()
    {
        if (m_file)
            zip_fclose(m_file);
    }

    // Up to `size` bytes; 0 at the end of the part and once a limit is reached.
    qint64 read(char* buffer, qint64 size)
    {
        const qint64 partSize = m_package.limits().partSize;
        if (!m_file || m_read >= partSize)
            return 0;
        const zip_int64_t n =
            zip_fread(m_file, buffer, static_cast<zip_uint64_t>(std::min(size, partSize - m_read)));
        if (n <= 0 || !m_package.spend(n))
            return 0;
        m_read += n;
        return n;
    }

private:
    Package& m_package;
    zip_file_t* m_file = nullptr;
    qint64 m_read = 0;
};

// One small XML part of the package (relationships, the workbook), parsed
// chunk by chunk.
class XmlPart
{
public:
    XmlPart(Package& package, const QString& name) : m_part(package, name) {}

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
        char buffer[kChunkSize];
        const qint64 n = m_part.read(buffer, kChunkSize);
        if (n <= 0)
            return false;
        m_xml.addData(QByteArray(buffer, static_cast<qsizetype>(n)));
        return true;
    }

    PartReader m_part;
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

// Shortest round-trip form of a number, as QVariant::toString gives it: the
// shortest digits that read back as the same double, in decimal form unless
// the exponent form (two-digit exponent at least) is shorter.
qsizetype formatNumber(double value, char* out)
{
    char buffer[64];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // buffer: [-]d[.ddd]e(+|-)xx
    const char* p = buffer;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[32];
    int count = 0;
    for (; p < result.ptr && *p != 'e'; ++p) {
        if (*p != '.')
            digits[count++] = *p;
    }
    int exponent = 0;
    if (p < result.ptr)
        std::from_chars(p + 1 + (p[1] == '+'), result.ptr, exponent);
    while (count > 1 && digits[count - 1] == '0')
        --count;
    qsizetype n = 0;
    if (count == 1 && digits[0] == '0') {
        out[n++] = '0';
        return n;
    }
    if (negative)
        out[n++] = '-';
    const int point = exponent + 1; // digits before the decimal point
    const int decimalLength = point <= 0 ? 2 - point + count : point < count ? count + 1 : point;
    const int exponentLength = count + (count > 1 ? 1 : 0) + 2 + (exponent >= 100 || exponent <= -100 ? 3 : 2);
    if (decimalLength <= exponentLength) {
        if (point <= 0) {
            out[n++] = '0';
            out[n++] = '.';
            for (int i = 0; i < -point; ++i)
                out[n++] = '0';
            for (int i = 0; i < count; ++i)
                out[n++] = digits[i];
        } else {
            for (int i = 0; i < count || i < point; ++i) {
                if (i == point)
                    out[n++] = '.';
                out[n++] = i < count ? digits[i] : '0';
            }
        }
        return n;
    }
    out[n++] = digits[0];
    if (count > 1) {
        out[n++] = '.';
        for (int i = 1; i < count; ++i)
            out[n++] = digits[i];
    }
    out[n++] = 'e';
    out[n++] = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100)
        out[n++] = static_cast<char>('0' + magnitude / 100);
    out[n++] = static_cast<char>('0' + magnitude / 10 % 10);
    out[n++] = static_cast<char>('0' + magnitude % 10);
    return n;
}

// A pull scanner for the XML of one part, straight over its inflated bytes
// (UTF-8), for the large parts: worksheets and the shared-string table. It
// gives start tags (local name and attributes), end tags and character data
// (entities resolved, line ends normalised, as UTF-16), checks that tags
// nest, and ends at the first fault: bytes that are not UTF-8 or not XML
// characters, undeclared entities, a tag that does not match, deeper nesting
// than kMaxDepth, a tag longer than kMaxTag. Comments, processing
// instructions and the document type declaration are skipped (its entities
// are not declared here); CDATA sections are character data.
class XmlScanner
{
public:
    enum Token { StartElement, EndElement, Characters, End };

    XmlScanner(Package& package, const QString& name) : m_part(package, name), m_shared(package.buffer())
    {
        m_buffer.swap(m_shared);
        m_buffer.clear();
    }
    XmlScanner(const XmlScanner&) = delete;
    XmlScanner& operator=(const XmlScanner&) = delete;
    ~XmlScanner() { m_buffer.swap(m_shared); }

    Token next()
    {
        if (m_failed)
            return End;
        if (!m_started) {
            m_started = true;
            if (available(3) && std::memcmp(m_buffer.data(), "\xef\xbb\xbf", 3) == 0)
                m_pos = 3; // byte order mark
            m_documentStart = m_pos;
        } else {
            m_pastStart = true;
        }
        if (m_closeEmpty) {
            // The end of <name/>.
            m_closeEmpty = false;
            pop();
            return EndElement;
        }
        for (;;) {
            if (!m_inCdata && !available(1))
                return m_stackStarts.empty() ? End : fail();
            if (m_inCdata || m_buffer[m_pos] != '<') {
                const int result = m_inCdata ? readCdata() : readText();
                if (result > 0)
                    return Characters;
                if (result < 0)
                    return fail();
                continue;
            }
            available(9);
            const char* p = m_buffer.data() + m_pos;
            const size_t have = m_buffer.size() - m_pos;
            const auto startsWith = [&](const char* prefix, size_t length) {
                return have >= length && std::memcmp(p, prefix, length) == 0;
            };
            if (startsWith("</", 2)) {
                if (!readEndTag())
                    return fail();
                return EndElement;
            }
            if (startsWith("<!--", 4)) {
                if (!skipPast(4, "-->"))
                    return fail();
            } else if (startsWith("<![CDATA[", 9)) {
                if (m_stackStarts.empty())
                    return fail();
                m_pos += 9;
                m_inCdata = true;
            } else if (startsWith("<!", 2)) {
                if (!skipDeclaration())
                    return fail();
            } else if (startsWith("<?", 2)) {
                const bool first = m_pos == m_documentStart && !m_pastStart;
                if (!readProcessingInstruction(first))
                    return fail();
            } else {
                if (!readStartTag())
                    return fail();
                return StartElement;
            }
        }
    }

    // The start tag just read.
    bool isNamed(std::string_view localName) const { return m_localName == localName; }
    // The value of the attribute with this qualified name; empty when absent.
    std::string_view attribute(std::string_view qualifiedName)
    {
        for (const Attribute& attribute : m_attributes) {
            if (std::string_view(m_buffer).substr(attribute.name, attribute.nameLength) != qualifiedName)
                continue;
            const std::string_view raw = std::string_view(m_buffer).substr(attribute.value, attribute.valueLength);
            if (raw.find_first_of("&\t\n\r") == std::string_view::npos)
                return raw;
            if (!decodeAttribute(raw))
                return std::string_view();
            return m_attributeValue;
        }
        return std::string_view();
    }

    // The characters just read (a run of character data may come in pieces).
    std::u16string_view text() const { return m_text; }

private:
    static constexpr size_t kChunk = 256 * 1024;
    static constexpr size_t kMaxTag = 16 * 1024 * 1024;
    static constexpr size_t kMaxDepth = 4096;
    static constexpr size_t kTextPiece = 1024 * 1024;

    struct Attribute
    {
        size_t name;
        size_t nameLength;
        size_t value;
        size_t valueLength;
    };

    Token fail()
    {
        m_failed = true;
        return End;
    }

    // Appends the next inflated chunk; false at the end of the part or of
    // its budget. Bytes before m_pos are dropped first.
    bool feed()
    {
        if (m_pos > 0) {
            m_buffer.erase(0, m_pos);
            m_pos = 0;
        }
        // Chunks grow from small ones: small parts cost little.
        const size_t old = m_buffer.size();
        m_buffer.resize(old + m_chunk);
        const qint64 n = m_part.read(&m_buffer[old], static_cast<qint64>(m_chunk));
        m_buffer.resize(old + static_cast<size_t>(n));
        m_chunk = std::min(m_chunk * 2, kChunk);
        return n > 0;
    }

    // True when `count` bytes from m_pos are in the buffer.
    bool available(size_t count)
    {
        while (m_buffer.size() - m_pos < count) {
            if (!feed())
                return false;
        }
        return true;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameEnd(char c) { return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\''; }
    // A name: no white space and none of the characters that end one.
    static bool isName(std::string_view name)
    {
        return !name.empty() && name.find_first_of(" \t\r\n&#'\"<>[]=%/;?!^|,()+*") == std::string_view::npos;
    }

    // The '>' that ends the tag at m_pos (outside quoted values), relative
    // to m_pos; 0 when the part ends first or the tag is too long.
    size_t tagEnd()
    {
        size_t i = 1;
        char quote = 0;
        for (;;) {
            const char* p = m_buffer.data() + m_pos;
            const size_t have = m_buffer.size() - m_pos;
            for (; i < have; ++i) {
                const char c = p[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                    else if (c == '<')
                        return 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    return i;
                } else if (c == '<') {
                    return 0;
                }
            }
            if (i > kMaxTag || !feed())
                return 0;
        }
    }

    // Whether the bytes of a tag are XML characters in UTF-8.
    bool isXmlText(size_t begin, size_t end) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data()) + begin;
        const auto* stop = reinterpret_cast<const unsigned char*>(m_buffer.data()) + end;
        while (p < stop) {
            if (*p >= 0x20 && *p < 0x80) {
                ++p;
                continue;
            }
            char32_t c;
            const size_t length = decodeUtf8(p, stop, c);
            if (length == 0 || !isXmlChar(c))
                return false;
            p += length;
        }
        return true;
    }

    bool readStartTag()
    {
        const size_t length = tagEnd();
        if (length == 0 || !isXmlText(m_pos, m_pos + length))
            return false;
        const size_t begin = m_pos;
        const size_t end = begin + length; // the '>'
        size_t i = begin + 1;
        while (i < end && !isNameEnd(m_buffer[i]))
            ++i;
        const std::string_view name = std::string_view(m_buffer).substr(begin + 1, i - begin - 1);
        if (!isName(name))
            return false;
        m_attributes.clear();
        bool empty = false;
        for (;;) {
            const size_t spaceStart = i;
            while (i < end && isSpace(m_buffer[i]))
                ++i;
            if (i == end)
                break;
            if (m_buffer[i] == '/') {
                if (i + 1 != end)
                    return false;
                empty = true;
                break;
            }
            if (i == spaceStart)
                return false; // attributes are separated by white space
            Attribute attribute;
            attribute.name = i;
            while (i < end && !isNameEnd(m_buffer[i]))
                ++i;
            attribute.nameLength = i - attribute.name;
            while (i < end && isSpace(m_buffer[i]))
                ++i;
            if (!isName(std::string_view(m_buffer).substr(attribute.name, attribute.nameLength)) || i == end ||
                m_buffer[i] != '=')
                return false;
            ++i;
            while (i < end && isSpace(m_buffer[i]))
                ++i;
            if (i == end || (m_buffer[i] != '"' && m_buffer[i] != '\''))
                return false;
            const char quote = m_buffer[i++];
            attribute.value = i;
            while (i < end && m_buffer[i] != quote)
                ++i;
            if (i == end)
                return false;
            attribute.valueLength = i - attribute.value;
            ++i;
            m_attributes.push_back(attribute);
        }
        if (m_stackStarts.empty() && m_rootDone)
            return false; // a second root element
        if (m_stackStarts.size() >= kMaxDepth)
            return false;
        m_stackStarts.push_back(m_stack.size());
        m_stack.append(name);
        const size_t colon = name.find(':');
        m_localName = colon == std::string_view::npos ? name : name.substr(colon + 1);
        m_pos = end + 1;
        m_closeEmpty = empty;
        return true;
    }

    bool readEndTag()
    {
        const size_t length = tagEnd();
        if (length == 0 || m_stackStarts.empty() || !isXmlText(m_pos, m_pos + length))
            return false;
        size_t nameEnd = m_pos + length;
        while (nameEnd > m_pos + 2 && isSpace(m_buffer[nameEnd - 1]))
            --nameEnd;
        const std::string_view name = std::string_view(m_buffer).substr(m_pos + 2, nameEnd - m_pos - 2);
        if (name != std::string_view(m_stack).substr(m_stackStarts.back()))
            return false;
        pop();
        m_pos += length + 1;
        return true;
    }

    void pop()
    {
        m_stack.resize(m_stackStarts.back());
        m_stackStarts.pop_back();
        if (m_stackStarts.empty())
            m_rootDone = true;
    }

    // Skips from m_pos past the first `terminator` after `skip` bytes.
    bool skipPast(size_t skip, const char* terminator)
    {
        const size_t length = std::strlen(terminator);
        size_t from = m_pos + skip;
        for (;;) {
            const std::string_view rest = std::string_view(m_buffer).substr(std::min(from, m_buffer.size()));
            const size_t at = rest.find(std::string_view(terminator, length));
            if (at != std::string_view::npos) {
                m_pos = m_buffer.size() - rest.size() + at + length;
                return true;
            }
            // Keep what could be the start of the terminator.
            const size_t keep = std::min(rest.size(), length - 1);
            m_pos = m_buffer.size() - keep;
            from = m_buffer.size();
            const size_t before = m_pos;
            if (!feed())
                return false;
            from -= before - m_pos;
        }
    }

    // Skips a processing instruction. The XML declaration may only come
    // first, and only for XML 1.0 in UTF-8.
    bool readProcessingInstruction(bool first)
    {
        available(6);
        const std::string_view head = std::string_view(m_buffer).substr(m_pos + 2, 4);
        const bool declaration = head.size() == 4 && (head[0] | 0x20) == 'x' && (head[1] | 0x20) == 'm' &&
                                 (head[2] | 0x20) == 'l' && (isSpace(head[3]) || head[3] == '?');
        if (!declaration)
            return skipPast(2, "?>");
        if (!first)
            return false;
        size_t end;
        while ((end = m_buffer.find("?>", m_pos)) == std::string::npos) {
            if (m_buffer.size() - m_pos > kMaxTag || !feed())
                return false;
        }
        // xml version="1.0" [encoding="..."] [standalone="yes|no"], in this order.
        const std::string_view text = std::string_view(m_buffer).substr(m_pos + 2, end - m_pos - 2);
        if (text.substr(0, 3) != "xml")
            return false;
        static const char* const names[] = {"version", "encoding", "standalone"};
        size_t i = 3;
        int next = 0;
        for (;;) {
            const size_t spaceStart = i;
            while (i < text.size() && isSpace(text[i]))
                ++i;
            if (i == text.size())
                break;
            if (i == spaceStart)
                return false;
            const size_t nameStart = i;
            while (i < text.size() && !isNameEnd(text[i]))
                ++i;
            const std::string_view name = text.substr(nameStart, i - nameStart);
            while (next < 3 && name != names[next])
                ++next;
            while (i < text.size() && isSpace(text[i]))
                ++i;
            if (next == 3 || i == text.size() || text[i] != '=')
                return false;
            ++i;
            while (i < text.size() && isSpace(text[i]))
                ++i;
            if (i == text.size() || (text[i] != '"' && text[i] != '\''))
                return false;
            const size_t close = text.find(text[i], i + 1);
            if (close == std::string_view::npos)
                return false;
            std::string value(text.substr(i + 1, close - i - 1));
            for (char& c : value)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            i = close + 1;
            if ((next == 0 && value != "1.0") || (next == 1 && value != "utf-8" && value != "utf8") ||
                (next == 2 && value != "yes" && value != "no"))
                return false;
            if (next == 0 && nameStart != 4)
                return false;
            ++next;
        }
        if (next == 0)
            return false; // no version
        m_pos = end + 2;
        return true;
    }

    // Skips a declaration such as <!DOCTYPE ...[...]>.
    bool skipDeclaration()
    {
        size_t i = m_pos + 2;
        char quote = 0;
        int brackets = 0;
        for (;;) {
            for (; i < m_buffer.size(); ++i) {
                const char c = m_buffer[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '>' && brackets <= 0) {
                    m_pos = i + 1;
                    return true;
                }
            }
            m_pos = i;
            const size_t before = m_pos;
            if (!feed())
                return false;
            i -= before - m_pos;
        }
    }

    // Character data up to the next '<'. 1 with text, 0 with nothing to
    // give (white space outside the root), -1 on a fault.
    int readText()
    {
        size_t end;
        for (;;) {
            const void* lt = std::memchr(m_buffer.data() + m_pos, '<', m_buffer.size() - m_pos);
            if (lt) {
                end = static_cast<size_t>(static_cast<const char*>(lt) - m_buffer.data());
                break;
            }
            if (m_buffer.size() - m_pos >= kTextPiece) {
                end = safeCut(m_pos, m_buffer.size());
                if (end > m_pos)
                    break;
            }
            if (!feed()) {
                end = m_buffer.size(); // the part ends in character data
                break;
            }
        }
        if (!decode(m_pos, end, false))
            return -1;
        m_pos = end;
        if (m_stackStarts.empty()) {
            for (const char16_t c : m_text) {
                if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                    return -1;
            }
            return 0;
        }
        return m_text.empty() ? 0 : 1;
    }

    // The contents of a CDATA section, in pieces. 1 with text, 0 at its end,
    // -1 on a fault.
    int readCdata()
    {
        for (;;) {
            const std::string_view rest = std::string_view(m_buffer).substr(m_pos);
            const size_t at = rest.find("]]>");
            if (at != std::string_view::npos) {
                if (!decode(m_pos, m_pos + at, true))
                    return -1;
                m_pos += at + 3;
                m_inCdata = false;
                return m_text.empty() ? 0 : 1;
            }
            if (rest.size() >= kTextPiece) {
                const size_t end = safeCut(m_pos, m_buffer.size() - 2);
                if (end > m_pos) {
                    if (!decode(m_pos, end, true))
                        return -1;
                    m_pos = end;
                    return 1;
                }
            }
            if (!feed())
                return -1;
        }
    }

    // An end at or before `end` that splits no character, entity reference
    // or CR LF pair.
    size_t safeCut(size_t begin, size_t end) const
    {
        const auto byte = [this](size_t i) { return static_cast<unsigned char>(m_buffer[i]); };
        for (size_t i = end; i > begin && end - i < 16; --i) {
            if (byte(i - 1) == ';')
                break;
            if (byte(i - 1) == '&') {
                end = i - 1;
                break;
            }
        }
        size_t lead = end;
        while (lead > begin && end - lead < 4 && (byte(lead - 1) & 0xc0) == 0x80)
            --lead;
        if (lead > begin && byte(lead - 1) >= 0xc0) {
            const unsigned char b = byte(lead - 1);
            const size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
            if (end - (lead - 1) < length)
                end = lead - 1;
        }
        if (end > begin && byte(end - 1) == '\r')
            --end;
        return end;
    }

    static bool isXmlChar(char32_t c)
    {
        return c >= 0x20 ? (c < 0xd800 || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff))
                         : (c == 0x9 || c == 0xa || c == 0xd);
    }

    static void appendUtf16(std::u16string& out, char32_t c)
    {
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
        }
    }

    // The character of a reference (&amp; &#38; &#x26;) between '&' and ';'.
    static bool entityValue(std::string_view name, char32_t& c)
    {
        if (name == "lt")
            c = '<';
        else if (name == "gt")
            c = '>';
        else if (name == "amp")
            c = '&';
        else if (name == "apos")
            c = '\'';
        else if (name == "quot")
            c = '"';
        else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            uint32_t value = 0;
            const std::from_chars_result result =
                std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
            if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
                !isXmlChar(value))
                return false;
            c = value;
        } else {
            return false;
        }
        return true;
    }

    // One UTF-8 sequence at p (before end) as a code point; 0 bytes when it
    // is not valid UTF-8.
    static size_t decodeUtf8(const unsigned char* p, const unsigned char* end, char32_t& c)
    {
        const unsigned char b = p[0];
        size_t length;
        char32_t min;
        if (b < 0x80) {
            c = b;
            return 1;
        } else if ((b & 0xe0) == 0xc0) {
            c = b & 0x1f;
            length = 2;
            min = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            c = b & 0x0f;
            length = 3;
            min = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            c = b & 0x07;
            length = 4;
            min = 0x10000;
        } else {
            return 0;
        }
        if (static_cast<size_t>(end - p) < length)
            return 0;
        for (size_t k = 1; k < length; ++k) {
            if ((p[k] & 0xc0) != 0x80)
                return 0;
            c = (c << 6) | (p[k] & 0x3f);
        }
        return c < min ? 0 : length;
    }

    // Bytes [begin, end) of character data (or of a CDATA section, without
    // references) into m_text.
    bool decode(size_t begin, size_t end, bool cdata)
    {
        m_text.clear();
        const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data()) + begin;
        const auto* stop = reinterpret_cast<const unsigned char*>(m_buffer.data()) + end;
        while (p < stop) {
            const unsigned char b = *p;
            if (b >= 0x20 && b < 0x80 && b != '&') {
                m_text += static_cast<char16_t>(b);
                ++p;
                continue;
            }
            char32_t c;
            if (b == '&' && !cdata) {
                const auto* semicolon = static_cast<const unsigned char*>(std::memchr(p, ';', std::min<size_t>(stop - p, 16)));
                if (!semicolon ||
                    !entityValue(std::string_view(reinterpret_cast<const char*>(p + 1), semicolon - p - 1), c))
                    return false;
                appendUtf16(m_text, c);
                p = semicolon + 1;
                continue;
            }
            if (b == '\r') {
                // CR LF and a lone CR read as LF.
                m_text += u'\n';
                p += (p + 1 < stop && p[1] == '\n') ? 2 : 1;
                continue;
            }
            const size_t length = decodeUtf8(p, stop, c);
            if (length == 0 || !isXmlChar(c))
                return false;
            appendUtf16(m_text, c);
            p += length;
        }
        return true;
    }

    // An attribute value with references resolved and white space
    // characters read as spaces, as UTF-8.
    bool decodeAttribute(std::string_view raw)
    {
        m_attributeValue.clear();
        for (size_t i = 0; i < raw.size();) {
            const char c = raw[i];
            if (c == '&') {
                const size_t semicolon = raw.find(';', i);
                char32_t value;
                if (semicolon == std::string_view::npos || !entityValue(raw.substr(i + 1, semicolon - i - 1), value))
                    return false;
                m_attributeValue += QString::fromUcs4(&value, 1).toStdString();
                i = semicolon + 1;
            } else if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
                m_attributeValue += ' ';
                i += 2;
            } else {
                m_attributeValue += isSpace(c) ? ' ' : c;
                ++i;
            }
        }
        return true;
    }

    PartReader m_part;
    size_t m_chunk = kChunkSize;
    std::string& m_shared;
    std::string m_buffer;
    size_t m_pos = 0;
    bool m_started = false;
    bool m_pastStart = false;
    size_t m_documentStart = 0;
    bool m_failed = false;
    bool m_closeEmpty = false;
    bool m_inCdata = false;
    bool m_rootDone = false;
    // Qualified names of the open elements, one after another.
    std::string m_stack;
    std::vector<size_t> m_stackStarts;
    std::string_view m_localName;
    std::vector<Attribute> m_attributes;
    std::string m_attributeValue;
    std::u16string m_text;
};

// Reads the rest of a string item (si or is) whose start tag was just read:
// the text of its t children and of the t children of its runs (r), joined;
// phonetic runs are left out. At most `limit` characters are appended.
void readStringItem(XmlScanner& part, std::u16string& text, size_t limit)
{
    int depth = 0;
    bool inRun = false;
    int textDepth = 0; // depth of the t element being read, 0 outside one
    for (;;) {
        switch (part.next()) {
        case XmlScanner::StartElement:
            ++depth;
            if (depth == 1 && part.isNamed("r"))
                inRun = true;
            else if ((depth == 1 || (depth == 2 && inRun)) && part.isNamed("t"))
                textDepth = depth;
            break;
        case XmlScanner::EndElement:
            if (depth == 0)
                return;
            if (depth == textDepth)
                textDepth = 0;
            if (depth == 1)
                inRun = false;
            --depth;
            break;
        case XmlScanner::Characters:
            if (textDepth != 0 && depth == textDepth && text.size() < limit)
                text.append(part.text().substr(0, limit - text.size()));
            break;
        case XmlScanner::End:
            return;
        }
    }
}

class SharedStrings
{
public:
    void read(Package& package, const QString& name)
    {
        XmlScanner part(package, name);
        const size_t limit = static_cast<size_t>(std::max<qsizetype>(package.limits().sharedStringsLength, 0));
        std::u16string skipped;
        for (XmlScanner::Token token; (token = part.next()) != XmlScanner::End;) {
            if (token != XmlScanner::StartElement || !part.isNamed("si"))
                continue;
            if (m_ends.size() >= kMaxSharedStrings) {
                readStringItem(part, skipped, 0);
                continue;
            }
            readStringItem(part, m_pool, limit);
            m_ends.push_back(static_cast<uint32_t>(m_pool.size()));
        }
    }

    std::u16string_view at(qint64 index) const
    {
        if (index < 0 || static_cast<quint64>(index) >= m_ends.size())
            return std::u16string_view();
        const size_t start = index == 0 ? 0 : m_ends[static_cast<size_t>(index) - 1];
        return std::u16string_view(m_pool).substr(start, m_ends[static_cast<size_t>(index)] - start);
    }

private:
    // The strings one after another, and where each ends.
    std::u16string m_pool;
    std::vector<uint32_t> m_ends;
};

// "B12" -> row 12, column 2.
bool parseCellReference(std::string_view reference, quint32& row, quint32& column)
{
    size_t i = 0;
    quint32 c = 0;
    for (; i < reference.size(); ++i) {
        const char ch = reference[i];
        if (ch >= 'a' && ch <= 'z')
            c = c * 26 + static_cast<quint32>(ch - 'a' + 1);
        else if (ch >= 'A' && ch <= 'Z')
            c = c * 26 + static_cast<quint32>(ch - 'A' + 1);
        else
            break;
        if (c > (1u << 20))
            return false;
    }
    if (i == 0 || i == reference.size())
        return false;
    quint32 r = 0;
    for (; i < reference.size(); ++i) {
        const char ch = reference[i];
        if (ch < '0' || ch > '9')
            return false;
        r = r * 10 + static_cast<quint32>(ch - '0');
        if (r > (1u << 24))
            return false;
    }
    if (r == 0)
        return false;
    row = r;
    column = c;
    return true;
}

QStringView view(std::u16string_view text)
{
    return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}

bool isDigits(std::u16string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Characters of a number as XML gives them: digits, sign, point, exponent.
bool parseNumber(std::u16string_view text, double& value)
{
    char bytes[64];
    if (text.empty() || text.size() > sizeof bytes)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E'))
            return false;
        bytes[i] = static_cast<char>(c);
    }
    if (bytes[0] == '+')
        return false;
    const std::from_chars_result result = std::from_chars(bytes, bytes + text.size(), value);
    return result.ec == std::errc() && result.ptr == bytes + text.size();
}

// An array of plain values that grows with realloc: a large block moves by
// remapping its pages, never by a copy that holds both blocks at once.
template <typename T>
class GrowingArray
{
public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;
    ~GrowingArray() { std::free(m_data); }

    void push_back(const T& value)
    {
        if (m_size == m_capacity) {
            const size_t capacity = std::max<size_t>(1024, m_capacity * 2);
            T* data = static_cast<T*>(std::realloc(m_data, capacity * sizeof(T)));
            if (!data)
                throw std::bad_alloc();
            m_data = data;
            m_capacity = capacity;
        }
        m_data[m_size++] = value;
    }
    void release()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The text of one worksheet, its cells in row and column order. Cell values
// go straight into the workbook's text; each cell leaves its place and where
// its value starts, 8 bytes (12 for places past the packed range). Cells
// stored out of order are put in order at the end of the sheet.
class WorksheetReader
{
public:
    WorksheetReader(Package& package, const SharedStrings& sharedStrings, qsizetype limit)
        : m_package(package), m_sharedStrings(sharedStrings), m_limit(static_cast<size_t>(std::max<qsizetype>(limit, 0)))
    {
    }

    // Reads the worksheet part and appends its cell values to the text (and
    // to the list, when given).
    void read(const QString& name, QString& text, QStringList* cells)
    {
        m_base = text.size();
        XmlScanner part(m_package, name);
        while (static_cast<size_t>(text.size() - m_base) < m_limit) {
            const XmlScanner::Token token = part.next();
            if (token == XmlScanner::End)
                break;
            if (token != XmlScanner::StartElement)
                continue;
            if (part.isNamed("row")) {
                bool ok = false;
                const quint32 row = toUInt(part.attribute("r"), ok);
                m_row = ok && row > 0 ? row : m_row + 1;
                m_column = 0;
            } else if (part.isNamed("c")) {
                readCell(part, text);
            }
        }
        if (m_ordered) {
            if (cells)
                listCells(text, cells);
        } else {
            putInOrder(text, cells);
        }
    }

private:
    struct WideCell
    {
        quint32 row;
        quint32 column;
        quint32 start;
    };
    // Packed: row (21 bits), column (17 bits), start (26 bits).
    static constexpr int kColumnShift = 26;
    static constexpr int kRowShift = 43;

    static quint32 toUInt(std::string_view value, bool& ok)
    {
        if (!value.empty() && value.size() <= 9 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            ok = true;
            quint32 n = 0;
            for (const char c : value)
                n = n * 10 + static_cast<quint32>(c - '0');
            return n;
        }
        return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).toUInt(&ok);
    }

    void readCell(XmlScanner& part, QString& text)
    {
        m_type = part.attribute("t");
        if (!parseCellReference(part.attribute("r"), m_row, m_column)) {
            if (m_row == 0)
                m_row = 1;
            ++m_column;
        }
        m_value.clear();
        m_inline.clear();
        bool hasInline = false;
        int depth = 0;
        bool inValue = false;
        bool complete = false;
        for (bool reading = true; reading;) {
            switch (part.next()) {
            case XmlScanner::StartElement:
                ++depth;
                if (depth == 1 && part.isNamed("v")) {
                    inValue = true;
                } else if (depth == 1 && part.isNamed("is")) {
                    hasInline = true;
                    readStringItem(part, m_inline, m_limit);
                    --depth;
                }
                break;
            case XmlScanner::EndElement:
                if (depth == 0) {
                    complete = true;
                    reading = false;
                    break;
                }
                inValue = false;
                --depth;
                break;
            case XmlScanner::Characters:
                if (inValue && m_value.size() < m_limit)
                    m_value.append(part.text());
                break;
            case XmlScanner::End:
                reading = false;
                break;
            }
        }
        // A cell cut short by broken XML or a size limit is left out.
        if (!complete)
            return;
        const qsizetype start = text.size();
        appendCellText(text, hasInline);
        if (text.size() > start)
            addCell(static_cast<size_t>(start - m_base));
    }

    void appendCellText(QString& text, bool hasInline) const
    {
        const std::u16string_view value = m_value;
        if (m_type == "s") {
            qint64 index = -1;
            if (isDigits(value) && value.size() <= 18) {
                index = 0;
                for (const char16_t c : value)
                    index = index * 10 + (c - u'0');
            } else {
                bool ok = false;
                index = view(value).trimmed().toLongLong(&ok);
                if (!ok)
                    return;
            }
            text.append(view(m_sharedStrings.at(index)));
            return;
        }
        if (hasInline && (m_type == "inlineStr" || value.empty())) {
            text.append(view(m_inline));
            return;
        }
        if (m_type == "b") {
            if (value.empty())
                return;
            bool set;
            if (value == u"0" || value == u"1")
                set = value == u"1";
            else
                set = view(value).trimmed().toString().toInt() != 0;
            text.append(set ? QLatin1String("true") : QLatin1String("false"));
            return;
        }
        if (m_type.empty() || m_type == "n") {
            double number = 0;
            bool ok = parseNumber(value, number);
            if (!ok)
                number = view(value).toString().toDouble(&ok);
            if (ok) {
                char digits[64];
                text.append(QLatin1String(digits, formatNumber(number, digits)));
                return;
            }
        }
        // Formula strings (str), error values (e), ISO dates (d), and numbers
        // that do not parse keep their stored text.
        text.append(view(value));
    }

    void addCell(size_t start)
    {
        if (m_cellCount > 0 && (m_row < m_lastRow || (m_row == m_lastRow && m_column <= m_lastColumn)))
            m_ordered = false;
        m_lastRow = m_row;
        m_lastColumn = m_column;
        ++m_cellCount;
        if (m_wide.empty() && m_row < (1u << 21) && m_column < (1u << 17) && start < (size_t(1) << 26)) {
            m_packed.push_back((quint64(m_row) << kRowShift) | (quint64(m_column) << kColumnShift) | start);
            return;
        }
        if (m_wide.empty()) {
            for (const quint64 cell : m_packed)
                m_wide.push_back({quint32(cell >> kRowShift), quint32(cell >> kColumnShift) & ((1u << 17) - 1),
                                  quint32(cell & ((quint64(1) << 26) - 1))});
            m_packed.release();
        }
        m_wide.push_back({m_row, m_column, static_cast<quint32>(start)});
    }

    // The starts of the cells in the order read, for the cells of an
    // ordered sheet.
    void listCells(const QString& text, QStringList* cells) const
    {
        const auto start = [this](size_t i) {
            return m_wide.empty() ? qsizetype(m_packed[i] & ((quint64(1) << 26) - 1)) : qsizetype(m_wide[i].start);
        };
        for (size_t i = 0; i < m_cellCount; ++i) {
            const qsizetype end = i + 1 < m_cellCount ? start(i + 1) : text.size() - m_base;
            cells->append(text.mid(m_base + start(i), end - start(i)));
        }
    }

    // Cells stored out of order: sorted by row and column; of two cells at
    // one place the later one counts. Where a value ends comes from a bitmap
    // of where values start.
    void putInOrder(QString& text, QStringList* cells)
    {
        const size_t length = static_cast<size_t>(text.size() - m_base);
        std::vector<quint64> starts(length / 64 + 1);
        const auto mark = [&starts](size_t start) { starts[start / 64] |= quint64(1) << (start % 64); };
        const auto endOf = [&starts, length](size_t start) {
            size_t i = start + 1;
            while (i < length) {
                const quint64 word = starts[i / 64] >> (i % 64);
                if (word)
                    return std::min(length, i + static_cast<size_t>(__builtin_ctzll(word)));
                i = (i / 64 + 1) * 64;
            }
            return length;
        };
        QString sorted;
        sorted.reserve(static_cast<qsizetype>(length));
        const auto take = [&](size_t start) {
            const QStringView value = QStringView(text).mid(m_base + static_cast<qsizetype>(start),
                                                           static_cast<qsizetype>(endOf(start) - start));
            sorted.append(value);
            if (cells)
                cells->append(value.toString());
        };
        if (m_wide.empty()) {
            for (const quint64 cell : m_packed)
                mark(cell & ((quint64(1) << 26) - 1));
            std::sort(m_packed.begin(), m_packed.end());
            for (size_t i = 0; i < m_packed.size(); ++i) {
                if (i + 1 < m_packed.size() && (m_packed[i + 1] >> kColumnShift) == (m_packed[i] >> kColumnShift))
                    continue;
                take(m_packed[i] & ((quint64(1) << 26) - 1));
            }
        } else {
            for (const WideCell& cell : m_wide)
                mark(cell.start);
            std::sort(m_wide.begin(), m_wide.end(), [](const WideCell& a, const WideCell& b) {
                return a.row != b.row ? a.row < b.row : a.column != b.column ? a.column < b.column : a.start < b.start;
            });
            for (size_t i = 0; i < m_wide.size(); ++i) {
                if (i + 1 < m_wide.size() && m_wide[i + 1].row == m_wide[i].row &&
                    m_wide[i + 1].column == m_wide[i].column)
                    continue;
                take(m_wide[i].start);
            }
        }
        text.truncate(m_base);
        text.append(sorted);
    }

    Package& m_package;
    const SharedStrings& m_sharedStrings;
    const size_t m_limit;
    qsizetype m_base = 0;
    quint32 m_row = 0;
    quint32 m_column = 0;
    bool m_ordered = true;
    quint32 m_lastRow = 0;
    quint32 m_lastColumn = 0;
    size_t m_cellCount = 0;
    GrowingArray<quint64> m_packed;
    GrowingArray<WideCell> m_wide;
    // The cell being read.
    std::string m_type;
    std::u16string m_value;
    std::u16string m_inline;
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

/*
 * Reads XML from one package part as a pull parser. feed() adds inflated bytes to m_buffer, and
 * next() looks at the byte at m_pos to choose between character data, a CDATA section, an end tag,
 * a comment, a declaration, a processing instruction or a start tag. Open element names are kept
 * one after another in m_stack, with their start offsets in m_stackStarts. m_localName and the
 * attribute offsets point into m_buffer, so they hold only until the next call to next(), which
 * may feed and so drop bytes. After the first fault m_failed is set, and every later call returns
 * End.
 */
#include "ingest/xlsx/XlsxXmlScanner.h"

#include "Base/Utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isNameEnd(char c) { return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\''; }
// A name: no white space and none of the characters that end one.
inline bool isName(std::string_view name)
{
    // Digits or a '.' may open a name here; only the listed characters and white space are
    // rejected.
    return !name.empty() && name.find_first_of(" \t\r\n&#'\"<>[]=%/;?!^|,()+*") == std::string_view::npos;
}

inline bool isXmlChar(char32_t c)
{
    // Surrogates and U+FFFE and U+FFFF are refused; below 0x20 only tab, LF and CR pass.
    return c >= 0x20 ? (c < 0xd800 || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff))
                     : (c == 0x9 || c == 0xa || c == 0xd);
}

inline void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // A code point past the BMP becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        out += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    }
}

// The character of a reference (&amp; &#38; &#x26;) between '&' and ';'.
inline bool entityValue(std::string_view name, char32_t& c)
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
        // Only a lowercase 'x' marks hex. "#x26" gives digits "26" in base 16, which is 38, '&'.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        uint32_t value = 0;
        const std::from_chars_result result =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        // "#x" with no digits, trailing junk such as "#38a", values too large for uint32_t and
        // non-characters such as "#0" are all refused.
        if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
            !isXmlChar(value))
            return false;
        c = value;
    } else {
        return false;
    }
    return true;
}

} // namespace

// m_shared is the package's buffer. Swapping it in reuses its allocation, and the destructor swaps
// it back.
XlsxXmlScanner::XlsxXmlScanner(XlsxPackage& package, const QString& name)
    : m_part(package, name), m_shared(package.buffer())
{
    m_buffer.swap(m_shared);
    m_buffer.clear();
}

XlsxXmlScanner::Token XlsxXmlScanner::next()
{
    if (m_failed)
        return End;
    if (!m_started) {
        m_started = true;
        // A UTF-8 byte order mark is skipped. m_documentStart then marks the one place where an
        // XML declaration may stand.
        if (available(3) && std::memcmp(m_buffer.data(), "\xef\xbb\xbf", 3) == 0)
            m_pos = 3; // byte order mark
        m_documentStart = m_pos;
    } else {
        // Any call after the first clears the way for a declaration, even if m_pos comes back to
        // m_documentStart.
        m_pastStart = true;
    }
    // readStartTag() sets m_closeEmpty for an empty-element tag, so "<c/>" gives StartElement and
    // then, on the next call, this EndElement.
    if (m_closeEmpty) {
        // The end of <name/>.
        m_closeEmpty = false;
        pop();
        return EndElement;
    }
    for (;;) {
        // Running out of bytes is a clean End only when no element is still open; an unclosed
        // element is a fault.
        if (!m_inCdata && !available(1))
            return m_stackStarts.empty() ? End : fail();
        // While inside a CDATA section, '<' is plain content, so no tag test is made.
        if (m_inCdata || m_buffer[m_pos] != '<') {
            // A result of 0 (empty text, or white space outside the root) reads on, so no empty
            // Characters token is returned.
            const int result = m_inCdata ? readCdata() : readText();
            if (result > 0)
                return Characters;
            if (result < 0)
                return fail();
            continue;
        }
        // This asks for enough bytes for the longest prefix, "<![CDATA[". Its result is ignored
        // because startsWith checks the length it has.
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
            // A CDATA section outside the root element is a fault.
            if (m_stackStarts.empty())
                return fail();
            m_pos += 9;
            m_inCdata = true;
        } else if (startsWith("<!", 2)) {
            if (!skipDeclaration())
                return fail();
        } else if (startsWith("<?", 2)) {
            // Only a processing instruction at the document start, on the first call, may be the
            // XML declaration.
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

std::string_view XlsxXmlScanner::attribute(std::string_view qualifiedName)
{
    for (const Attribute& attribute : m_attributes) {
        // Attributes are matched by their full qualified name. With duplicate names, the first one
        // wins.
        if (std::string_view(m_buffer).substr(attribute.name, attribute.nameLength) != qualifiedName)
            continue;
        const std::string_view raw = std::string_view(m_buffer).substr(attribute.value, attribute.valueLength);
        // Without references or white space to normalise, the raw view into m_buffer is returned.
        // Otherwise a decoded copy is returned, held in m_attributeValue until the next decoding
        // call.
        if (raw.find_first_of("&\t\n\r") == std::string_view::npos)
            return raw;
        // An undecodable value reads as empty, the same as a missing attribute.
        if (!decodeAttribute(raw))
            return std::string_view();
        return m_attributeValue;
    }
    return std::string_view();
}

// The private steps below keep the inline hint of a definition inside the
// class: next() takes them in, which saves a few percent of a read.
inline XlsxXmlScanner::Token XlsxXmlScanner::fail()
{
    m_failed = true;
    return End;
}

inline bool XlsxXmlScanner::feed()
{
    if (m_pos > 0) {
        // Consumed bytes are erased first, so every offset into m_buffer moves back by the old
        // m_pos. Callers that hold offsets adjust them.
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    // Chunks grow from small ones: small parts cost little.
    const size_t old = m_buffer.size();
    m_buffer.resize(old + m_chunk);
    const qint64 n = m_part.read(&m_buffer[old], static_cast<qint64>(m_chunk));
    m_buffer.resize(old + static_cast<size_t>(n));
    // The chunk size doubles on each feed up to kChunk.
    m_chunk = std::min(m_chunk * 2, kChunk);
    return n > 0;
}

inline bool XlsxXmlScanner::available(size_t count)
{
    while (m_buffer.size() - m_pos < count) {
        if (!feed())
            return false;
    }
    return true;
}

inline size_t XlsxXmlScanner::tagEnd()
{
    // The scan starts past '<'. i is relative to m_pos and survives feed(), because feed() drops
    // only the bytes before m_pos.
    size_t i = 1;
    char quote = 0;
    for (;;) {
        const char* p = m_buffer.data() + m_pos;
        const size_t have = m_buffer.size() - m_pos;
        for (; i < have; ++i) {
            const char c = p[i];
            // A '>' inside a quoted value does not end the tag, but a '<' anywhere is a fault.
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
        // The length limit is checked only once the buffered bytes run out, so a tag a little over
        // kMaxTag can still pass within one chunk.
        if (i > kMaxTag || !feed())
            return 0;
    }
}

inline bool XlsxXmlScanner::isXmlText(size_t begin, size_t end) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data()) + begin;
    const auto* stop = reinterpret_cast<const unsigned char*>(m_buffer.data()) + end;
    while (p < stop) {
        // Printable ASCII is taken at once. Other bytes are decoded as UTF-8, and a decoded length
        // of 0 counts as a fault.
        if (*p >= 0x20 && *p < 0x80) {
            ++p;
            continue;
        }
        char32_t c;
        const size_t length = Base::Utf8::decode(p, stop, c);
        if (length == 0 || !isXmlChar(c))
            return false;
        p += length;
    }
    return true;
}

inline bool XlsxXmlScanner::readStartTag()
{
    const size_t length = tagEnd();
    if (length == 0 || !isXmlText(m_pos, m_pos + length))
        return false;
    const size_t begin = m_pos;
    const size_t end = begin + length; // the '>'
    size_t i = begin + 1;
    // The element name runs to the first white space, '/', '>', '=' or quote. "<x:row r=\"1\">"
    // gives "x:row".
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
            // '/' must come right before '>'. "<c/ >" and "<c / x>" are faults.
            if (i + 1 != end)
                return false;
            empty = true;
            break;
        }
        if (i == spaceStart)
            return false; // attributes are separated by white space
        Attribute attribute;
        // Attributes are stored as offsets into m_buffer and decoded only when attribute() asks
        // for them.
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
    // Once the root has closed, another start tag is a second root and a fault.
    if (m_stackStarts.empty() && m_rootDone)
        return false; // a second root element
    if (m_stackStarts.size() >= kMaxDepth)
        return false;
    m_stackStarts.push_back(m_stack.size());
    m_stack.append(name);
    const size_t colon = name.find(':');
    // The local name is what follows the first colon, so "x:row" gives "row".
    m_localName = colon == std::string_view::npos ? name : name.substr(colon + 1);
    m_pos = end + 1;
    m_closeEmpty = empty;
    return true;
}

inline bool XlsxXmlScanner::readEndTag()
{
    const size_t length = tagEnd();
    if (length == 0 || m_stackStarts.empty() || !isXmlText(m_pos, m_pos + length))
        return false;
    size_t nameEnd = m_pos + length;
    // White space before '>' is allowed, as in "</row >". The name must equal the last open name
    // exactly.
    while (nameEnd > m_pos + 2 && isSpace(m_buffer[nameEnd - 1]))
        --nameEnd;
    const std::string_view name = std::string_view(m_buffer).substr(m_pos + 2, nameEnd - m_pos - 2);
    if (name != std::string_view(m_stack).substr(m_stackStarts.back()))
        return false;
    pop();
    m_pos += length + 1;
    return true;
}

inline void XlsxXmlScanner::pop()
{
    // Truncating m_stack to its last start offset removes the innermost name.
    m_stack.resize(m_stackStarts.back());
    m_stackStarts.pop_back();
    if (m_stackStarts.empty())
        m_rootDone = true;
}

inline bool XlsxXmlScanner::skipPast(size_t skip, const char* terminator)
{
    const size_t length = std::strlen(terminator);
    size_t from = m_pos + skip;
    for (;;) {
        // from is an offset into m_buffer that may lie past the end after the buffer shrinks, so
        // it is clamped.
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
        // feed() erased the bytes before m_pos, so from moves back by the same amount.
        from -= before - m_pos;
    }
}

inline bool XlsxXmlScanner::readProcessingInstruction(bool first)
{
    // "<?" plus four bytes is enough to tell "<?xml" followed by white space or '?' from other
    // targets.
    available(6);
    const std::string_view head = std::string_view(m_buffer).substr(m_pos + 2, 4);
    // The target is matched without regard to case, so "<?XML " is treated as a declaration and
    // then fails the lowercase check below.
    const bool declaration = head.size() == 4 && (head[0] | 0x20) == 'x' && (head[1] | 0x20) == 'm' &&
                             (head[2] | 0x20) == 'l' && (isSpace(head[3]) || head[3] == '?');
    if (!declaration)
        return skipPast(2, "?>");
    if (!first)
        return false;
    size_t end;
    while ((end = m_buffer.find("?>", m_pos)) == std::string::npos) {
        // The search for "?>" gives up past kMaxTag bytes or at the end of the part.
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
        // next only moves forward through version, encoding and standalone. A name out of order or
        // unknown runs it to 3, which is a fault. "version" followed by "standalone" passes.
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
        // Values are compared in lowercase, so "UTF-8" and "Yes" are accepted.
        for (char& c : value)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        i = close + 1;
        if ((next == 0 && value != "1.0") || (next == 1 && value != "utf-8" && value != "utf8") ||
            (next == 2 && value != "yes" && value != "no"))
            return false;
        // version must follow "xml" after exactly one white-space character, at offset 4 of the
        // text after "<?".
        if (next == 0 && nameStart != 4)
            return false;
        ++next;
    }
    if (next == 0)
        return false; // no version
    m_pos = end + 2;
    return true;
}

inline bool XlsxXmlScanner::skipDeclaration()
{
    // Quoted strings and the bracket depth of an internal subset are tracked, so a '>' inside
    // "[...]" or inside quotes does not end the declaration.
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
        // i is moved back by the bytes feed() dropped, as in skipPast().
        i -= before - m_pos;
    }
}

inline int XlsxXmlScanner::readText()
{
    size_t end;
    for (;;) {
        const void* lt = std::memchr(m_buffer.data() + m_pos, '<', m_buffer.size() - m_pos);
        if (lt) {
            end = static_cast<size_t>(static_cast<const char*>(lt) - m_buffer.data());
            break;
        }
        // A run with no '<' in sight is handed out in pieces of about kTextPiece bytes, cut by
        // safeCut(), so a huge text node is never held whole.
        if (m_buffer.size() - m_pos >= kTextPiece) {
            end = safeCut(m_pos, m_buffer.size());
            if (end > m_pos)
                break;
        }
        if (!feed()) {
            // Text at the very end of the part is decoded too. next() then sees no more bytes and
            // decides between End and a fault.
            end = m_buffer.size(); // the part ends in character data
            break;
        }
    }
    if (!decode(m_pos, end, false))
        return -1;
    m_pos = end;
    // Outside the root only white space may appear, and it yields nothing (0).
    if (m_stackStarts.empty()) {
        for (const char16_t c : m_text) {
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return -1;
        }
        return 0;
    }
    return m_text.empty() ? 0 : 1;
}

inline int XlsxXmlScanner::readCdata()
{
    for (;;) {
        const std::string_view rest = std::string_view(m_buffer).substr(m_pos);
        // The "]]>" search restarts from m_pos after each feed, so a terminator split across
        // chunks is still found.
        const size_t at = rest.find("]]>");
        if (at != std::string_view::npos) {
            if (!decode(m_pos, m_pos + at, true))
                return -1;
            m_pos += at + 3;
            m_inCdata = false;
            return m_text.empty() ? 0 : 1;
        }
        if (rest.size() >= kTextPiece) {
            // The cut stops two bytes short of the end, so a trailing "]]" stays buffered in case
            // it starts "]]>".
            const size_t end = safeCut(m_pos, m_buffer.size() - 2);
            if (end > m_pos) {
                if (!decode(m_pos, end, true))
                    return -1;
                m_pos = end;
                return 1;
            }
        }
        // A part that ends inside a CDATA section is a fault.
        if (!feed())
            return -1;
    }
}

inline size_t XlsxXmlScanner::safeCut(size_t begin, size_t end) const
{
    const auto byte = [this](size_t i) { return static_cast<unsigned char>(m_buffer[i]); };
    // If an '&' lies within the last 16 bytes with no ';' after it, the cut moves before the '&'.
    // For example, "…&am" is cut just before '&'.
    for (size_t i = end; i > begin && end - i < 16; --i) {
        if (byte(i - 1) == ';')
            break;
        if (byte(i - 1) == '&') {
            end = i - 1;
            break;
        }
    }
    size_t lead = end;
    // The cut moves back over up to four continuation bytes to the lead byte. If the sequence
    // would be incomplete, as with E4 B8 at the end (3 bytes needed, 2 present), the cut goes
    // before E4.
    while (lead > begin && end - lead < 4 && (byte(lead - 1) & 0xc0) == 0x80)
        --lead;
    if (lead > begin && byte(lead - 1) >= 0xc0) {
        const unsigned char b = byte(lead - 1);
        const size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
        if (end - (lead - 1) < length)
            end = lead - 1;
    }
    // A trailing CR is held back, so a CR LF split across pieces still becomes a single LF.
    if (end > begin && byte(end - 1) == '\r')
        --end;
    return end;
}

inline bool XlsxXmlScanner::decode(size_t begin, size_t end, bool cdata)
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
        // Inside a CDATA section '&' is plain text, and it falls through to the UTF-8 decode.
        if (b == '&' && !cdata) {
            // The ';' of a reference must fall within 16 bytes of '&'.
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
            // A lone CR and a CR LF pair each become one LF.
            p += (p + 1 < stop && p[1] == '\n') ? 2 : 1;
            continue;
        }
        // Tab, LF and other bytes below 0x20 or above 0x7F come here. Tab and LF pass isXmlChar,
        // while other control bytes end the read.
        const size_t length = Base::Utf8::decode(p, stop, c);
        if (length == 0 || !isXmlChar(c))
            return false;
        appendUtf16(m_text, c);
        p += length;
    }
    return true;
}

inline bool XlsxXmlScanner::decodeAttribute(std::string_view raw)
{
    m_attributeValue.clear();
    for (size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            // Unlike decode(), the ';' may be any distance away.
            const size_t semicolon = raw.find(';', i);
            char32_t value;
            if (semicolon == std::string_view::npos || !entityValue(raw.substr(i + 1, semicolon - i - 1), value))
                return false;
            // Attribute values stay UTF-8, so a reference is appended as UTF-8 rather than UTF-16.
            Base::Utf8::append(m_attributeValue, value);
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

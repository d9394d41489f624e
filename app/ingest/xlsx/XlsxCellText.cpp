/*
 * Pulls cell text out of spreadsheet XML: string items are read from an XlsxXmlScanner by element
 * depth, cell references and numbers are parsed, and doubles are written back in their shortest
 * form. XlsxSharedStrings stores every si item in one UTF-16 pool and keeps only each item's end
 * offset, so at() slices between neighbouring ends.
 */
#include "ingest/xlsx/XlsxCellText.h"

#include "ingest/xlsx/XlsxXmlScanner.h"

#include <algorithm>
#include <charconv>

namespace XlsxCellText {

void readStringItem(XlsxXmlScanner& part, std::u16string& text, size_t limit)
{
    // Depth counts elements opened inside the item; an end tag seen at depth 0 is the item's own.
    int depth = 0;
    bool inRun = false;
    int textDepth = 0; // depth of the t element being read, 0 outside one
    for (;;) {
        switch (part.next()) {
        case XlsxXmlScanner::StartElement:
            ++depth;
            // Only a t directly in the item or directly in an r run counts; a t in a phonetic run
            // (rPh) has inRun false and is skipped.
            if (depth == 1 && part.isNamed("r"))
                inRun = true;
            else if ((depth == 1 || (depth == 2 && inRun)) && part.isNamed("t"))
                textDepth = depth;
            break;
        case XlsxXmlScanner::EndElement:
            if (depth == 0)
                return;
            if (depth == textDepth)
                textDepth = 0;
            if (depth == 1)
                inRun = false;
            --depth;
            break;
        case XlsxXmlScanner::Characters:
            // Characters are cut to what fits: with limit 10 and 8 held, at most 2 are taken;
            // limit 0 keeps nothing.
            if (textDepth != 0 && depth == textDepth && text.size() < limit)
                text.append(part.text().substr(0, limit - text.size()));
            break;
        case XlsxXmlScanner::End:
            return;
        }
    }
}

bool parseCellReference(std::string_view reference, quint32& row, quint32& column)
{
    // Column letters, either case, count in base 26 with no zero digit: "B" is 2, "AA" is 1 × 26 +
    // 1 = 27.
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
        // Checked after each step, so c is at most 2^20 before the next multiply and never wraps;
        // the row check works the same way.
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
    // On any failure row and column stay untouched, so callers can go on with their own counters.
    if (r == 0)
        return false;
    row = r;
    column = c;
    return true;
}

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
    // The whole text must be consumed: "1.5-" fails.
    return result.ec == std::errc() && result.ptr == bytes + text.size();
}

qsizetype formatNumber(double value, char* out)
{
    char buffer[64];
    // Scientific to_chars without a precision gives the shortest round-trip digits, e.g. 12 as
    // "1.2e+01", split below into digits and exponent.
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
    // For 12: digits "12", point 2, decimal length 2 against 2 + 1 + 2 + 2 = 7, giving "12". For
    // 1e-5 the decimal "0.00001" needs 7 against 5 for "1e-05"; a tie, as 0.001 with 5 each, stays
    // decimal.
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
            // Pads with zeros past the digits: 1e3 (digits "1", point 4) gives "1000".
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

} // namespace XlsxCellText

void XlsxSharedStrings::read(XlsxPackage& package, const QString& name)
{
    XlsxXmlScanner part(package, name);
    const size_t limit = static_cast<size_t>(std::max<qsizetype>(package.limits().sharedStringsLength, 0));
    std::u16string skipped;
    for (XlsxXmlScanner::Token token; (token = part.next()) != XlsxXmlScanner::End;) {
        if (token != XlsxXmlScanner::StartElement || !part.isNamed("si"))
            continue;
        // Items past kMaxSharedStrings are consumed with limit 0 into a scratch string and get no
        // entry, so at() returns empty for them.
        if (m_ends.size() >= kMaxSharedStrings) {
            XlsxCellText::readStringItem(part, skipped, 0);
            continue;
        }
        // The limit counts the whole pool: with limit 10, "hello" then "worldwide" store "hello"
        // and "world", and later items end where the last did, reading as empty.
        XlsxCellText::readStringItem(part, m_pool, limit);
        m_ends.push_back(static_cast<uint32_t>(m_pool.size()));
    }
}

std::u16string_view XlsxSharedStrings::at(qint64 index) const
{
    if (index < 0 || static_cast<quint64>(index) >= m_ends.size())
        return std::u16string_view();
    const size_t start = index == 0 ? 0 : m_ends[static_cast<size_t>(index) - 1];
    return std::u16string_view(m_pool).substr(start, m_ends[static_cast<size_t>(index)] - start);
}

/*
 * Streams one worksheet, appending each cell's text to a text shared with earlier sheets and
 * recording, for each cell that added text, its row, column and offset from m_base, where this
 * sheet's text starts. Positions come from r attributes, or else by counting on from the previous
 * row or cell. Records are packed one per 64-bit word until a value does not fit, then all move to
 * a wider struct. If cells arrived strictly in order the text stands; otherwise putInOrder
 * rebuilds it sorted.
 */
#include "ingest/xlsx/XlsxWorksheetReader.h"

#include "ingest/xlsx/XlsxCellText.h"
#include "ingest/xlsx/XlsxXmlScanner.h"

#include <QStringList>

#include <algorithm>

using XlsxCellText::isDigits;
using XlsxCellText::view;

namespace {

quint32 toUInt(std::string_view value, bool& ok)
{
    // Nine digits always fit a quint32; longer or other text goes through QString::toUInt, which
    // reports failure in ok.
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

} // namespace

XlsxWorksheetReader::XlsxWorksheetReader(XlsxPackage& package, const XlsxSharedStrings& sharedStrings,
                                         qsizetype limit)
    : m_package(package), m_sharedStrings(sharedStrings),
      m_limit(static_cast<size_t>(std::max<qsizetype>(limit, 0)))
{
}

void XlsxWorksheetReader::read(const QString& name, QString& text, QStringList* cells)
{
    m_base = text.size();
    XlsxXmlScanner part(m_package, name);
    // The limit is checked before each token, so the last cell may run past it.
    while (static_cast<size_t>(text.size() - m_base) < m_limit) {
        const XlsxXmlScanner::Token token = part.next();
        if (token == XlsxXmlScanner::End)
            break;
        if (token != XlsxXmlScanner::StartElement)
            continue;
        if (part.isNamed("row")) {
            bool ok = false;
            const quint32 row = toUInt(part.attribute("r"), ok);
            // A row without a usable r follows the previous one: after row 5 it becomes 6; its
            // cells without r then count from column 1.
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

// The private steps below keep the inline hint of a definition inside the
// class, so that read() takes them in.
inline void XlsxWorksheetReader::readCell(XlsxXmlScanner& part, QString& text)
{
    m_type = part.attribute("t");
    // Without a valid reference the cell takes the next column, on row 1 if no row was seen: after
    // C3 it lands at D3.
    if (!XlsxCellText::parseCellReference(part.attribute("r"), m_row, m_column)) {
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
        case XlsxXmlScanner::StartElement:
            ++depth;
            if (depth == 1 && part.isNamed("v")) {
                inValue = true;
            } else if (depth == 1 && part.isNamed("is")) {
                hasInline = true;
                // readStringItem consumes up to the is end tag, so depth is stepped back and that
                // end tag is not seen here.
                XlsxCellText::readStringItem(part, m_inline, m_limit);
                --depth;
            }
            break;
        case XlsxXmlScanner::EndElement:
            if (depth == 0) {
                complete = true;
                reading = false;
                break;
            }
            inValue = false;
            --depth;
            break;
        case XlsxXmlScanner::Characters:
            if (inValue && m_value.size() < m_limit)
                m_value.append(part.text());
            break;
        case XlsxXmlScanner::End:
            reading = false;
            break;
        }
    }
    // A cell cut short by broken XML or a size limit is left out.
    if (!complete)
        return;
    const qsizetype start = text.size();
    appendCellText(text, hasInline);
    // Cells that add no text, such as empty values, are not recorded.
    if (text.size() > start)
        addCell(static_cast<size_t>(start - m_base));
}

inline void XlsxWorksheetReader::appendCellText(QString& text, bool hasInline) const
{
    const std::u16string_view value = m_value;
    if (m_type == "s") {
        qint64 index = -1;
        // Up to 18 digits always fit a qint64; other forms are trimmed and parsed, so " 3 " gives
        // 3, and a failure or an index outside the table adds nothing.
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
    // The inline item is used for inlineStr cells and for any cell whose v is empty or absent.
    if (hasInline && (m_type == "inlineStr" || value.empty())) {
        text.append(view(m_inline));
        return;
    }
    if (m_type == "b") {
        if (value.empty())
            return;
        bool set;
        // Other text counts as true when it parses to a non-zero integer: "2" is true, "x" false.
        if (value == u"0" || value == u"1")
            set = value == u"1";
        else
            set = view(value).trimmed().toString().toInt() != 0;
        text.append(set ? QLatin1String("true") : QLatin1String("false"));
        return;
    }
    if (m_type.empty() || m_type == "n") {
        double number = 0;
        bool ok = XlsxCellText::parseNumber(value, number);
        if (!ok)
            number = view(value).toString().toDouble(&ok);
        if (ok) {
            char digits[64];
            text.append(QLatin1String(digits, XlsxCellText::formatNumber(number, digits)));
            return;
        }
    }
    // Formula strings (str), error values (e), ISO dates (d), and numbers
    // that do not parse keep their stored text.
    text.append(view(value));
}

inline void XlsxWorksheetReader::addCell(size_t start)
{
    // A cell at or before the previous position, a repeated one included, marks the sheet
    // unordered for good: C1 then B1 does.
    if (m_cellCount > 0 && (m_row < m_lastRow || (m_row == m_lastRow && m_column <= m_lastColumn)))
        m_ordered = false;
    m_lastRow = m_row;
    m_lastColumn = m_column;
    ++m_cellCount;
    // The fields take 21, 17 and 26 bits, 64 in all, with the row highest and the start lowest, so
    // sorting the words orders by row, column, then start.
    if (m_wide.empty() && m_row < (1u << 21) && m_column < (1u << 17) && start < (size_t(1) << 26)) {
        m_packed.push_back((quint64(m_row) << kRowShift) | (quint64(m_column) << kColumnShift) | start);
        return;
    }
    // The first cell that does not fit moves all packed records to m_wide; every later cell goes
    // there too.
    if (m_wide.empty()) {
        for (const quint64 cell : m_packed)
            m_wide.push_back({quint32(cell >> kRowShift), quint32(cell >> kColumnShift) & ((1u << 17) - 1),
                              quint32(cell & ((quint64(1) << 26) - 1))});
        m_packed.release();
    }
    m_wide.push_back({m_row, m_column, static_cast<quint32>(start)});
}

inline void XlsxWorksheetReader::listCells(const QString& text, QStringList* cells) const
{
    const auto start = [this](size_t i) {
        return m_wide.empty() ? qsizetype(m_packed[i] & ((quint64(1) << 26) - 1)) : qsizetype(m_wide[i].start);
    };
    for (size_t i = 0; i < m_cellCount; ++i) {
        // In order, a cell's text ends where the next cell's starts, or at the end of the sheet's
        // text.
        const qsizetype end = i + 1 < m_cellCount ? start(i + 1) : text.size() - m_base;
        cells->append(text.mid(m_base + start(i), end - start(i)));
    }
}

inline void XlsxWorksheetReader::putInOrder(QString& text, QStringList* cells)
{
    const size_t length = static_cast<size_t>(text.size() - m_base);
    // One bit per character of the sheet's text, set where a cell's text starts; as every appended
    // character belongs to a recorded cell, the next set bit after a start ends that cell.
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
            // For a repeated position only the last after sorting, the one appended last, is
            // taken. Example: B1 "x" at 0 and A1 "yy" at 1 sort to A1, B1 and give "yyx".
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

#include "BiffWorkbook.h"

#include "Utf8Convert.h"
#include "XlsReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <iconv.h>

namespace xls {

namespace {

const uint16_t kBof = 0x0809;
const uint16_t kEof = 0x000a;
const uint16_t kFilePass = 0x002f;
const uint16_t kCodePage = 0x0042;
const uint16_t kBoundSheet = 0x0085;
const uint16_t kSst = 0x00fc;
const uint16_t kContinue = 0x003c;
const uint16_t kNumber = 0x0203;
const uint16_t kRk = 0x027e;
const uint16_t kMulRk = 0x00bd;
const uint16_t kLabelSst = 0x00fd;
const uint16_t kLabel = 0x0204;
const uint16_t kRString = 0x00d6;
const uint16_t kBoolErr = 0x0205;
const uint16_t kFormula = 0x0006;
const uint16_t kString = 0x0207;
const uint16_t kSharedFormula = 0x04bc;
const uint16_t kArray = 0x0221;
const uint16_t kTable = 0x0236;

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

double f64(const unsigned char* p)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An RK number: a 30-bit integer or the high bits of a double, maybe / 100.
double rkValue(uint32_t rk)
{
    double value;
    if (rk & 0x02) {
        value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = static_cast<uint64_t>(rk & 0xfffffffcu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100 : value;
}

std::string errorText(uint8_t code)
{
    switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0f: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1d: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2a: return "#N/A";
    default: return "#ERR!";
    }
}

struct Record
{
    uint16_t id = 0;
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// Walks the records of the stream from an offset.
class RecordReader
{
public:
    RecordReader(const std::vector<unsigned char>& stream, size_t offset) : m_stream(stream), m_offset(offset) {}

    bool next(Record& record)
    {
        if (!peek(record))
            return false;
        m_offset += 4 + record.size;
        return true;
    }

    bool peek(Record& record) const
    {
        if (m_offset > m_stream.size() || m_stream.size() - m_offset < 4)
            return false;
        const unsigned char* header = m_stream.data() + m_offset;
        const size_t size = u16(header + 2);
        if (m_stream.size() - m_offset - 4 < size)
            return false;
        record.id = u16(header);
        record.data = header + 4;
        record.size = size;
        return true;
    }

    // Takes the CONTINUE records that follow.
    template <typename F>
    void takeContinues(F&& take)
    {
        Record record;
        while (peek(record) && record.id == kContinue) {
            next(record);
            take(record);
        }
    }

private:
    const std::vector<unsigned char>& m_stream;
    size_t m_offset;
};

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(const std::vector<uint16_t>& units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            c = 0xfffd;
        }
        office::appendUtf8(out, c);
    }
    return out;
}

// The bytes of a record and of the CONTINUE records after it, read as one
// run. Characters of a string that goes on in the next record start there
// with a new option byte (8-bit or 16-bit characters).
class Segments
{
public:
    void add(const unsigned char* data, size_t size) { m_segments.push_back({data, size}); }

    bool u8(uint8_t& value)
    {
        if (!skipExhausted())
            return false;
        value = m_segments[m_index].data[m_pos++];
        return true;
    }
    bool u16(uint16_t& value)
    {
        uint8_t a, b;
        if (!u8(a) || !u8(b))
            return false;
        value = static_cast<uint16_t>(a | (b << 8));
        return true;
    }
    bool u32(uint32_t& value)
    {
        uint16_t a, b;
        if (!u16(a) || !u16(b))
            return false;
        value = static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 16);
        return true;
    }
    bool skip(size_t count)
    {
        while (count > 0) {
            if (!skipExhausted())
                return false;
            const size_t take = std::min(count, m_segments[m_index].size - m_pos);
            m_pos += take;
            count -= take;
        }
        return true;
    }

    // `count` characters; false when the data ends first (the characters
    // read so far are kept).
    bool chars(size_t count, bool wide, std::vector<uint16_t>& out)
    {
        out.clear();
        for (size_t i = 0; i < count; ++i) {
            if (m_index < m_segments.size() && m_pos == m_segments[m_index].size) {
                if (m_index + 1 >= m_segments.size())
                    return false;
                ++m_index;
                m_pos = 0;
                uint8_t options;
                if (!u8(options))
                    return false;
                wide = options & 0x01;
            }
            if (wide) {
                uint16_t unit;
                if (!u16(unit))
                    return false;
                out.push_back(unit);
            } else {
                uint8_t byte;
                if (!u8(byte))
                    return false;
                out.push_back(byte);
            }
        }
        return true;
    }

    // A BIFF8 unicode string: length, options, optional rich-text and
    // phonetic sizes, characters, then the rich-text runs and phonetic data.
    bool unicodeString(std::string& text)
    {
        uint16_t length;
        uint8_t options;
        if (!u16(length) || !u8(options))
            return false;
        uint16_t runs = 0;
        uint32_t extension = 0;
        if ((options & 0x08) && !u16(runs))
            return false;
        if ((options & 0x04) && !u32(extension))
            return false;
        std::vector<uint16_t> units;
        const bool complete = chars(length, options & 0x01, units);
        text = utf16ToUtf8(units);
        return complete && skip(4 * static_cast<size_t>(runs)) && skip(extension);
    }

private:
    struct Segment
    {
        const unsigned char* data;
        size_t size;
    };

    // Moves past used-up segments; false at the end of the data.
    bool skipExhausted()
    {
        while (m_index < m_segments.size() && m_pos >= m_segments[m_index].size) {
            ++m_index;
            m_pos = 0;
        }
        return m_index < m_segments.size();
    }

    std::vector<Segment> m_segments;
    size_t m_index = 0;
    size_t m_pos = 0;
};

// BIFF5 texts in the workbook's code page, as UTF-8. Text the code page
// cannot convert is read as Latin-1.
class CodePageDecoder
{
public:
    explicit CodePageDecoder(uint16_t codePage)
    {
        std::string charset;
        if (codePage == 367)
            charset = "ASCII";
        else if (codePage == 10000 || codePage == 32768)
            charset = "MACINTOSH";
        else if (codePage != 0 && codePage != 1200 && codePage != 32769)
            charset = "CP" + std::to_string(codePage);
        else
            charset = "CP1252";
        m_iconv = iconv_open("UTF-8", charset.c_str());
    }
    ~CodePageDecoder()
    {
        if (m_iconv != invalid())
            iconv_close(m_iconv);
    }
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    std::string decode(const unsigned char* bytes, size_t size)
    {
        if (m_iconv != invalid()) {
            std::string out(size * 4, '\0');
            char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
            size_t inLeft = size;
            char* to = &out[0];
            size_t outLeft = out.size();
            iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
            if (iconv(m_iconv, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
                out.resize(out.size() - outLeft);
                return out;
            }
        }
        std::string out;
        for (size_t i = 0; i < size; ++i)
            office::appendUtf8(out, bytes[i]);
        return out;
    }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t m_iconv;
};

// The cells of one worksheet substream.
class SheetParser
{
public:
    SheetParser(const std::vector<unsigned char>& stream, bool biff8, uint16_t codePage,
                const std::vector<std::string>& sharedStrings)
        : m_stream(stream), m_biff8(biff8), m_decoder(codePage), m_sharedStrings(sharedStrings)
    {
    }

    std::vector<BiffCell> parse(size_t offset)
    {
        RecordReader reader(m_stream, offset);
        Record record;
        if (!reader.next(record) || record.id != kBof)
            return {};
        int depth = 1;
        bool pendingString = false;
        uint32_t pendingRow = 0;
        uint16_t pendingColumn = 0;
        while (depth > 0 && reader.next(record)) {
            if (record.id == kBof) {
                ++depth; // an embedded chart
                continue;
            }
            if (record.id == kEof) {
                --depth;
                continue;
            }
            if (depth != 1)
                continue;
            const unsigned char* d = record.data;
            const size_t n = record.size;
            if (record.id == kString) {
                if (pendingString)
                    add(pendingRow, pendingColumn, formulaString(record, reader));
                pendingString = false;
                continue;
            }
            if (record.id != kSharedFormula && record.id != kArray && record.id != kTable)
                pendingString = false;
            if (n < 6)
                continue;
            const uint32_t row = u16(d);
            const uint16_t column = u16(d + 2);
            switch (record.id) {
            case kNumber:
                if (n >= 14)
                    add(row, column, BiffWorkbook::numberText(f64(d + 6)));
                break;
            case kRk:
                if (n >= 10)
                    add(row, column, BiffWorkbook::numberText(rkValue(u32(d + 6))));
                break;
            case kMulRk:
                for (size_t i = 0; 4 + 6 * i + 6 <= n; ++i)
                    add(row, static_cast<uint16_t>(column + i), BiffWorkbook::numberText(rkValue(u32(d + 4 + 6 * i + 2))));
                break;
            case kLabelSst:
                if (n >= 10 && u32(d + 6) < m_sharedStrings.size())
                    add(row, column, m_sharedStrings[u32(d + 6)]);
                break;
            case kLabel:
            case kRString:
                add(row, column, labelText(d + 6, n - 6));
                break;
            case kBoolErr:
                if (n >= 8)
                    add(row, column, d[7] ? errorText(d[6]) : std::string(d[6] ? "true" : "false"));
                break;
            case kFormula:
                if (n >= 14) {
                    const unsigned char* result = d + 6;
                    if (u16(result + 6) != 0xffff)
                        add(row, column, BiffWorkbook::numberText(f64(result)));
                    else if (result[0] == 0) {
                        // The string result follows in a STRING record.
                        pendingString = true;
                        pendingRow = row;
                        pendingColumn = column;
                    } else if (result[0] == 1)
                        add(row, column, result[2] ? "true" : "false");
                    else if (result[0] == 2)
                        add(row, column, errorText(result[2]));
                }
                break;
            default:
                break;
            }
        }
        // Cells in row and column order; of two at one place the later counts.
        const auto before = [](const BiffCell& a, const BiffCell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        };
        if (std::is_sorted(m_cells.begin(), m_cells.end(), before) &&
            std::adjacent_find(m_cells.begin(), m_cells.end(), [](const BiffCell& a, const BiffCell& b) {
                return a.row == b.row && a.column == b.column;
            }) == m_cells.end())
            return std::move(m_cells);
        std::stable_sort(m_cells.begin(), m_cells.end(), before);
        std::vector<BiffCell> cells;
        cells.reserve(m_cells.size());
        for (size_t i = 0; i < m_cells.size(); ++i) {
            if (i + 1 < m_cells.size() && m_cells[i + 1].row == m_cells[i].row &&
                m_cells[i + 1].column == m_cells[i].column)
                continue;
            cells.push_back(std::move(m_cells[i]));
        }
        return cells;
    }

private:
    void add(uint32_t row, uint16_t column, std::string text)
    {
        if (!text.empty())
            m_cells.push_back({row, column, std::move(text)});
    }

    // The string of a LABEL or RSTRING record after its cell header.
    std::string labelText(const unsigned char* data, size_t size)
    {
        if (size < 2)
            return std::string();
        if (!m_biff8)
            return m_decoder.decode(data + 2, std::min<size_t>(u16(data), size - 2));
        Segments segments;
        segments.add(data, size);
        std::string text;
        segments.unicodeString(text);
        return text;
    }

    // The text of a STRING record; BIFF8 texts may go on in CONTINUE records.
    std::string formulaString(const Record& record, RecordReader& reader)
    {
        if (!m_biff8)
            return labelText(record.data, record.size);
        Segments segments;
        segments.add(record.data, record.size);
        reader.takeContinues([&](const Record& more) { segments.add(more.data, more.size); });
        uint16_t length;
        uint8_t options;
        if (!segments.u16(length) || !segments.u8(options))
            return std::string();
        std::vector<uint16_t> units;
        segments.chars(length, options & 0x01, units);
        return utf16ToUtf8(units);
    }

    const std::vector<unsigned char>& m_stream;
    const bool m_biff8;
    CodePageDecoder m_decoder;
    const std::vector<std::string>& m_sharedStrings;
    std::vector<BiffCell> m_cells;
};

} // namespace

BiffWorkbook::BiffWorkbook(std::vector<unsigned char> stream) : m_stream(std::move(stream))
{
    RecordReader reader(m_stream, 0);
    Record record;
    if (!reader.next(record) || record.id != kBof || record.size < 4)
        throw XlsException("Not an Excel workbook");
    const uint16_t version = u16(record.data);
    if (version != 0x0500 && version != 0x0600)
        throw XlsException("Unsupported Excel version");
    m_biff8 = version == 0x0600;

    while (reader.next(record) && record.id != kEof) {
        switch (record.id) {
        case kFilePass:
            throw XlsException("Workbook is password protected");
        case kCodePage:
            if (record.size >= 2)
                m_codePage = u16(record.data);
            break;
        case kBoundSheet:
            if (record.size >= 6)
                m_sheets.push_back({u32(record.data), record.data[5]});
            break;
        case kSst:
            if (m_biff8 && record.size >= 8) {
                Segments segments;
                segments.add(record.data + 8, record.size - 8);
                reader.takeContinues([&](const Record& more) { segments.add(more.data, more.size); });
                const uint32_t count = u32(record.data + 4);
                std::string text;
                while (m_sharedStrings.size() < count) {
                    const bool complete = segments.unicodeString(text);
                    m_sharedStrings.push_back(text);
                    if (!complete)
                        break;
                }
            }
            break;
        default:
            break;
        }
    }
}

std::vector<BiffCell> BiffWorkbook::sheetCells(size_t index) const
{
    if (index >= m_sheets.size() || m_sheets[index].kind != Worksheet)
        return {};
    return SheetParser(m_stream, m_biff8, m_codePage, m_sharedStrings).parse(m_sheets[index].offset);
}

std::string BiffWorkbook::numberText(double value)
{
    // The form of printf's "%f".
    char buffer[400];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return end.ec == std::errc() ? std::string(buffer, end.ptr) : std::to_string(value);
}

} // namespace xls

/*
 * Reads the texts of cells from a BIFF5 or BIFF8 workbook stream. The constructor checks the first
 * BOF, then scans the global records for the code page, the sheet list and the shared string
 * table, which it flattens into one string with end offsets. startSheet walks a sheet once to mark
 * its records and to check that its cells come in row and column order. If they do, nextCell
 * streams them through a Walk; otherwise it builds a sorted index of cell places and record
 * offsets and rereads each record. recordText turns any cell record into text, with numbers in
 * fixed form and six decimals.
 */
#include "BiffWorkbook.h"

#include "XlsException.h"

#include "Base/LittleEndian.h"
#include "Base/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <iconv.h>

namespace xls {

// Record parsing shared by the workbook and its sheet walks.
namespace biff {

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

using Base::le16;
using Base::le32;

double f64(const unsigned char* p)
{
    // The eight little-endian bytes are copied into a double with memcpy rather than read through
    // a pointer cast.
    const uint64_t bits = Base::le64(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An RK number: a 30-bit integer or the high bits of a double, maybe / 100.
double rkValue(uint32_t rk)
{
    double value;
    // With bit 1 set, the upper 30 bits are a signed integer and the arithmetic shift keeps the
    // sign, e.g. 0x0a gives 2. With it clear, those bits (the two flag bits zeroed) are the top
    // half of a double whose low 32 bits are zero. Bit 0 then divides by 100: 0x193 gives 100 /
    // 100 = 1.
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

// Points into the workbook's stream, so it is valid only while that stream lives unchanged.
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

    size_t offset() const { return m_offset; }

    bool next(Record& record)
    {
        if (!peek(record))
            return false;
        // Moves past the 4-byte header (id, size) and the body.
        m_offset += 4 + record.size;
        return true;
    }

    bool peek(Record& record) const
    {
        // Fails without moving when fewer than 4 header bytes remain or the declared size runs
        // past the stream, so a truncated last record ends every walk. The checks are ordered so
        // that no subtraction can underflow.
        if (m_offset > m_stream.size() || m_stream.size() - m_offset < 4)
            return false;
        const unsigned char* header = m_stream.data() + m_offset;
        const size_t size = le16(header + 2);
        if (m_stream.size() - m_offset - 4 < size)
            return false;
        record.id = le16(header);
        record.data = header + 4;
        record.size = size;
        return true;
    }

    // Takes the CONTINUE record that follows, if there is one.
    bool nextContinue(Record& record)
    {
        // The next record is consumed only when it is a CONTINUE; any other record stays for the
        // caller.
        return peek(record) && record.id == kContinue && next(record);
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
        // A high surrogate followed by a low one combines, e.g. D83D DE00 gives 0x1F600; a lone
        // surrogate, high or low, becomes U+FFFD.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            c = 0xfffd;
        }
        Base::Utf8::append(out, c);
    }
    return out;
}

// The bytes of a record and of the CONTINUE records after it (taken from the
// reader as they are needed), read as one run. Characters of a string that
// goes on in the next record start there with a new option byte (8-bit or
// 16-bit characters).
class Segments
{
public:
    // Without a reader, the run is just the given bytes; with one, reads past the end pull in the
    // following CONTINUE records.
    Segments(const unsigned char* data, size_t size, RecordReader* continues = nullptr)
        : m_data(data), m_size(size), m_continues(continues)
    {
    }

    bool u8(uint8_t& value)
    {
        if (!skipExhausted())
            return false;
        value = m_data[m_pos++];
        return true;
    }
    // Wider values are read byte by byte through u8, so a value split across a CONTINUE boundary
    // is still read whole.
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
        // Skips across segment boundaries; false when the data ends before count bytes have been
        // skipped.
        while (count > 0) {
            if (!skipExhausted())
                return false;
            const size_t take = std::min(count, m_size - m_pos);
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
        size_t i = 0;
        while (i < count) {
            // When a segment ends in mid-string, the next CONTINUE begins with an option byte
            // whose bit 0 sets the width of the rest, which may differ from the width before.
            if (m_pos == m_size) {
                if (!nextSegment())
                    return false;
                uint8_t options;
                if (!u8(options))
                    return false;
                wide = options & 0x01;
            }
            if (wide) {
                // Takes as many whole 2-byte units as the segment holds; e.g. 5 bytes left give 2
                // units.
                const size_t run = std::min(count - i, (m_size - m_pos) / 2);
                for (size_t k = 0; k < run; ++k, m_pos += 2)
                    out.push_back(le16(m_data + m_pos));
                i += run;
                // With one byte left and characters still due, u16 reads the unit across the
                // boundary, and no new option byte is read for it.
                if (i < count && m_size - m_pos == 1) {
                    uint16_t unit; // split between two records
                    if (!u16(unit))
                        return false;
                    out.push_back(unit);
                    ++i;
                }
            } else {
                // 8-bit characters widen directly to UTF-16 units, one per byte.
                const size_t run = std::min(count - i, m_size - m_pos);
                out.insert(out.end(), m_data + m_pos, m_data + m_pos + run);
                m_pos += run;
                i += run;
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
        // Option bit 3 adds a count of rich-text runs and bit 2 a size of phonetic data; both
        // blocks follow the characters and are skipped, 4 bytes per run.
        if ((options & 0x08) && !u16(runs))
            return false;
        if ((options & 0x04) && !u32(extension))
            return false;
        // The characters read so far are converted even when the string is cut short; the result
        // is false in that case.
        const bool complete = chars(length, options & 0x01, m_units);
        text = utf16ToUtf8(m_units);
        return complete && skip(4 * static_cast<size_t>(runs)) && skip(extension);
    }

private:
    // The next CONTINUE record as the current segment.
    bool nextSegment()
    {
        Record record;
        if (!m_continues || !m_continues->nextContinue(record))
            return false;
        m_data = record.data;
        m_size = record.size;
        m_pos = 0;
        return true;
    }

    // Moves past used-up segments; false at the end of the data.
    bool skipExhausted()
    {
        // A loop, because a CONTINUE record may be empty.
        while (m_pos >= m_size) {
            if (!nextSegment())
                return false;
        }
        return true;
    }

    const unsigned char* m_data;
    size_t m_size;
    size_t m_pos = 0;
    RecordReader* m_continues;
    std::vector<uint16_t> m_units;
};

// Record ids of cells, and how many cells a record holds.
bool isCellRecord(uint16_t id)
{
    switch (id) {
    case kNumber: case kRk: case kMulRk: case kLabelSst: case kLabel: case kRString: case kBoolErr: case kFormula:
        return true;
    default:
        return false;
    }
}

size_t mulRkCount(size_t size)
{
    // Fewer than 10 bytes give 0 cells. E.g. 24 bytes give (24 - 4) / 6 = 3 cells, and the integer
    // division drops the remainder.
    return size >= 10 ? (size - 4) / 6 : 0;
}

} // namespace biff

using namespace biff;

// BIFF5 texts in the workbook's code page, as UTF-8. Text the code page
// cannot convert is read as Latin-1.
class BiffWorkbook::CodePageDecoder
{
public:
    explicit CodePageDecoder(uint16_t codePage)
    {
        std::string charset;
        // 367 selects ASCII, 10000 and 32768 the MACINTOSH charset, and 0, 1200 and 32769 fall
        // back to CP1252; every other number becomes "CP" followed by the number. If iconv_open
        // fails, every decode takes the byte-per-character path.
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
            // Four output bytes per input byte cover any character in UTF-8.
            std::string out(size * 4, '\0');
            char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
            size_t inLeft = size;
            char* to = &out[0];
            size_t outLeft = out.size();
            // Resets any conversion state left by an earlier call.
            iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
            // Any conversion error or unconverted input discards the whole result, and each byte
            // is then read as the code point of the same value.
            if (iconv(m_iconv, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
                out.resize(out.size() - outLeft);
                return out;
            }
        }
        std::string out;
        for (size_t i = 0; i < size; ++i)
            Base::Utf8::append(out, bytes[i]);
        return out;
    }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t m_iconv;
};

// Walks the records of one sheet substream, from its BOF record up to `end`,
// and gives its cells with text in stream order.
class BiffWorkbook::Walk
{
public:
    Walk(BiffWorkbook& book, size_t begin, size_t end) : m_book(book), m_reader(book.m_stream, begin), m_end(end)
    {
        Record bof;
        // When the BOF cannot be read, depth stays 0 and next returns false at once.
        m_depth = m_reader.next(bof) ? 1 : 0;
    }

    // The next cell with text: its place, the offset of the record that
    // holds its text, and the text.
    bool next(uint32_t& row, uint16_t& column, size_t& offset, std::string& text)
    {
        for (;;) {
            // A MULRK is kept across calls, and its cells are handed out one per call before the
            // next record is read.
            if (m_multiple.data) {
                // The cells of a MULRK record, one at a time.
                if (m_multipleNext < mulRkCount(m_multiple.size)) {
                    row = le16(m_multiple.data);
                    column = static_cast<uint16_t>(le16(m_multiple.data + 2) + m_multipleNext);
                    offset = m_multipleOffset;
                    text = m_book.recordText(m_multiple, m_multipleNext++, m_reader);
                    return true;
                }
                m_multiple = Record();
            }
            offset = m_reader.offset();
            Record record;
            // Stops at end, after the sheet's own EOF brings depth back to 0, or at a truncated
            // record.
            if (m_depth == 0 || offset >= m_end || !m_reader.next(record))
                return false;
            if (record.id == kBof) {
                ++m_depth; // an embedded chart
                continue;
            }
            if (record.id == kEof) {
                --m_depth;
                continue;
            }
            // Records inside an embedded chart, where depth is above 1, are skipped.
            if (m_depth != 1)
                continue;
            if (record.id == kString) {
                // A STRING record counts only right after a formula with a string result;
                // otherwise it is ignored.
                const bool pending = m_pendingString;
                m_pendingString = false;
                if (pending) {
                    row = m_pendingRow;
                    column = m_pendingColumn;
                    text = m_book.recordText(record, 0, m_reader);
                    if (!text.empty())
                        return true;
                }
                continue;
            }
            // Shared formula, array and table records may come between a formula and its STRING,
            // so they keep the pending string; any other record drops it.
            if (record.id != kSharedFormula && record.id != kArray && record.id != kTable)
                m_pendingString = false;
            if (record.size < 6 || !isCellRecord(record.id))
                continue;
            row = le16(record.data);
            column = le16(record.data + 2);
            if (record.id == kMulRk) {
                m_multiple = record;
                m_multipleNext = 0;
                m_multipleOffset = offset;
                continue;
            }
            // A formula's result has a string type when its bytes 6 and 7 are 0xffff and its first
            // byte is 0.
            if (record.id == kFormula && record.size >= 14 && le16(record.data + 12) == 0xffff &&
                record.data[6] == 0) {
                // The string result follows in a STRING record.
                m_pendingString = true;
                m_pendingRow = row;
                m_pendingColumn = column;
                continue;
            }
            text = m_book.recordText(record, 0, m_reader);
            // Cells whose text is empty, such as short records, are passed over.
            if (!text.empty())
                return true;
        }
    }

private:
    BiffWorkbook& m_book;
    RecordReader m_reader;
    const size_t m_end;
    int m_depth = 0;
    bool m_pendingString = false;
    uint32_t m_pendingRow = 0;
    uint16_t m_pendingColumn = 0;
    Record m_multiple;
    size_t m_multipleNext = 0;
    size_t m_multipleOffset = 0;
};

BiffWorkbook::BiffWorkbook(std::vector<unsigned char> stream) : m_stream(std::move(stream))
{
    // Offsets are kept in 32 bits (sheet offsets, shared string ends, the low half of index
    // entries), which sets this size limit.
    if (m_stream.size() > UINT32_MAX)
        throw XlsException("Workbook too large");
    RecordReader reader(m_stream, 0);
    Record record;
    if (!reader.next(record) || record.id != kBof || record.size < 4)
        throw XlsException("Not an Excel workbook");
    const uint16_t version = le16(record.data);
    if (version != 0x0500 && version != 0x0600)
        throw XlsException("Unsupported Excel version");
    m_biff8 = version == 0x0600;

    // The global records end at the first EOF, or at the end of the stream if there is none.
    while (reader.next(record) && record.id != kEof) {
        switch (record.id) {
        case kFilePass:
            throw XlsException("Workbook is password protected");
        case kCodePage:
            if (record.size >= 2)
                m_codePage = le16(record.data);
            break;
        case kBoundSheet:
            if (record.size >= 6)
                m_sheets.push_back({le32(record.data), record.data[5]});
            break;
        case kSst:
            // The shared string table is read only for BIFF8: the count is at data[4] and the
            // strings start at data[8], continuing into CONTINUE records through the same reader.
            // A string that is cut off is kept and ends the table early, so later LABELSST indexes
            // fall outside it and give empty text.
            if (m_biff8 && record.size >= 8) {
                Segments segments(record.data + 8, record.size - 8, &reader);
                const uint32_t count = le32(record.data + 4);
                std::string text;
                while (m_sharedEnds.size() < count) {
                    const bool complete = segments.unicodeString(text);
                    m_sharedText += text;
                    // Ends are cumulative: string i runs from end i-1 (0 for the first string) to
                    // end i.
                    m_sharedEnds.push_back(static_cast<uint32_t>(m_sharedText.size()));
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

BiffWorkbook::~BiffWorkbook() = default;

std::string BiffWorkbook::recordText(const Record& record, size_t item, RecordReader& reader)
{
    const unsigned char* d = record.data;
    const size_t n = record.size;
    // Values start at data[6], after the row and column fields; each case checks that the record
    // is long enough and gives empty text otherwise.
    switch (record.id) {
    case kNumber:
        return n >= 14 ? numberText(f64(d + 6)) : std::string();
    case kRk:
        return n >= 10 ? numberText(rkValue(le32(d + 6))) : std::string();
    case kMulRk:
        // The RK value of cell item sits 2 bytes into its 6-byte slot after the 4-byte header;
        // e.g. item 1 is read at 4 + 6 + 2 = 12.
        return item < mulRkCount(n) ? numberText(rkValue(le32(d + 4 + 6 * item + 2))) : std::string();
    case kLabelSst: {
        if (n < 10 || le32(d + 6) >= m_sharedEnds.size())
            return std::string();
        const size_t index = le32(d + 6);
        const size_t start = index == 0 ? 0 : m_sharedEnds[index - 1];
        return m_sharedText.substr(start, m_sharedEnds[index] - start);
    }
    case kLabel:
    case kRString:
        return labelText(d + 6, n - 6);
    case kBoolErr:
        if (n < 8)
            return std::string();
        // A nonzero data[7] means data[6] is an error code; otherwise data[6] is a boolean.
        return d[7] ? errorText(d[6]) : std::string(d[6] ? "true" : "false");
    case kFormula: {
        if (n < 14)
            return std::string();
        const unsigned char* result = d + 6;
        // The result is a double unless its bytes 6 and 7 are 0xffff; then byte 0 selects the
        // type: 1 a boolean, 2 an error, and anything else an empty text.
        if (le16(result + 6) != 0xffff)
            return numberText(f64(result));
        if (result[0] == 1)
            return result[2] ? "true" : "false";
        if (result[0] == 2)
            return errorText(result[2]);
        return std::string(); // a string result is in the STRING record after it
    }
    case kString:
        return formulaString(record, reader);
    default:
        return std::string();
    }
}

// The string of a LABEL or RSTRING record after its cell header.
std::string BiffWorkbook::labelText(const unsigned char* data, size_t size)
{
    if (size < 2)
        return std::string();
    // A BIFF5 label is a 16-bit byte count followed by bytes in the code page, with the count
    // capped to the record; the decoder is made at the first such label.
    if (!m_biff8) {
        if (!m_decoder)
            m_decoder.reset(new CodePageDecoder(m_codePage));
        return m_decoder->decode(data + 2, std::min<size_t>(le16(data), size - 2));
    }
    // A BIFF8 label is one unicode string, read without any CONTINUE records; a cut-off text is
    // returned as far as it was read.
    Segments segments(data, size);
    std::string text;
    segments.unicodeString(text);
    return text;
}

// The text of a STRING record; BIFF8 texts may go on in CONTINUE records.
std::string BiffWorkbook::formulaString(const Record& record, RecordReader& reader)
{
    if (!m_biff8)
        return labelText(record.data, record.size);
    // The characters may pull in CONTINUE records through the reader, which then moves past them;
    // a cut-off text is returned as far as it was read.
    Segments segments(record.data, record.size, &reader);
    uint16_t length;
    uint8_t options;
    if (!segments.u16(length) || !segments.u8(options))
        return std::string();
    std::vector<uint16_t> units;
    segments.chars(length, options & 0x01, units);
    return utf16ToUtf8(units);
}

void BiffWorkbook::startSheet(size_t index)
{
    // Clears both the walk and the index first, so nextCell gives nothing for an unknown sheet, a
    // sheet of another kind, an offset past the stream, or a BOF that another sheet already read.
    m_walk.reset();
    m_index.clear();
    m_nextIndex = 0;
    if (index >= m_sheets.size() || m_sheets[index].kind != Worksheet)
        return;
    const size_t begin = m_sheets[index].offset;
    // m_visited marks every record offset that any sheet has read, so two sheet entries pointing
    // into one substream, or a sheet running into another, never read a record twice.
    if (m_visited.empty())
        m_visited.resize(m_stream.size());
    if (begin >= m_stream.size() || m_visited[begin])
        return;

    // The records of the sheet: up to its EOF, the end of the stream, or a
    // record that another sheet has read. Are its cells in order?
    RecordReader reader(m_stream, begin);
    Record record;
    if (!reader.next(record) || record.id != kBof)
        return;
    m_visited[begin] = true;
    int depth = 1;
    bool ordered = true;
    // Places pack as row << 16 | column, e.g. row 2 column 3 is 131075; each record's first cell
    // must come after the last cell of the record before it.
    int64_t last = -1; // row << 16 | column of the last cell
    while (depth > 0) {
        const size_t at = reader.offset();
        if (at >= m_stream.size() || m_visited[at] || !reader.next(record))
            break;
        m_visited[at] = true;
        if (record.id == kBof) {
            ++depth;
        } else if (record.id == kEof) {
            --depth;
        } else if (depth == 1 && ordered && record.size >= 6 && isCellRecord(record.id)) {
            const int64_t first = (int64_t(le16(record.data)) << 16) | le16(record.data + 2);
            size_t cells = 1;
            if (record.id == kMulRk) {
                cells = mulRkCount(record.size);
                // A MULRK whose columns would run past 0xffff cannot be packed in order, so the
                // index is used instead.
                if (cells > 0 && le16(record.data + 2) + cells - 1 > 0xffff)
                    ordered = false;
            }
            if (cells > 0) {
                ordered = ordered && first > last;
                last = first + static_cast<int64_t>(cells) - 1;
            }
        }
    }
    // The scan's stopping point becomes the end of the Walk.
    const size_t end = reader.offset();
    m_walk.reset(new Walk(*this, begin, end));
    if (ordered)
        return;

    // Out of order: an index of the cells, sorted by place and record; of
    // two cells at one place the later one counts.
    uint32_t row;
    uint16_t column;
    size_t offset;
    std::string text;
    while (m_walk->next(row, column, offset, text))
        m_index.push_back((uint64_t(row) << 48) | (uint64_t(column) << 32) | offset);
    m_walk.reset();
    std::sort(m_index.begin(), m_index.end());
    size_t kept = 0;
    for (size_t i = 0; i < m_index.size(); ++i) {
        // Entries that are equal above bit 32 share a place; only the last of them, the one with
        // the highest offset, is kept.
        if (i + 1 < m_index.size() && (m_index[i + 1] >> 32) == (m_index[i] >> 32))
            continue;
        m_index[kept++] = m_index[i];
    }
    m_index.resize(kept);
}

bool BiffWorkbook::nextCell(BiffCell& cell)
{
    if (m_walk) {
        size_t offset;
        return m_walk->next(cell.row, cell.column, offset, cell.text);
    }
    if (m_nextIndex >= m_index.size())
        return false;
    const uint64_t entry = m_index[m_nextIndex++];
    cell.row = static_cast<uint32_t>(entry >> 48);
    cell.column = static_cast<uint16_t>(entry >> 32);
    // A formula's string result is indexed at its STRING record, so this reader, placed past that
    // record, can follow its CONTINUE records. For a MULRK, the column minus its first column
    // picks the item.
    RecordReader reader(m_stream, static_cast<uint32_t>(entry));
    Record record;
    reader.next(record);
    const size_t item = record.id == kMulRk ? static_cast<uint16_t>(cell.column - le16(record.data + 2)) : 0;
    cell.text = recordText(record, item, reader);
    return true;
}

std::string BiffWorkbook::numberText(double value)
{
    // The form of printf's "%f".
    char buffer[400];
    // Always six decimals, e.g. 1.5 gives 1.500000; the 400-byte buffer holds even the largest
    // doubles in fixed form, and std::to_string is used if the conversion fails.
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return end.ec == std::errc() ? std::string(buffer, end.ptr) : std::to_string(value);
}

} // namespace xls

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xls {

namespace biff {
struct Record;
class RecordReader;
} // namespace biff

// One cell of a sheet with its text (UTF-8).
struct BiffCell
{
    uint32_t row = 0;
    uint16_t column = 0;
    std::string text;
};

// The cells of a BIFF5 or BIFF8 workbook stream (the "Workbook" or "Book"
// stream of an xls file). Every record and string is checked against the
// stream; what does not fit is left out. Numbers (dates too) come out in
// six-decimal form, booleans as true or false, error values as their text
// (#DIV/0!), formulas as their stored result.
//
// Cells are read one at a time, straight from the stream when the sheet
// stores them in row and column order (as writers do); otherwise through an
// index of 8 bytes a cell. Each record of the stream is read for one sheet at
// most: a sheet whose records another sheet has read ends there.
class BiffWorkbook
{
public:
    enum SheetKind { Worksheet = 0x00, MacroSheet = 0x01, ChartSheet = 0x02, VisualBasicModule = 0x06 };

    // Reads the workbook globals; throws XlsException for a stream that is
    // not BIFF5 or BIFF8 and for an encrypted workbook.
    explicit BiffWorkbook(std::vector<unsigned char> stream);
    ~BiffWorkbook();
    BiffWorkbook(const BiffWorkbook&) = delete;
    BiffWorkbook& operator=(const BiffWorkbook&) = delete;

    size_t sheetCount() const { return m_sheets.size(); }
    size_t streamSize() const { return m_stream.size(); }

    // Starts reading the cells of a sheet; none for chart sheets and macro
    // modules.
    void startSheet(size_t index);
    // The next non-blank cell of the sheet, row by row and column by column;
    // of two cells at one place the later one counts. False after the last.
    bool nextCell(BiffCell& cell);

    static std::string numberText(double value);

    class Walk;
    class CodePageDecoder;

private:
    struct Sheet
    {
        uint32_t offset;
        int kind;
    };

    // The text of a cell record (of its item'th cell for MULRK), of a STRING
    // record with the CONTINUE records after it.
    std::string recordText(const biff::Record& record, size_t item, biff::RecordReader& reader);
    std::string labelText(const unsigned char* data, size_t size);
    std::string formulaString(const biff::Record& record, biff::RecordReader& reader);

    std::vector<unsigned char> m_stream;
    bool m_biff8 = true;
    uint16_t m_codePage = 1252;
    std::vector<Sheet> m_sheets;
    // Shared strings: their UTF-8 texts one after another, and where each ends.
    std::string m_sharedText;
    std::vector<uint32_t> m_sharedEnds;
    std::unique_ptr<CodePageDecoder> m_decoder;
    // Record starts read by some sheet, a bit per byte of the stream.
    std::vector<bool> m_visited;

    // The sheet being read: straight from the stream, or through the index
    // (row << 48 | column << 32 | record offset, sorted).
    std::unique_ptr<Walk> m_walk;
    std::vector<uint64_t> m_index;
    size_t m_nextIndex = 0;
};

} // namespace xls

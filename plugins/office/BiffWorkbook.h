#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xls {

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
class BiffWorkbook
{
public:
    enum SheetKind { Worksheet = 0x00, MacroSheet = 0x01, ChartSheet = 0x02, VisualBasicModule = 0x06 };

    // Reads the workbook globals; throws XlsException for a stream that is
    // not BIFF5 or BIFF8 and for an encrypted workbook.
    explicit BiffWorkbook(std::vector<unsigned char> stream);

    size_t sheetCount() const { return m_sheets.size(); }
    size_t streamSize() const { return m_stream.size(); }
    // The non-blank cells of a sheet, row by row and column by column; none
    // for chart sheets and macro modules.
    std::vector<BiffCell> sheetCells(size_t index) const;

    static std::string numberText(double value);

private:
    struct Sheet
    {
        uint32_t offset;
        int kind;
    };

    std::vector<unsigned char> m_stream;
    bool m_biff8 = true;
    uint16_t m_codePage = 1252;
    std::vector<Sheet> m_sheets;
    std::vector<std::string> m_sharedStrings;
};

} // namespace xls

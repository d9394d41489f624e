#pragma once

#include "BiffWorkbook.h"
#include "XlsException.h"

#include <memory>
#include <string>
#include <vector>

namespace xls {

// One cell of the sheet being iterated. The cell after the last one of a
// sheet is the blank end marker (its text is empty).
struct XlsCell
{
    unsigned int row = 0;
    unsigned short column = 0;
    bool blank = true;
    std::string text; // UTF-8
};

// Reads the cells of an xls workbook (BIFF5 or BIFF8 in an OLE2 compound
// file) sheet by sheet; see BiffWorkbook for the text of each cell.
class XlsReader
{
public:
    // Files larger than this are not read.
    static constexpr size_t kMaxFileSize = 512 * 1024 * 1024;

    // Opens and parses the workbook at the UTF-8 path; throws XlsException.
    explicit XlsReader(const std::string& path);

    unsigned int sheetCount() const;
    // Starts the cell iteration of a sheet (0-based, workbook order).
    void startSheet(unsigned int index);
    // The next non-blank cell of the sheet, row by row and column by column;
    // the blank end marker after the last one.
    XlsCell nextCell();
    // Roughly the size of the workbook's text in bytes (at least its size for
    // most workbooks): what a caller may reserve.
    size_t textSizeHint() const;

private:
    std::unique_ptr<BiffWorkbook> m_workbook;
    bool m_started = false;
};

} // namespace xls

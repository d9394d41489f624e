/*
 * Opens an xls file, pulls the workbook stream out of its compound file and hands it to
 * BiffWorkbook, then serves that workbook's sheets and cells through a cursor. startSheet must
 * come before nextCell. m_started records that a sheet was started and drops back to false once
 * the sheet is exhausted. Further calls then keep returning the blank end marker until another
 * sheet is started.
 */
#include "XlsReader.h"

#include "CompoundFile.h"

#include "Base/RegularFile.h"

namespace xls {

namespace {

// The whole file; throws XlsException when it is not a regular file or
// cannot be read.
std::vector<unsigned char> readFile(const std::string& path)
{
    Base::RegularFile file(path);
    if (!file.isOpen())
        throw XlsException("Unable to open file");
    // The size is checked before anything is read, so a file above kMaxFileSize is never loaded
    // into memory.
    if (file.size() > XlsReader::kMaxFileSize)
        throw XlsException("File too large");
    std::vector<unsigned char> data;
    if (!file.readAll(data))
        throw XlsException("Unable to open file");
    return data;
}

} // namespace

XlsReader::XlsReader(const std::string& path)
{
    std::vector<unsigned char> stream;
    if (!CompoundFile(readFile(path)).readStream({"Workbook", "Book"}, stream))
        throw XlsException("Not an Excel workbook");
    m_workbook.reset(new BiffWorkbook(std::move(stream)));
}

unsigned int XlsReader::sheetCount() const
{
    return static_cast<unsigned int>(m_workbook->sheetCount());
}

void XlsReader::startSheet(unsigned int index)
{
    if (index >= m_workbook->sheetCount())
        throw XlsException("No such sheet");
    m_workbook->startSheet(index);
    m_started = true;
}

size_t XlsReader::textSizeHint() const
{
    return m_workbook->streamSize();
}

XlsCell XlsReader::nextCell()
{
    XlsCell cell;
    BiffCell next;
    if (m_started && m_workbook->nextCell(next)) {
        cell.row = next.row;
        cell.column = next.column;
        cell.text = std::move(next.text);
        cell.blank = false;
    } else {
        m_started = false;
    }
    return cell;
}

} // namespace xls

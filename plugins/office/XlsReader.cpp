#include "XlsReader.h"

#include "CompoundFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xls {

namespace {

// The whole file; throws XlsException when it cannot be read.
std::vector<unsigned char> readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw XlsException("Unable to open file");
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw XlsException("Unable to open file");
    }
    if (static_cast<unsigned long long>(info.st_size) > XlsReader::kMaxFileSize) {
        ::close(fd);
        throw XlsException("File too large");
    }
    std::vector<unsigned char> data(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    data.resize(done);
    return data;
}

} // namespace

XlsException::XlsException(const std::string& message) : std::runtime_error("XlsReader: " + message)
{
}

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

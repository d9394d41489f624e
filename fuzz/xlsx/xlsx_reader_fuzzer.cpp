// Feeds arbitrary bytes to the xlsx reader: the first byte chooses whether the
// rest is a whole package, or a worksheet, shared-string or workbook part
// inside an otherwise valid package.
#include "XlsxWorkbookReader.h"

#include <QByteArray>

#include <zip.h>

#include <cstdint>

namespace {

// Points the package root at xl/workbook.xml, which is the part the reader starts from.
const char* const kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\""
    " Target=\"xl/workbook.xml\"/></Relationships>";
// Both sheets name rId1, so the one worksheet part is reached twice; rId2 in the workbook's
// relations is the shared-string table.
const char* const kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"B\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>";
const char* const kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\""
    " Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\""
    " Target=\"sharedStrings.xml\"/></Relationships>";
// A1 and B1 are shared-string indexes 0 and 1, while C1 holds the plain number 2.5.
const char* const kSheet =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
    "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\"><v>2.5</v></c></row></sheetData></worksheet>";
// Index 0 is plain text "a"; index 1 is rich text whose two runs read "b" and "c".
const char* const kSharedStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si>"
    "<si><r><t>b</t></r><r><t>c</t></r></si></sst>";

// A stored (uncompressed) package of the five parts, one of them replaced.
QByteArray package(int replaced, const QByteArray& content)
{
    // The row index is what `replaced` names: 1 is the workbook, 3 the worksheet and 4 the shared
    // strings.
    const QByteArray parts[][2] = {
        {"_rels/.rels", kRootRels},
        {"xl/workbook.xml", kWorkbook},
        {"xl/_rels/workbook.xml.rels", kWorkbookRels},
        {"xl/worksheets/sheet1.xml", kSheet},
        {"xl/sharedStrings.xml", kSharedStrings},
    };
    zip_error_t error;
    zip_error_init(&error);
    // The archive is built into an empty memory buffer, and ZIP_TRUNCATE starts it empty.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* zip = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        if (buffer)
            zip_source_free(buffer);
        return QByteArray();
    }
    // zip_close and zip_discard free the source the archive owns; this extra reference keeps the
    // buffer readable afterwards, and the zip_source_free below drops it.
    zip_source_keep(buffer);
    for (int i = 0; i < 5; ++i) {
        // zip_source_buffer with freep 0 does not copy, so `content` and `parts` must outlive
        // zip_close, where the data is read.
        const QByteArray& data = i == replaced ? content : parts[i][1];
        zip_source_t* source = zip_source_buffer(zip, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        const zip_int64_t index = source ? zip_file_add(zip, parts[i][0].constData(), source, 0) : -1;
        // When a part cannot be added it is left out, and the package goes on without it.
        if (index < 0) {
            if (source)
                zip_source_free(source);
            continue;
        }
        // Storing the part uncompressed keeps its bytes in the archive exactly as given.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    QByteArray bytes;
    // A failed close yields an empty QByteArray, which is then handed to the reader.
    if (zip_close(zip) != 0) {
        zip_discard(zip);
    } else if (zip_source_open(buffer) == 0) {
        char chunk[4096];
        zip_int64_t n;
        while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<qsizetype>(n));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Drops the selector byte; an input of one byte leaves `rest` empty.
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    // Smaller limits than the program's, so that one input stays quick.
    XlsxWorkbookReader::Limits limits;
    limits.partSize = 16 * 1024 * 1024;
    limits.inflatedSize = 64 * 1024 * 1024;
    // For example, first byte 0x07 gives 7 % 4 = 3, which lands in default and replaces the
    // workbook part (index 1).
    switch (data[0] % 4) {
    case 0:
        XlsxWorkbookReader::readData(rest, limits);
        break;
    case 1:
        XlsxWorkbookReader::readData(package(3, rest), limits);
        break;
    case 2:
        XlsxWorkbookReader::readData(package(4, rest), limits);
        break;
    default:
        XlsxWorkbookReader::readData(package(1, rest), limits);
        break;
    }
    return 0;
}

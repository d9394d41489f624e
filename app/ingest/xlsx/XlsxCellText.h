#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class XlsxPackage;
class XlsxXmlScanner;

// The shared-string table of a workbook, held as one pool of UTF-16 text.
class XlsxSharedStrings
{
public:
    // Entries of the table kept; later ones read as empty.
    static constexpr size_t kMaxSharedStrings = 8 * 1024 * 1024;

    // Reads the table part; its characters past the package's limit of
    // shared-string text read as empty.
    void read(XlsxPackage& package, const QString& name);

    // The string at `index`; empty for an index out of the table.
    std::u16string_view at(qint64 index) const;

private:
    // The strings one after another, and where each ends.
    std::u16string m_pool;
    std::vector<uint32_t> m_ends;
};

// The text of cells: string items, cell references and numbers.
namespace XlsxCellText {

// Reads the rest of a string item (si or is) whose start tag was just read:
// the text of its t children and of the t children of its runs (r), joined;
// phonetic runs are left out. At most `limit` characters are appended.
void readStringItem(XlsxXmlScanner& part, std::u16string& text, size_t limit);

// "B12" -> row 12, column 2.
bool parseCellReference(std::string_view reference, quint32& row, quint32& column);

// Characters of a number as XML gives them: digits, sign, point, exponent.
bool parseNumber(std::u16string_view text, double& value);

// Shortest round-trip form of a number, as QVariant::toString gives it: the
// shortest digits that read back as the same double, in decimal form unless
// the exponent form (two-digit exponent at least) is shorter. Writes at most
// 32 characters to `out` and returns their count.
qsizetype formatNumber(double value, char* out);

inline QStringView view(std::u16string_view text)
{
    return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}

inline bool isDigits(std::u16string_view text)
{
    if (text.empty())
        return false;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace XlsxCellText

#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

class XlsxPackage;
class XlsxSharedStrings;
class XlsxXmlScanner;

// The text of one worksheet, its cells in row and column order. Cell values
// go straight into the workbook's text; each cell leaves its place and where
// its value starts, 8 bytes (12 for places past the packed range). Cells
// stored out of order are put in order at the end of the sheet.
class XlsxWorksheetReader
{
public:
    XlsxWorksheetReader(XlsxPackage& package, const XlsxSharedStrings& sharedStrings, qsizetype limit);

    // Reads the worksheet part and appends its cell values to the text (and
    // to the list, when given).
    void read(const QString& name, QString& text, QStringList* cells);

private:
    // An array of plain values that grows with realloc: a large block moves by
    // remapping its pages, never by a copy that holds both blocks at once.
    template <typename T>
    class GrowingArray
    {
    public:
        GrowingArray() = default;
        GrowingArray(const GrowingArray&) = delete;
        GrowingArray& operator=(const GrowingArray&) = delete;
        ~GrowingArray() { std::free(m_data); }

        void push_back(const T& value)
        {
            if (m_size == m_capacity) {
                const size_t capacity = std::max<size_t>(1024, m_capacity * 2);
                T* data = static_cast<T*>(std::realloc(m_data, capacity * sizeof(T)));
                if (!data)
                    throw std::bad_alloc();
                m_data = data;
                m_capacity = capacity;
            }
            m_data[m_size++] = value;
        }
        void release()
        {
            std::free(m_data);
            m_data = nullptr;
            m_size = m_capacity = 0;
        }
        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        T& operator[](size_t i) { return m_data[i]; }
        const T& operator[](size_t i) const { return m_data[i]; }
        T* begin() { return m_data; }
        T* end() { return m_data + m_size; }
        const T* begin() const { return m_data; }
        const T* end() const { return m_data + m_size; }

    private:
        T* m_data = nullptr;
        size_t m_size = 0;
        size_t m_capacity = 0;
    };

    struct WideCell
    {
        quint32 row;
        quint32 column;
        quint32 start;
    };
    // Packed: row (21 bits), column (17 bits), start (26 bits).
    static constexpr int kColumnShift = 26;
    static constexpr int kRowShift = 43;

    void readCell(XlsxXmlScanner& part, QString& text);
    void appendCellText(QString& text, bool hasInline) const;
    void addCell(size_t start);
    // The starts of the cells in the order read, for the cells of an
    // ordered sheet.
    void listCells(const QString& text, QStringList* cells) const;
    // Cells stored out of order: sorted by row and column; of two cells at
    // one place the later one counts. Where a value ends comes from a bitmap
    // of where values start.
    void putInOrder(QString& text, QStringList* cells);

    XlsxPackage& m_package;
    const XlsxSharedStrings& m_sharedStrings;
    const size_t m_limit;
    qsizetype m_base = 0;
    quint32 m_row = 0;
    quint32 m_column = 0;
    bool m_ordered = true;
    quint32 m_lastRow = 0;
    quint32 m_lastColumn = 0;
    size_t m_cellCount = 0;
    GrowingArray<quint64> m_packed;
    GrowingArray<WideCell> m_wide;
    // The cell being read.
    std::string m_type;
    std::u16string m_value;
    std::u16string m_inline;
};

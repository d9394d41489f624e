#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads the text of an xlsx workbook (transitional or strict OOXML) straight
// from its package, streaming every part: the values of all non-empty cells
// of all worksheets in workbook order, each sheet row by row and within a row
// column by column, joined without separators. Shared and inline strings give
// their text (rich-text runs joined), numbers their shortest round-trip form
// (12, 2.5), booleans true or false, formulas their stored result, error cells
// their error text; chart sheets give nothing. A file that is not a readable
// workbook gives an empty text.
class XlsxWorkbookReader
{
public:
    // Inflated bytes read from one part of the package, and from all of them.
    static constexpr qint64 kMaxPartSize = 256LL * 1024 * 1024;
    static constexpr qint64 kMaxInflatedSize = 1024LL * 1024 * 1024;
    // Characters of the text of one workbook; the text up to it is kept.
    static constexpr qsizetype kMaxTextLength = 16 * 1024 * 1024;
    // Characters of the shared-string table kept in memory; strings past it
    // read as empty.
    static constexpr qsizetype kMaxSharedStringsLength = 32 * 1024 * 1024;

    // The limits a read keeps to; the defaults are the constants above.
    struct Limits
    {
        qint64 partSize = kMaxPartSize;
        qint64 inflatedSize = kMaxInflatedSize;
        qsizetype textLength = kMaxTextLength;
        qsizetype sharedStringsLength = kMaxSharedStringsLength;
    };

    static QString readFile(const QString& path);
    static QString readFile(const QString& path, const Limits& limits);
    static QString readData(const QByteArray& data);
    static QString readData(const QByteArray& data, const Limits& limits);
    // The values whose concatenation readFile gives, one per cell.
    static QStringList cellValues(const QString& path);
};

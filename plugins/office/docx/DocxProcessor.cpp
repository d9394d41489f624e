/*
 * Extracts docx text by walking the document's cursors. It first treats every body child as a
 * paragraph, then every body child from the first table on as a table, going down through rows,
 * cells and paragraphs to each run's first w:t. office::appendCapped converts and appends each
 * run's text and reports when MaxTextChars is reached. Every loop stops on that, or when its
 * cursor runs out.
 */
#include "DocxProcessor.h"

#include "DocxDocument.h"
#include "Utf8Convert.h"
#include "XmlPart.h"

DocxProcessor::DocxProcessor() = default;

DocxProcessor::~DocxProcessor() = default;

std::size_t DocxProcessor::maxTextChars()
{
    return office::MaxTextChars;
}

std::wstring DocxProcessor::text(const std::wstring& fullPath)
{
    DocxDocument document(office::toUtf8Strict(fullPath));
    document.load();

    std::wstring result;
    DocxParagraph& paragraph = document.firstParagraph();
    for (;;) {
        appendParagraphText(paragraph, result);
        // The text is appended before the validity check. This is harmless once the cursor has run
        // out, because a null node yields an empty string.
        if (!paragraph.isValid() || result.size() >= office::MaxTextChars)
            break;
        paragraph.advance();
    }
    DocxTable& table = document.firstTable();
    for (;;) {
        appendTableText(table, result);
        if (!table.isValid() || result.size() >= office::MaxTextChars)
            break;
        table.advance();
    }
    return result;
}

void DocxProcessor::appendParagraphText(DocxParagraph& paragraph, std::wstring& result)
{
    DocxRun& run = paragraph.firstRun();
    for (;;) {
        if (!office::appendCapped(result, run.text().c_str()))
            return;
        if (!run.isValid())
            return;
        run.advance();
    }
}

void DocxProcessor::appendTableText(DocxTable& table, std::wstring& result)
{
    DocxTableRow& row = table.firstRow();
    for (;;) {
        DocxTableCell& cell = row.firstCell();
        for (;;) {
            DocxParagraph& paragraph = cell.firstParagraph();
            for (;;) {
                appendParagraphText(paragraph, result);
                if (!paragraph.isValid() || result.size() >= office::MaxTextChars)
                    break;
                paragraph.advance();
            }
            if (!cell.isValid() || result.size() >= office::MaxTextChars)
                break;
            cell.advance();
        }
        if (!row.isValid() || result.size() >= office::MaxTextChars)
            return;
        row.advance();
    }
}

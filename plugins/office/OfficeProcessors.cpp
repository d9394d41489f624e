#include "OfficeProcessors.h"

#include "Utf8Convert.h"
#include "XlsReader.h"

#include <algorithm>

std::wstring UnreadProcessor::text(const std::wstring&)
{
    return std::wstring();
}

std::wstring XlsProcessor::text(const std::wstring& fullPath)
{
    xls::XlsReader reader(office::toUtf8Strict(fullPath));
    std::wstring result;
    result.reserve(std::min(reader.textSizeHint(), kMaxTextLength));
    for (unsigned int sheet = 0; sheet < reader.sheetCount(); ++sheet) {
        reader.startSheet(sheet);
        for (;;) {
            const xls::XlsCell cell = reader.nextCell();
            // Past the first guess the text grows once, to the cap: capacity
            // that is never written is never resident, and no copy doubles it.
            if (result.size() + cell.text.size() > result.capacity())
                result.reserve(std::max(kMaxTextLength, result.size() + cell.text.size()));
            office::appendUtf8Strict(cell.text.data(), cell.text.size(), result);
            if (result.size() >= kMaxTextLength) {
                result.resize(kMaxTextLength);
                return result;
            }
            if (cell.blank)
                break;
        }
    }
    return result;
}

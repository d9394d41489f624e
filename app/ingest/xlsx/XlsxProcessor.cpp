/*
 * Adapts XlsxWorkbookReader::readFile to the ToText processor interface, converting path and text
 * between std::wstring and QString.
 */
#include "ingest/xlsx/XlsxProcessor.h"

#include "ingest/xlsx/XlsxWorkbookReader.h"

XlsxProcessor::XlsxProcessor(QObject* parent) : QObject(parent)
{
}

std::wstring XlsxProcessor::text(const std::wstring& path)
{
    return XlsxWorkbookReader::readFile(QString::fromStdWString(path)).toStdWString();
}

/*
 * Hands out a new parentless XlsxProcessor each time this creator is asked.
 */
#include "ingest/xlsx/XlsxCreator.h"

#include "ingest/xlsx/XlsxProcessor.h"

XlsxCreator::XlsxCreator(const std::wstring& fileType, QObject* parent)
    : QObject(parent), ToText::Creator(fileType)
{
}

ToText::Processor* XlsxCreator::createProcessor()
{
    return new XlsxProcessor();
}

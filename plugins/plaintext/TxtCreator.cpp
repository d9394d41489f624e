/*
 * Hands the framework a new TxtProcessor each time one is asked for.
 */
#include "TxtCreator.h"

#include "TxtProcessor.h"

TxtCreator::TxtCreator(const std::wstring& fileType) : ToText::Creator(fileType)
{
}

ToText::Processor* TxtCreator::createProcessor()
{
    return new TxtProcessor();
}

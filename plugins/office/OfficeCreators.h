#pragma once

#include "OfficeProcessors.h"
#include "ToText/Creator.h"

#include "DocxProcessor.h"
#include "PptxProcessor.h"

#define BRINDLEMOSS_EXPORT __attribute__((visibility("default")))

// A creator whose processors are of class P. The plug-in's creator classes
// below are this with their own names; copies and moves copy the file type.
template <typename P>
class OfficeCreator : public ToText::Creator
{
public:
    explicit OfficeCreator(const std::wstring& fileType) : ToText::Creator(fileType) {}
    OfficeCreator(const OfficeCreator& other) = default;
    OfficeCreator(OfficeCreator&& other) : ToText::Creator(other) {}
    OfficeCreator& operator=(const OfficeCreator& other) = default;
    OfficeCreator& operator=(OfficeCreator&& other)
    {
        ToText::Creator::operator=(other);
        return *this;
    }

    ToText::Processor* createProcessor() override { return new P(); }
};

// Inherited constructors keep the access they have in OfficeCreator.
class BRINDLEMOSS_EXPORT DocCreator : public OfficeCreator<DocProcessor> { using OfficeCreator::OfficeCreator; };
class BRINDLEMOSS_EXPORT DocxCreator : public OfficeCreator<DocxProcessor> { using OfficeCreator::OfficeCreator; };
class BRINDLEMOSS_EXPORT PptCreator : public OfficeCreator<PptProcessor> { using OfficeCreator::OfficeCreator; };
class BRINDLEMOSS_EXPORT PptxCreator : public OfficeCreator<PptxProcessor> { using OfficeCreator::OfficeCreator; };
class BRINDLEMOSS_EXPORT XlsCreator : public OfficeCreator<XlsProcessor> { using OfficeCreator::OfficeCreator; };
class BRINDLEMOSS_EXPORT WPSCreator : public OfficeCreator<WPSProcessor> { using OfficeCreator::OfficeCreator; };
// Exported but never registered: the program registers its own xlsx creator.
class BRINDLEMOSS_EXPORT XlsxCreator : public OfficeCreator<XlsxProcessor> { using OfficeCreator::OfficeCreator; };

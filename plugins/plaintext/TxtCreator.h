#pragma once

#include "ToText/Creator.h"

// Makes a TxtProcessor for one plain-text file type.
class TxtCreator : public ToText::Creator
{
public:
    explicit TxtCreator(const std::wstring& fileType);

    ToText::Processor* createProcessor() override;
};

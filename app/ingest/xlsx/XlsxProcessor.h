#pragma once

#include "ToText/Processor.h"

#include <QObject>

// The text of an xlsx workbook: the values of all non-empty cells of all
// worksheets in workbook order, row by row, joined without separators.
class XlsxProcessor : public QObject, public ToText::Processor
{
    Q_OBJECT

public:
    explicit XlsxProcessor(QObject* parent = nullptr);

    std::wstring text(const std::wstring& path) override;
};

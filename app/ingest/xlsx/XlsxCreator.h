#pragma once

#include "ToText/Creator.h"

#include <QObject>

// Creator of the program's own xlsx processor; start-up registers it for
// "xlsx" after the plug-ins are loaded, so it wins over any plug-in.
class XlsxCreator : public QObject, public ToText::Creator
{
    Q_OBJECT

public:
    explicit XlsxCreator(const std::wstring& fileType, QObject* parent = nullptr);

    // A new XlsxProcessor without parent; the caller owns it.
    ToText::Processor* createProcessor() override;
};

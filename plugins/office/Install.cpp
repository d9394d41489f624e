/*
 * Registers one creator per file type with the program's creator manager; only xls gets real text
 * extraction, the other types yield empty text.
 */
#include "OfficeCreators.h"

#include "ToText/CreatorManager.h"

TOTEXT_PLUGIN_EXPORT void install()
{
    ToText::CreatorManager& manager = Base::Singleton<ToText::CreatorManager>::getSingleton();
    manager.addCreator(new DocCreator(L"doc"));
    manager.addCreator(new DocxCreator(L"docx"));
    manager.addCreator(new PptCreator(L"ppt"));
    manager.addCreator(new PptxCreator(L"pptx"));
    manager.addCreator(new XlsCreator(L"xls"));
    manager.addCreator(new WPSCreator(L"wps"));
}

// Empty: the creators that install added are not removed here.
TOTEXT_PLUGIN_EXPORT void uninstall()
{
}

/*
 * Registers a TxtCreator for each listed file type with the CreatorManager singleton when the
 * plugin is installed; uninstalling it does nothing.
 */
#include "TxtCreator.h"

#include "ToText/CreatorManager.h"

TOTEXT_PLUGIN_EXPORT void install()
{
    static const wchar_t* const types[] = {
        L"txt", L"log", L"xml", L"josn", L"c", L"h", L"cpp", L"hpp",
        L"csv", L"yml", L"java", L"kt", L"php", L"js", L"html", L"md",
    };
    for (const wchar_t* type : types)
        Base::Singleton<ToText::CreatorManager>::getSingleton().addCreator(new TxtCreator(type));
}

TOTEXT_PLUGIN_EXPORT void uninstall()
{
}

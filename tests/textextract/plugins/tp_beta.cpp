// Test plug-in: registers "beta" and replaces "alpha".
#include "ToText/CreatorManager.h"

namespace {

// Returns the same text whatever path it is given.
class FixedProcessor : public ToText::Processor
{
public:
    explicit FixedProcessor(std::wstring text) : m_text(std::move(text)) {}
    std::wstring text(const std::wstring&) override { return m_text; }

private:
    std::wstring m_text;
};

class FixedCreator : public ToText::Creator
{
public:
    FixedCreator(const std::wstring& type, std::wstring text) : ToText::Creator(type), m_text(std::move(text)) {}
    ToText::Processor* createProcessor() override { return new FixedProcessor(m_text); }

private:
    std::wstring m_text;
};

} // namespace

TOTEXT_PLUGIN_EXPORT void install()
{
    auto& manager = Base::Singleton<ToText::CreatorManager>::getSingleton();
    manager.addCreator(new FixedCreator(L"beta", L"beta text"));
    // Registered under "alpha", so it replaces any "alpha" creator added earlier; whichever
    // library the list names last wins the type.
    manager.addCreator(new FixedCreator(L"alpha", L"alpha from beta"));
}

// Nothing to undo, since the manager never deletes its creators.
TOTEXT_PLUGIN_EXPORT void uninstall()
{
}

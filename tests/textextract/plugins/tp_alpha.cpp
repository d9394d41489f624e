// Test plug-in: registers "alpha"; its processor logs through the shared
// logger and names the install run that made its creator.
#include "Base/Logger.h"
#include "ToText/CreatorManager.h"

namespace {

int installRuns = 0;

class AlphaProcessor : public ToText::Processor
{
public:
    explicit AlphaProcessor(int run) : m_run(run) {}
    std::wstring text(const std::wstring& fullPath) override
    {
        if (Base::Logger* logger = Base::Singleton<Base::Logger>::getSingletonPtr())
            logger->writeDebug(L"alpha reads " + fullPath);
        return L"alpha#" + std::to_wstring(m_run) + L":" + fullPath;
    }

private:
    int m_run;
};

class AlphaCreator : public ToText::Creator
{
public:
    explicit AlphaCreator(int run) : ToText::Creator(L"alpha"), m_run(run) {}
    ToText::Processor* createProcessor() override { return new AlphaProcessor(m_run); }

private:
    int m_run;
};

} // namespace

TOTEXT_PLUGIN_EXPORT void install()
{
    ++installRuns;
    Base::Singleton<ToText::CreatorManager>::getSingleton().addCreator(new AlphaCreator(installRuns));
}

TOTEXT_PLUGIN_EXPORT void uninstall()
{
}

TOTEXT_PLUGIN_EXPORT int tp_alpha_runs()
{
    return installRuns;
}

/*
 * Maps file types to creators. createProcessor looks types up exactly as given, while canRead and
 * text first lower-case the path's extension, so "/a/B.TXT" finds "txt". Each call builds a new
 * processor owned by a shared_ptr.
 */
#include "ToText/CreatorManager.h"

#include "Base/StringUtil.h"

BASE_SINGLETON_DEFINE(ToText::CreatorManager)

namespace ToText {

CreatorManager::CreatorManager() = default;

CreatorManager::~CreatorManager()
{
    // The creators belong to the process; only the keys go.
    m_creators.clear();
}

void CreatorManager::addCreator(Creator* creator)
{
    if (!creator)
        return;
    // operator[] overwrites an existing entry; the earlier creator is dropped from the map but not
    // deleted.
    m_creators[creator->getFileType()] = creator;
}

boost::shared_ptr<Processor> CreatorManager::createProcessor(const std::wstring& fileType)
{
    const auto it = m_creators.find(fileType);
    if (it == m_creators.end())
        return boost::shared_ptr<Processor>();
    return boost::shared_ptr<Processor>(it->second->createProcessor());
}

bool CreatorManager::canRead(const std::wstring& path)
{
    const std::wstring ext = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(path));
    return m_creators.find(ext) != m_creators.end();
}

std::wstring CreatorManager::text(const std::wstring& path)
{
    if (!canRead(path))
        return std::wstring();
    const std::wstring ext = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(path));
    boost::shared_ptr<Processor> processor = createProcessor(ext);
    // A creator may still return null.
    if (!processor)
        return std::wstring();
    return processor->text(path);
}

} // namespace ToText

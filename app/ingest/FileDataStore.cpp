#include "ingest/FileDataStore.h"

#include "Base/DateTime.h"
#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/FileDataService.h"
#include "ToText/CreatorManager.h"

#include <QDir>

#include <exception>

namespace {

void writeDebug(const std::wstring& line)
{
    if (Base::Logger* logger = Base::Logger::getSingletonPtr())
        logger->writeDebug(line);
}

} // namespace

std::wstring FileDataStore::extractText(const std::wstring& path, const std::wstring& extension)
{
    std::wstring text;
    ToText::CreatorManager* creators = ToText::CreatorManager::getSingletonPtr();
    if (!creators)
        return text;
    try {
        boost::shared_ptr<ToText::Processor> processor = creators->createProcessor(extension);
        if (!processor)
            return text;
        text = processor->text(path);
        if (extension == L"docx" || extension == L"wps")
            writeDebug(path + text);
    } catch (const std::exception&) {
        // Stored with the text held when the extraction failed.
    } catch (...) {
        // Plug-ins may throw anything; the file is stored all the same.
    }
    return text;
}

FileDataPtr FileDataStore::store(const std::wstring& path, const std::wstring& extension)
{
    std::wstring text = extractText(path, extension);
    writeDebug(path);

    FileDataService* files = FileDataService::getSingletonPtr();
    if (!files)
        return FileDataPtr();

    FileDataPtr record(new FileData());
    record->fullPath = path;
    record->extension = extension;
    record->content = std::move(text);
    record->updateTime = Base::DateTime::now();

    if (FileDataPtr stored = files->getByFullPath(path)) {
        stored->extension = record->extension;
        stored->content = std::move(record->content);
        stored->fullPath = record->fullPath;
        stored->updateTime = Base::DateTime::now();
        return files->update(stored) ? stored : FileDataPtr();
    }
    return files->add(record) ? record : FileDataPtr();
}

FileDataPtr FileDataStore::createFileData(const QString& path)
{
    const std::wstring fullPath = QDir::toNativeSeparators(path).toStdWString();
    const std::wstring extension = Base::StringUtil::getFileExtension(fullPath);
    if (extension.empty())
        return FileDataPtr();
    return store(fullPath, Base::StringUtil::toLower(extension));
}

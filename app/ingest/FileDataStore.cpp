#include "ingest/FileDataStore.h"

#include "Base/DateTime.h"
#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/FileDataService.h"
#include "ToText/CreatorManager.h"

#include <QDir>
#include <QFile>

#include <exception>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
    if (!creators || isStoreFile(QString::fromStdWString(path)))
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

FileDataPtr FileDataStore::makeRecord(const std::wstring& path, const std::wstring& extension, bool extract)
{
    return recordWithText(path, extension, extract ? extractText(path, extension) : std::wstring());
}

FileDataPtr FileDataStore::recordWithText(const std::wstring& path, const std::wstring& extension, std::wstring text)
{
    writeDebug(path);

    FileDataPtr record(new FileData());
    record->fullPath = path;
    record->extension = extension;
    record->content = std::move(text);
    record->updateTime = Base::DateTime::now();
    return record;
}

FileDataPtr FileDataStore::store(const std::wstring& path, const std::wstring& extension)
{
    FileDataPtr record = makeRecord(path, extension);
    FileDataService* files = FileDataService::getSingletonPtr();
    if (!files)
        return FileDataPtr();
    // An upsert by path: an existing record keeps its id.
    return files->add(record) ? record : FileDataPtr();
}

bool FileDataStore::isStoreFile(const QString& path)
{
    DatabasePool* pool = DatabasePool::getSingletonPtr();
    if (!pool || path.isEmpty())
        return false;
    // Device and inode never change for a file: what the kernel holds is
    // enough, without asking a FUSE server for fresh attributes.
    struct stat file = {};
#if defined(STATX_INO) && defined(AT_STATX_DONT_SYNC)
    struct statx known = {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_DONT_SYNC, STATX_INO, &known) != 0)
        return false;
    file.st_dev = makedev(known.stx_dev_major, known.stx_dev_minor);
    file.st_ino = known.stx_ino;
#else
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return false;
#endif
    const std::string store = pool->path();
    // Only a file of the store's own file system can be one of its files:
    // the others take this one stat. The store's companions come and go, so
    // they are looked at again for each file of that file system.
    {
        static std::mutex lock;
        static std::string knownStore;
        static dev_t storeDevice = 0;
        std::lock_guard<std::mutex> locked(lock);
        if (knownStore != store) {
            struct stat own = {};
            if (::stat(store.c_str(), &own) == 0) {
                knownStore = store;
                storeDevice = own.st_dev;
            }
        }
        if (knownStore == store && file.st_dev != storeDevice)
            return false;
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat own = {};
        if (::stat((store + suffix).c_str(), &own) == 0 && own.st_dev == file.st_dev && own.st_ino == file.st_ino)
            return true;
    }
    return false;
}

FileDataPtr FileDataStore::createFileData(const QString& path)
{
    const std::wstring fullPath = QDir::toNativeSeparators(path).toStdWString();
    const std::wstring extension = Base::StringUtil::getFileExtension(fullPath);
    if (extension.empty())
        return FileDataPtr();
    return store(fullPath, Base::StringUtil::toLower(extension));
}

#include "Quillfen/FileQueue.h"

#include "Base/StringUtil.h"
#include "Ledgerwick/FileItemCacheSerivice.h"

#include <QReadLocker>
#include <QWriteLocker>

BASE_SINGLETON_DEFINE(FileQueue)

FileQueue::FileQueue(QObject* parent)
    : QObject(parent)
{
}

FileQueue::~FileQueue() = default;

void FileQueue::addItem(const boost::shared_ptr<FileItemCache>& item)
{
    if (!item)
        return;
    const std::wstring ext = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(item->fullPath));
    if (!isSupportFormat(QString::fromStdWString(ext)))
        return;
    if (FileItemCacheSerivice* service = FileItemCacheSerivice::getSingletonPtr())
        service->add(item);
}

void FileQueue::addSupportFormat(const QString& ext)
{
    QWriteLocker locker(&formatLock);
    supportFormats[ext] = true;
}

void FileQueue::removeSupportFormat(const QString& ext)
{
    QWriteLocker locker(&formatLock);
    supportFormats.erase(ext);
}

void FileQueue::clearSuportFormat()
{
    QWriteLocker locker(&formatLock);
    supportFormats.clear();
}

bool FileQueue::isSupportFormat(const QString& ext)
{
    QReadLocker locker(&formatLock);
    return supportFormats.find(ext) != supportFormats.end();
}

const std::map<QString, bool>& FileQueue::getSupportFormats()
{
    return supportFormats;
}

std::vector<boost::shared_ptr<FileItemCache>> FileQueue::getReadyItems()
{
    std::vector<boost::shared_ptr<FileItemCache>> items;
    if (FileItemCacheSerivice* service = FileItemCacheSerivice::getSingletonPtr())
        items = service->getDatas(BatchSize);
    removeFileItems(items);
    return items;
}

void FileQueue::removeFileItems(const std::vector<boost::shared_ptr<FileItemCache>>& items)
{
    std::vector<int> ids;
    ids.reserve(items.size());
    for (const auto& item : items) {
        if (item)
            ids.push_back(item->id);
    }
    if (FileItemCacheSerivice* service = FileItemCacheSerivice::getSingletonPtr())
        service->remove(ids);
}

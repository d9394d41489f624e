#include "Quillfen/FileQueue.h"

#include "Quillfen/SendFileWorkerV2.h"

#include "Base/StringUtil.h"
#include "Ledgerwick/FileItemCacheSerivice.h"

#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>

BASE_SINGLETON_DEFINE(FileQueue)

namespace {

// The rows of the calling thread's grouping; none while it has no grouping.
thread_local std::vector<boost::shared_ptr<FileItemCache>>* t_group = nullptr;

} // namespace

FileQueue::Grouping::Grouping()
{
    if (t_group)
        return;
    t_group = new std::vector<boost::shared_ptr<FileItemCache>>();
    t_group->reserve(GroupSize);
    owner = true;
}

FileQueue::Grouping::~Grouping()
{
    if (!owner)
        return;
    std::vector<boost::shared_ptr<FileItemCache>>* rows = t_group;
    t_group = nullptr;
    storeGroup(*rows);
    delete rows;
}

void FileQueue::storeGroup(std::vector<boost::shared_ptr<FileItemCache>>& rows)
{
    if (rows.empty())
        return;
    // Rows the store refuses are kept by the service and queued once it
    // takes writes: none is lost here.
    if (FileItemCacheSerivice* service = FileItemCacheSerivice::getSingletonPtr())
        service->add(rows);
    // The group's rows woke the announcer while they were held here, and
    // wake-ups that come while it emits are lost: one announcement per batch
    // of the group, so that none of its rows waits for the announce period.
    const int batches = static_cast<int>((rows.size() + BatchSize - 1) / BatchSize);
    rows.clear();
    if (SendFileWorkerV2* announcer = SendFileWorkerV2::getSingletonPtr())
        announcer->wakeupTimes(batches);
}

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
    if (t_group) {
        t_group->push_back(item);
        if (t_group->size() >= static_cast<size_t>(GroupSize))
            storeGroup(*t_group);
        return;
    }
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

std::vector<std::wstring> FileQueue::supportFormatList()
{
    QReadLocker locker(&formatLock);
    std::vector<std::wstring> formats;
    formats.reserve(supportFormats.size());
    for (const auto& format : supportFormats)
        formats.push_back(format.first.toStdWString());
    return formats;
}

std::vector<boost::shared_ptr<FileItemCache>> FileQueue::getReadyItems()
{
    std::vector<boost::shared_ptr<FileItemCache>> items;
    if (FileItemCacheSerivice* service = FileItemCacheSerivice::getSingletonPtr())
        items = service->getDatas(BatchSize);
    return items;
}

std::vector<boost::shared_ptr<FileItemCache>>
FileQueue::getReadyItemsAfter(int afterId,
                              const std::function<QString(const boost::shared_ptr<FileItemCache>&)>& waitsUnder)
{
    std::vector<boost::shared_ptr<FileItemCache>> items;
    FileItemCacheSerivice* service = FileItemCacheSerivice::getSingletonPtr();
    if (!service)
        return items;
    // Each folder found waiting is left out of the reads that follow, so a
    // long run of waiting rows costs one read per folder, not one per row.
    std::vector<std::wstring> skipped;
    int after = afterId;
    while (items.size() < static_cast<size_t>(BatchSize)) {
        const std::vector<boost::shared_ptr<FileItemCache>> rows = service->getDatasAfter(after, BatchSize, skipped);
        for (const auto& row : rows) {
            after = row->id;
            if (items.size() >= static_cast<size_t>(BatchSize))
                break;
            const QString folder = waitsUnder ? waitsUnder(row) : QString();
            if (folder.isEmpty()) {
                items.push_back(row);
                continue;
            }
            const std::wstring wide = folder.toStdWString();
            if (std::find(skipped.begin(), skipped.end(), wide) == skipped.end())
                skipped.push_back(wide);
        }
        if (rows.size() < static_cast<size_t>(BatchSize))
            break;
    }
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

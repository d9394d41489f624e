#include "ingest/FileTypeLoader.h"

#include "Ledgerwick/ExtensionList.h"
#include "Ledgerwick/GroupTagTypeService.h"
#include "Quillfen/DiskFileScanWorker.h"
#include "Quillfen/FileQueue.h"


FileTypeLoader::FileTypeLoader(QObject* parent)
    : QObject(parent)
{
}

FileTypeLoader::~FileTypeLoader() = default;

QStringList FileTypeLoader::formatsOf(const QString& extName)
{
    return Ledgerwick::parseExtensionList(extName);
}

void FileTypeLoader::load()
{
    GroupTagTypeService* types = GroupTagTypeService::getSingletonPtr();
    FileQueue* queue = FileQueue::getSingletonPtr();
    if (!types || !queue)
        return;
    const std::vector<GroupTagTypeDataPtr> records = types->getTreeData(0, FileTypeRecord);
    bool gained = false;
    for (const GroupTagTypeDataPtr& record : records) {
        if (!record)
            continue;
        for (const QString& format : formatsOf(QString::fromStdWString(record->extName))) {
            gained = gained || !queue->isSupportFormat(format);
            queue->addSupportFormat(format);
        }
    }
    // Files of a new format that were on the disks before are found by
    // scanning the disks again (nothing happens while disk scanning has not
    // started, as at start-up).
    if (gained) {
        if (DiskFileScanWorker* scanning = DiskFileScanWorker::getSingletonPtr())
            scanning->rescanScannedDisks();
    }
}

#pragma once

// Steps over the store that tests of the running program share: the queue
// emptied, the work area's pass over missing files, a disk filled up.

#include "browser/MissingFileCleaner.h"

#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"

#include <QFile>
#include <QtTest>

namespace StorePasses {

// Waits until no queued row is left; false when some are after timeoutMs.
inline bool queueEmptied(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (FileItemCacheSerivice::getSingleton().count() != 0) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The work area's pages over the store, on the program's volumes, until one
// drops no record of a missing file; false when they never stop dropping.
inline bool dropMissing(const QString& volumes)
{
    qputenv("TAMSEL_VOLUMES", volumes.toUtf8());
    for (int pass = 0; pass < 10; ++pass) {
        FileDataInfo page = FileDataService::getSingleton().getPageDatas(0, -1, {}, {}, false, false, 1, 100);
        if (!MissingFileCleaner::removeMissing(page.fileDatas))
            return true;
    }
    return false;
}

// Writes `path` until its disk takes no more.
inline bool fillUp(const QString& path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    return true;
}

} // namespace StorePasses

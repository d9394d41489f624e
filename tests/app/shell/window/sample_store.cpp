// sample_store DATABASE FOLDER [FILES=300]: fills a new database with a
// store to look at (see SampleStore.h).

#include "SampleStore.h"

#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: sample_store DATABASE FOLDER [FILES]\n");
        return 2;
    }
    // Set before QApplication is made, so the program needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The database path is set before the pool is made and initialised.
    qputenv("TAMSEL_DB", argv[1]);
    new DatabasePool();
    if (!DatabasePool::getSingleton().initialize())
        return 1;
    new GroupTagTypeService();
    new FileDataService();
    // The tables must exist before fill adds records.
    GroupTagTypeService::getSingleton().createTable();
    FileDataService::getSingleton().createTable();
    // FILES defaults to 300. A non-numeric value gives 0 through atoi, so no files are written.
    const int stored = SampleStore::fill(QString::fromLocal8Bit(argv[2]), argc > 3 ? std::atoi(argv[3]) : 300);
    std::printf("%d files stored\n", stored);
    // Exits with 1 when nothing was stored, so scripts can tell.
    return stored > 0 ? 0 : 1;
}

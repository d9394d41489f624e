#include "NtfsImage.h"
#include "ProgramRun.h"

#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/stat.h>

namespace {

using IngestTest::addFileType;
using IngestTest::stored;
using IngestTest::writeFile;

} // namespace

// A FIFO and links that leave the volume, on a real NTFS volume mounted with
// ntfs-3g and read by the real program: the ingestion neither waits on the
// FIFO nor stores anything of the links' targets. Legacy Chinese text on the
// same volume is found by a content search.
class TestHostileEntries : public QObject
{
    Q_OBJECT

    QTemporaryDir volumeDir;
    QTemporaryDir outsideDir;
    std::unique_ptr<NtfsImage> image;

private slots:
    void fifoAndLinksStoreNothing()
    {
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        image = std::make_unique<NtfsImage>(volumeDir.path());
        if (!image->create(16))
            QSKIP(qPrintable(image->error()));
        if (!image->mount())
            QSKIP(qPrintable("ntfs-3g cannot mount here: " + image->error()));
        const QString m = image->mountPoint() + '/';

        // Targets outside the volume, and the links to them on it.
        const QByteArray secret = "root-only secret 7f3a";
        QVERIFY(writeFile(outsideDir.filePath("secret.txt"), secret + "\n"));
        QStringList links{"link.txt"};
        QVERIFY(QFile::link(outsideDir.filePath("secret.txt"), m + "link.txt"));
        const QString data = ProgramRun::testDataDir() + "/office/";
        const QMap<QString, QString> office{{"link.docx", "docx/python-docx__blk-paras-and-tables.docx"},
                                            {"link.xlsx", "xlsx/calamine__any_sheets.xlsx"},
                                            {"link.xls", "xls/calamine__any_sheets.xls"}};
        for (auto it = office.cbegin(); it != office.cend(); ++it) {
            if (!QFile::copy(data + it.value(), outsideDir.filePath(it.key())))
                continue;
            QVERIFY(QFile::link(outsideDir.filePath(it.key()), m + it.key()));
            links << it.key();
        }
        QCOMPARE(::mkfifo(QFile::encodeName(m + "x.txt").constData(), 0644), 0);
        QStringList plain;
        for (int i = 0; i < 20; ++i) {
            plain << QStringLiteral("plain%1.txt").arg(i);
            QVERIFY(writeFile(m + plain.last(), QByteArray("text ") + QByteArray::number(i)));
        }
        // GBK text, as a Windows user's editor wrote it.
        QVERIFY(writeFile(m + QStringLiteral("gbk说明.txt"), "\xb1\xb1\xbe\xa9\xcc\xec\xc6\xf8\r\nINFO \xc7\xe7"));
        QVERIFY2(image->unmount() && image->mount(), qPrintable(image->error()));
        QFileInfo fifo(m + "x.txt");
        QVERIFY2(!fifo.isFile() && fifo.exists(), "ntfs-3g keeps the FIFO");
        QVERIFY(QFileInfo(m + "link.txt").isSymLink());

        ProgramRun run;
        QVERIFY(run.prepare() && run.openDatabase());
        for (const char* type : {"txt", "docx", "xlsx", "xls"})
            addFileType(QString::fromLatin1(type));
        run.volumes = QStringLiteral("X=%1,%2").arg(image->path(), image->mountPoint());
        const QByteArray savedLocale = qgetenv("LC_ALL");
        qputenv("LC_ALL", "C.UTF-8");
        QProcess* program = run.start();
        if (savedLocale.isNull())
            qunsetenv("LC_ALL");
        else
            qputenv("LC_ALL", savedLocale);
        QVERIFY(program);

        // The full scan starts 20 seconds after start; every plain file comes
        // through whatever order the FIFO and the links take in the queue.
        auto allPlainStored = [&] {
            for (const QString& name : plain) {
                if (!stored(m + name))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allPlainStored() && stored(m + QStringLiteral("gbk说明.txt")), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);
        for (int i = 0; i < plain.size(); ++i)
            QCOMPARE(QString::fromStdWString(stored(m + plain[i])->content), QStringLiteral("text %1").arg(i));

        const FileDataInfo found =
            FileDataService::getSingleton().getPageDatas(L"北京天气", 0, 0, {}, {}, false, true, 1, 10);
        QCOMPARE(found.total, 1);
        QCOMPARE(QString::fromStdWString(FileDataService::getSingleton().getByFullPath(found.fileDatas.front()->fullPath)->content),
                 QStringLiteral("北京天气INFO 晴"));

        // The FIFO and the links are stored empty: the ingestion got past them.
        links << "x.txt";
        auto allLinksStored = [&] {
            for (const QString& name : links) {
                if (!stored(m + name))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allLinksStored(), 60000);
        for (const QString& name : links) {
            const FileDataPtr record = stored(m + name);
            QVERIFY2(record && record->content.empty(), qPrintable(name));
        }
        const FileDataInfo all = FileDataService::getSingleton().getPageDatas(0, 0, {}, {}, false, false, 1, 1000);
        // Pages leave texts out: each record's text is read on its own.
        for (const FileDataPtr& page : all.fileDatas) {
            const FileDataPtr record = FileDataService::getSingleton().getByFullPath(page->fullPath);
            QVERIFY(record);
            QVERIFY2(record->content.find(L"7f3a") == std::wstring::npos, qPrintable(QString::fromStdWString(record->fullPath)));
        }

        // Nothing holds the ingestion: it ends (a reader stuck on the FIFO
        // would never let it).
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program, 60000), 0);
    }

    void cleanup() { image.reset(); }
};

QTEST_GUILESS_MAIN(TestHostileEntries)
#include "test_hostile_entries.moc"

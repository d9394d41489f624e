// Which stored paths are away, which are gone, on real mounts: ntfs-3g
// images of the volume table, a tmpfs and bind mounts made by hand (root).

#include "MountTableWatch.h"
#include "NtfsImage.h"
#include "TmpfsMount.h"

#include "Quillfen/FileVolumes.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

// A bind mount of a folder, undone when it goes.
class BindMount
{
public:
    BindMount(const QString& from, const QString& to) : m_to(to)
    {
        QDir().mkpath(to);
        m_mounted = run({"--bind", from, to});
    }
    ~BindMount() { unmount(); }
    bool mounted() const { return m_mounted; }
    bool unmount()
    {
        if (m_mounted && QProcess::execute(QStringLiteral("umount"), {m_to}) == 0)
            m_mounted = false;
        return !m_mounted;
    }

private:
    static bool run(const QStringList& args) { return QProcess::execute(QStringLiteral("mount"), args) == 0; }
    QString m_to;
    bool m_mounted = false;
};

void setTable(const QString& table)
{
    if (table.isEmpty())
        qunsetenv("TAMSEL_VOLUMES");
    else
        qputenv("TAMSEL_VOLUMES", QFile::encodeName(table));
}

} // namespace

class TestFileVolumes : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<NtfsImage> own;   // the volume of the table
    std::unique_ptr<NtfsImage> other; // another image
    QByteArray savedTable;
    bool tableWasSet = false;

    QString at(const QString& name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        tableWasSet = qEnvironmentVariableIsSet("TAMSEL_VOLUMES");
        savedTable = qgetenv("TAMSEL_VOLUMES");
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs or a bind mount needs root");
        QVERIFY(dir.isValid());
        own = std::make_unique<NtfsImage>(at("own"));
        other = std::make_unique<NtfsImage>(at("other"));
        QVERIFY(QDir().mkpath(at("own")) && QDir().mkpath(at("other")));
        if (!own->create(8) || !other->create(8))
            QSKIP(qPrintable(own->error() + other->error()));
        // Both images hold the same paths.
        for (NtfsImage* image : {own.get(), other.get()}) {
            if (!image->mount())
                QSKIP(qPrintable("ntfs-3g cannot mount here: " + image->error()));
            QVERIFY(QDir().mkpath(image->mountPoint() + "/docs"));
            QFile file(image->mountPoint() + "/docs/keep.txt");
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("text") == 4);
            file.close();
            QVERIFY(image->unmount());
        }
        QVERIFY(QDir().mkpath(at("plain/docs")));
        QFile keep(at("plain/docs/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        QVERIFY(QDir().mkpath(at("share")) && QDir().mkpath(at("bound")) && QDir().mkpath(at("elsewhere")));
    }

    void cleanupTestCase()
    {
        if (tableWasSet)
            qputenv("TAMSEL_VOLUMES", savedTable);
        else
            qunsetenv("TAMSEL_VOLUMES");
    }

    void cleanup()
    {
        if (own)
            own->unmount();
        if (other)
            other->unmount();
        // Mounts made by hand below, topmost first; then the images let go.
        for (const QString& point : {own->mountPoint(), at("elsewhere")}) {
            while (QProcess::execute("umount", {point}) == 0) {
            }
            // Busy for a moment (a FUSE request in flight): detached instead.
            while (QProcess::execute("umount", {"-l", point}) == 0) {
            }
        }
        QVERIFY2(own->letGo() && other->letGo(), qPrintable(own->error() + other->error()));
    }

    // Where a volume belongs and what is mounted there; `here`: the paths
    // are present (the volume is not away). Both checks agree on each.
    void presence_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("here");

        QTest::newRow("own source mounted") << "own" << true;
        QTest::newRow("other source at the mount point") << "other" << false;
        QTest::newRow("nothing mounted") << "none" << false;
        QTest::newRow("a folder of it bound at the mount point") << "own-bound" << false;
        QTest::newRow("hand mount outside the table") << "share" << true;
        QTest::newRow("hand mount away") << "share-away" << false;
        QTest::newRow("hand mount never seen, away") << "unseen-away" << false;
        QTest::newRow("bind mount outside the table") << "bind" << true;
        QTest::newRow("bind mount away") << "bind-away" << false;
    }

    void presence()
    {
        QFETCH(QString, setup);
        QFETCH(bool, here);

        // The volume table names the own image at its mount point; the rest
        // lies outside the table, fstab and removable-media folders.
        setTable(QStringLiteral("X=%1,%2").arg(own->path(), own->mountPoint()));
        QString root = own->mountPoint();
        std::unique_ptr<TmpfsMount> share;
        std::unique_ptr<BindMount> bind;
        if (setup == "own") {
            QVERIFY2(own->mount(), qPrintable(own->error()));
        } else if (setup == "other") {
            // The other image where the own one belongs.
            QVERIFY(QProcess::execute("ntfs-3g", {other->path(), own->mountPoint()}) == 0);
        } else if (setup == "own-bound") {
            // The own image mounted elsewhere, one of its folders bound here.
            QVERIFY(QProcess::execute("ntfs-3g", {own->path(), at("elsewhere")}) == 0);
            QVERIFY(QProcess::execute("mount", {"--bind", at("elsewhere/docs"), own->mountPoint()}) == 0);
        } else if (setup.startsWith("share") || setup.startsWith("unseen")) {
            root = at(setup.startsWith("share") ? "share" : "unseen");
            share = std::make_unique<TmpfsMount>(root, 1024);
            QVERIFY2(share->mount(), qPrintable(share->error()));
            QVERIFY(QDir().mkpath(root + "/docs"));
            QFile keep(root + "/docs/keep.txt");
            QVERIFY(keep.open(QIODevice::WriteOnly));
            keep.close();
            // Seen mounted by this process, but for the one never seen.
            if (setup.startsWith("share"))
                QTRY_VERIFY_WITH_TIMEOUT(FileVolumes().isPresent(root), 10000);
            if (setup.endsWith("away"))
                QVERIFY2(share->unmount(), qPrintable(share->error()));
        } else if (setup.startsWith("bind")) {
            root = at("bound");
            bind = std::make_unique<BindMount>(at("plain"), root);
            QVERIFY(bind->mounted());
            QTRY_VERIFY_WITH_TIMEOUT(FileVolumes().isPresent(root), 10000);
            if (setup == "bind-away")
                QVERIFY(bind->unmount());
        }
        const qint64 storedAt = QDateTime::currentMSecsSinceEpoch() + 1000;

        using Presence = FileVolumes::Presence;
        const FileVolumes volumes;
        const QString kept = root + "/docs/keep.txt";
        const QString gone = root + "/docs/gone.txt";
        // A hand mount seen mounted stays a root: away, it is not mounted.
        // One never seen leaves an empty folder: only the files tell.
        const bool unseen = setup == "unseen-away";
        QCOMPARE(volumes.isMounted(kept), here || unseen);
        QCOMPARE(volumes.isMounted(gone), volumes.isMounted(kept));
        // Where a volume is away, its paths wait under one folder: its
        // root, or the empty folder where it was mounted by hand.
        const QString awayUnder = setup.endsWith("away") ? root : own->mountPoint();
        // The file of another volume at the same path is there all the same.
        const bool keptThere = here || setup == "other";
        QString under;
        QCOMPARE(volumes.presence(kept, storedAt, &under), keptThere ? Presence::There : Presence::Away);
        QCOMPARE(under, keptThere ? QString() : awayUnder);
        under.clear();
        // A file not there is gone exactly where its volume is present.
        QCOMPARE(volumes.presence(gone, storedAt, &under), here ? Presence::Gone : Presence::Away);
        QCOMPARE(under, here ? QString() : awayUnder);
        QCOMPARE(volumes.isMissing(gone, storedAt), here);
        QVERIFY(!volumes.isMissing(kept, storedAt));
        QCOMPARE(FileVolumes::renewed().isMissing(gone, storedAt), here);
        // Without a record: the paths of a volume seen mounted wait all the
        // same. Nothing tells that the empty folder of a hand mount never
        // seen stayed as it was: its paths count as gone.
        QCOMPARE(volumes.isMissing(gone, FileVolumes::NoRecord), here || unseen);
    }

    // Read once, the mount table is read again after a mount or an unmount.
    void mountsMadeLaterAreSeen()
    {
        setTable(QStringLiteral("X=%1,%2").arg(own->path(), own->mountPoint()));
        const QString share = at("later");
        // Unchanged: the same snapshot. Other tests' mounts meanwhile make
        // new ones; looked at again then.
        FileVolumes first;
        quint64 again = 0;
        MountTableWatch::whileTableChanges([&] {
            first = FileVolumes();
            again = FileVolumes().generation();
            return again == first.generation();
        });
        QCOMPARE(again, first.generation());
        QVERIFY(!first.isPresent(share));
        QVERIFY(!first.isPresent(own->mountPoint()));
        const quint64 generation = first.generation();

        TmpfsMount tmpfs(share, 1024);
        QVERIFY2(tmpfs.mount(), qPrintable(tmpfs.error()));
        QTRY_VERIFY_WITH_TIMEOUT(FileVolumes().isPresent(share), 10000);
        QVERIFY(own->mount());
        QTRY_VERIFY_WITH_TIMEOUT(FileVolumes().isPresent(own->mountPoint()), 10000);
        QVERIFY(!first.isPresent(share));
        QVERIFY(tmpfs.unmount());
        QTRY_VERIFY_WITH_TIMEOUT(!FileVolumes().isPresent(share), 10000);
        QVERIFY(own->unmount());
        QTRY_VERIFY_WITH_TIMEOUT(!FileVolumes().isPresent(own->mountPoint()), 10000);
        QVERIFY(FileVolumes().generation() > generation);
    }
};

QTEST_GUILESS_MAIN(TestFileVolumes)
#include "test_filevolumes.moc"

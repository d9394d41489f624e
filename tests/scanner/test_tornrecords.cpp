// Table records read while the file system writes them: a record that comes
// torn (its sectors from before and after the write) is read again, so a
// folder being written is never taken for a damaged one; a record torn for
// good still reads as damaged, after a bounded number of reads.

#include "NtfsImage.h"

#include "NtfsVolume.h"

#include "Base/LittleEndian.h"

#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {

using Base::le16;

// A real image, read as a mounted volume is: its bytes may change while
// they are read. The first `tears` reads that take in the given record see
// it torn, its second sector still from an older write.
class TearingSource : public Ntfs::ByteSource
{
public:
    TearingSource(std::unique_ptr<Ntfs::FileSource> file, uint64_t recordOffset, uint32_t recordSize, int tears)
        : m_file(std::move(file)), m_record(recordOffset), m_size(recordSize), m_tears(tears)
    {
    }
    uint64_t size() const override { return m_file->size(); }
    bool live() const override { return true; }
    bool readAt(uint64_t off, void* buf, size_t len) override
    {
        if (!m_file->readAt(off, buf, len))
            return false;
        const uint64_t tail = m_record + 2 * 512 - 2; // the second sector's sequence value
        if (off <= tail && tail < off + len) {
            ++m_reads;
            if (m_tears < 0 || m_reads <= m_tears)
                static_cast<uint8_t*>(buf)[tail - off] ^= 0xFF;
        }
        return true;
    }
    int reads() const { return m_reads; }

private:
    std::unique_ptr<Ntfs::FileSource> m_file;
    uint64_t m_record;
    uint32_t m_size;
    int m_tears;
    int m_reads = 0;
};

} // namespace

class TestTornRecords : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<NtfsImage> image;
    QString noImages;
    uint64_t mftOffset = 0;
    uint32_t recordSize = 0;

    std::unique_ptr<Ntfs::FileSource> openImage() const
    {
        return Ntfs::FileSource::open(QFile::encodeName(image->path()).toStdString(), 0);
    }

private slots:
    void initTestCase()
    {
        noImages = NtfsImage::unavailable(false);
        if (!noImages.isEmpty())
            return;
        image = std::make_unique<NtfsImage>(dir.path());
        QVERIFY2(image->create(16), qPrintable(image->error()));
        auto volume = Ntfs::Volume::open(openImage());
        QVERIFY(volume);
        QCOMPARE(volume->mftRunCount(), size_t(1));
        mftOffset = volume->boot().mftLcn * volume->boot().bytesPerCluster;
        recordSize = volume->boot().bytesPerRecord;
    }

    void rereadUntilWhole_data()
    {
        QTest::addColumn<int>("tears");
        QTest::addColumn<bool>("scan");
        QTest::addColumn<bool>("whole");

        // Record 5 (the root folder) through a lookup and through a pass.
        for (bool scan : {false, true}) {
            const char* how = scan ? "pass" : "lookup";
            QTest::addRow("%s: whole at once", how) << 0 << scan << true;
            QTest::addRow("%s: torn once", how) << 1 << scan << true;
            QTest::addRow("%s: torn four times", how) << 4 << scan << true;
            QTest::addRow("%s: torn for good", how) << -1 << scan << false;
        }
    }

    void rereadUntilWhole()
    {
        if (!image)
            QSKIP(qPrintable(noImages));
        QFETCH(int, tears);
        QFETCH(bool, scan);
        QFETCH(bool, whole);
        constexpr uint64_t Root = 5;
        auto wanted = Ntfs::Volume::open(openImage());
        QVERIFY(wanted && wanted->record(Root));
        const QByteArray expected(reinterpret_cast<const char*>(wanted->record(Root)), int(recordSize));

        auto* source = new TearingSource(openImage(), mftOffset + Root * recordSize, recordSize, tears);
        auto volume = Ntfs::Volume::open(std::unique_ptr<Ntfs::ByteSource>(source));
        QVERIFY(volume);
        const uint8_t* got = nullptr;
        bool unreadable = true;
        if (scan) {
            size_t count = 0;
            const uint8_t* states = nullptr;
            const uint8_t* data = volume->scanBlock(0, count, states);
            QVERIFY(count > Root);
            unreadable = states[Root] == Ntfs::Volume::RecordUnreadable;
            if (states[Root] == Ntfs::Volume::RecordInUse)
                got = data + Root * recordSize;
        } else {
            got = volume->record(Root, &unreadable);
        }
        QCOMPARE(got != nullptr, whole);
        if (whole)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(got), int(recordSize)), expected);
        else
            QVERIFY(!unreadable); // damaged, not missing
        // A record torn for good costs a few reads, not a wait.
        QVERIFY2(source->reads() <= 5, qPrintable(QString::number(source->reads())));
    }

    // A folder that ntfs-3g writes again for each file made in it, read from
    // the image meanwhile as the journal's reader does: every read finds it.
    void folderReadWhileWritten()
    {
        if (!image)
            QSKIP(qPrintable(noImages));
        const QString mountable = NtfsImage::unavailable(true);
        if (!mountable.isEmpty())
            QSKIP(qPrintable(mountable));
        if (!image->mount())
            QSKIP(qPrintable(QStringLiteral("FUSE mounting failed: ") + image->error()));
        const QString folder = image->mountPoint() + QStringLiteral("/busy");
        QVERIFY(QDir().mkpath(folder));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
        const uint64_t number = st.st_ino;

        std::atomic<bool> writing{true};
        std::atomic<int> written{0};
        std::thread writer([&] {
            for (int round = 0; writing.load(); ++round) {
                for (int i = 0; i < 200 && writing.load(); ++i) {
                    QFile f(folder + QStringLiteral("/f%1-%2.txt").arg(round).arg(i));
                    if (f.open(QIODevice::WriteOnly))
                        written.fetch_add(1);
                }
                for (int i = 0; i < 200; ++i)
                    QFile::remove(folder + QStringLiteral("/f%1-%2.txt").arg(round).arg(i));
            }
        });
        int damaged = 0;
        int reads = 0;
        // Until the folder was written a few thousand times meanwhile.
        while (written.load() < 3000) {
            auto volume = Ntfs::Volume::open(openImage());
            QVERIFY(volume);
            bool unreadable = false;
            const uint8_t* record = volume->record(number, &unreadable);
            ++reads;
            if (!record || (le16(record + 22) & 1) == 0)
                ++damaged;
        }
        writing.store(false);
        writer.join();
        qInfo("%d reads of the folder's record while it was written, %d found it damaged", reads, damaged);
        QCOMPARE(damaged, 0);
        QVERIFY2(image->unmount(), qPrintable(image->error()));
    }
};

QTEST_GUILESS_MAIN(TestTornRecords)
#include "test_tornrecords.moc"

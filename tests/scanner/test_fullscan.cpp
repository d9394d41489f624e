// Full scans of real NTFS volumes: images made with mkntfs and filled through
// ntfs-3g, damaged copies of them, and volumes written by Windows.

#include "Quillfen/FileQueue.h"

#include "MountTableWatch.h"
#include "NtfsImage.h"
#include "RealVolumes.h"
#include "ScannerHarness.h"
#include "TestDatabase.h"

#include "NtfsFormat.h"
#include "NtfsLayout.h"
#include "NtfsVolume.h"
#include "VolumeTable.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

using namespace NtfsLayout;

namespace {

// Reference of the root folder: refOf starts its descent there, and the OtherNamesUnderItself
// patch leaves alone the name whose parent it is.
constexpr quint64 RootRef = 0x0005000000000005ULL;

void setVolumes(const QString& volumes)
{
    // The scanner reads this as its volume table; the forms used here are letter=image,
    // letter=image,mountpoint and letter=image@offset.
    qputenv("TAMSEL_VOLUMES", volumes.toLocal8Bit());
}

// Scans letter T of `volumes`; paths relative to the volume root with "/".
TestScanner::Result scanVolume(const QString& volumes, QChar letter = 'T', bool queueLeaves = false)
{
    setVolumes(volumes);
    // A scanner with no mutex does the plain read; scan(true) also queues matching rows, which
    // queueRows relies on.
    TestScanner scanner(letter, nullptr);
    return scanner.scan(queueLeaves);
}

QSet<QString> relative(const QStringList& paths, const QString& root, QChar separator)
{
    QSet<QString> out;
    for (const QString& p : paths) {
        // Drops the root and one separator: with root T:, the leaf T:\docs\a.txt becomes
        // docs\a.txt, then docs/a.txt.
        QString r = p.mid(root.size() + 1);
        if (separator != QLatin1Char('/'))
            r.replace(separator, QLatin1Char('/'));
        out.insert(r);
    }
    return out;
}

// Without the system files, which the mount does not show.
QSet<QString> userPaths(const QSet<QString>& paths)
{
    QSet<QString> out;
    for (const QString& p : paths) {
        // Any path starting with $ goes: a root system file and everything below a $ folder.
        if (!p.startsWith(QLatin1Char('$')))
            out.insert(p);
    }
    return out;
}

// Every path with all its folders.
QSet<QString> withFolders(const QSet<QString>& paths)
{
    QSet<QString> out;
    for (QString p : paths) {
        out.insert(p);
        // Walks back one slash at a time: a/b/c adds a/b, then a; a slash at index 0 ends the
        // walk.
        for (int slash = p.lastIndexOf('/'); slash > 0; slash = p.lastIndexOf('/')) {
            p.truncate(slash);
            out.insert(p);
        }
    }
    return out;
}

QString diff(const QSet<QString>& actual, const QSet<QString>& expected)
{
    // The copies are needed because subtract changes its set in place.
    QStringList extra = QSet<QString>(actual).subtract(expected).values();
    QStringList missing = QSet<QString>(expected).subtract(actual).values();
    extra.sort();
    missing.sort();
    // At most 20 of each, sorted, so a failure message stays readable.
    return QStringLiteral("extra: %1\nmissing: %2").arg(extra.mid(0, 20).join(" | "), missing.mid(0, 20).join(" | "));
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // Fails on a short write or a failed flush, as well as on a failed open.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.flush();
}

// The reference of the entry at `components` below the root, from a fresh read.
quint64 refOf(const QString& volumes, const QStringList& components)
{
    setVolumes(volumes);
    TestScanner scanner('T', nullptr);
    // Returns 0 when the records cannot be built or any component is not found.
    if (!scanner.buildBaseFileRecords())
        return 0;
    quint64 parent = RootRef;
    for (const QString& name : components) {
        quint64 found = 0;
        // childRecords maps a parent reference to its entries; when several entries share a name,
        // the last one wins.
        for (const auto& e : scanner.childRecords.values(parent)) {
            if (e->fileName == name)
                found = e->fileRef;
        }
        if (!found)
            return 0;
        parent = found;
    }
    return parent;
}

// Rewrites record n of an image through `patch`, keeping its fix-ups valid.
bool patchRecord(const QString& image, quint64 n, const std::function<void(uint8_t*, size_t)>& patch)
{
    auto volume = Ntfs::Volume::open(Ntfs::FileSource::open(QFile::encodeName(image).toStdString(), 0));
    uint64_t offset = 0;
    if (!volume || !volume->recordOffset(n, offset))
        return false;
    const size_t size = volume->boot().bytesPerRecord;
    // The volume was needed only for the record's offset and size; it is closed before the image
    // is opened for writing.
    volume.reset();
    QFile f(image);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(offset)))
        return false;
    // Reads the raw record and undoes its fix-ups, so the patch sees the true bytes at each sector
    // end.
    QByteArray raw = f.read(qint64(size));
    auto* rec = reinterpret_cast<uint8_t*>(raw.data());
    if (size_t(raw.size()) != size || !Ntfs::applyFixups(rec, size))
        return false;
    // Offset of the update sequence array, a 16-bit value at byte 4 of the record; the first entry
    // of the array is the sequence number.
    const int usa = le16(rec + 4);
    patch(rec, size);
    // Applies the fix-ups again: for each 512-byte sector, the last two bytes are saved in slot i
    // of the array and replaced by the sequence number. A 1024-byte record has two sectors, ending
    // at bytes 510 and 1022.
    for (size_t i = 1; i * 512 <= size; ++i) {
        rec[usa + 2 * i] = rec[i * 512 - 2];
        rec[usa + 2 * i + 1] = rec[i * 512 - 1];
        rec[i * 512 - 2] = rec[usa];
        rec[i * 512 - 1] = rec[usa + 1];
    }
    // Writes the whole record back at its own offset.
    return f.seek(qint64(offset)) && f.write(raw) == raw.size();
}

// Calls fn(attribute header, value) for each file name attribute of a record.
void forEachFileName(uint8_t* rec, size_t size, const std::function<void(uint8_t*, uint8_t*)>& fn)
{
    forEachAttribute(rec, size, [&](const Attribute& attr) {
        const uint8_t* value = nullptr;
        uint32_t valueSize = 0;
        // Only resident file name attributes are passed on; returning true keeps the walk going.
        if (attr.type == AttrFileName && attr.residentValue(value, valueSize))
            fn(const_cast<uint8_t*>(attr.data), const_cast<uint8_t*>(value));
        return true;
    });
}

// One kind of damage for each craftedRecords row.
enum Patch { AttributeLengthZero, NameTooLong, FirstAttributeOutside, BytesInUseHuge, OtherNamesUnderItself,
             FolderUnderItself };

} // namespace

// Lets Patch serve as a QTest data column.
Q_DECLARE_METATYPE(Patch)

class TestFullScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void matchesMountedTree();
    void queueRows();
    void fragmentedTable();
    void pathsUnderMountPoint();
    void craftedRecords_data();
    void craftedRecords();
    void damagedImages_data();
    void damagedImages();
    void randomDamage_data();
    void randomDamage();
    void realWorldVolumes_data();
    void realWorldVolumes();

private:
    // Fills a fresh image and records what the mount shows; it returns false, with skipReason set,
    // when the tools or the volume fail.
    bool makeRichImage();

    TestDatabase db;
    FileQueue* queue = nullptr;
    QTemporaryDir dir;
    QString skipReason;
    // Path of the filled image; while it is empty, every image test skips with skipReason.
    QString image;
    QSet<QString> mountedAll;    // every entry seen through the mount
    QSet<QString> mountedLeaves; // files and empty folders
    QSet<QString> mountedRoots;  // entries directly in the root
    TestScanner::Result intact;  // the scan of the image as made
};

bool TestFullScan::makeRichImage()
{
    NtfsImage img(dir.path());
    // mkntfs options: -c 1024 gives 1024-byte clusters, and -L sets the volume label.
    if (!img.create(12, {"-c", "1024", "-L", "Rich"})) {
        skipReason = img.error();
        return false;
    }
    if (!img.mount()) {
        skipReason = "ntfs-3g cannot mount here: " + img.error();
        return false;
    }
    const QString m = img.mountPoint() + '/';
    QDir root(m);
    bool ok = true;
    // folder.txt is a folder with a file's name, and deep holds thirteen nested folders.
    for (const char* folder : {"empty", "folder.txt", "docs/2024/q1", "docs/empty sub", "shared", "中文 目录",
                               "Ünïcödé", "deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/l12", "tmpdir", "fill", "bulk"})
        ok = ok && root.mkpath(QString::fromUtf8(folder));
    // docs/gone.txt and tmpdir/x.txt are written only to be deleted below; loop.txt gets two more
    // names as hard links.
    for (const char* file : {"a.txt", "root file.txt", "folder.txt/inner.bin", "docs/2024/report.docx",
                             "docs/2024/q1/data.xlsx", "docs/Long File Name.txt", "中文 目录/文件 名.txt",
                             "Ünïcödé/é ñ.txt", "deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/l12/leaf.txt",
                             "docs/gone.txt", "tmpdir/x.txt", "loop.txt"})
        ok = ok && writeFile(m + QString::fromUtf8(file), QByteArray("content of ") + file);
    if (!ok) {
        skipReason = "cannot fill the image";
        return false;
    }
    // Hard links in two folders.
    ok = ::link(QFile::encodeName(m + "docs/2024/report.docx"), QFile::encodeName(m + "shared/report-link.docx")) == 0
        && ::link(QFile::encodeName(m + "loop.txt"), QFile::encodeName(m + "shared/loop2.txt")) == 0
        && ::link(QFile::encodeName(m + "loop.txt"), QFile::encodeName(m + "shared/loop3.txt")) == 0;
    // A Win32 name with its own DOS name.
    ok = ok && ::setxattr(QFile::encodeName(m + "docs/Long File Name.txt"), "system.ntfs_dos_name", "LONGFI~1.TXT", 12,
                          0) == 0;
    // Deleted entries.
    ok = ok && QFile::remove(m + "docs/gone.txt") && QDir(m + "tmpdir").removeRecursively();
    // Fill the volume, free every other block and add files: the table grows into the holes.
    int filled = 0;
    // Writes 2048-byte files until the volume is full or 20000 exist; filled ends as the index of
    // the write that failed.
    while (filled < 20000 && writeFile(m + QStringLiteral("fill/f%1").arg(filled), QByteArray(2048, 'x')))
        ++filled;
    // The failed file may exist partly written, so it is removed too.
    QFile::remove(m + QStringLiteral("fill/f%1").arg(filled));
    // Removing every even-numbered file leaves free holes all over the volume.
    for (int i = 0; i < filled; i += 2)
        ok = ok && QFile::remove(m + QStringLiteral("fill/f%1").arg(i));
    // Each of the 3000 empty files takes a new record, so the table grows through the holes in
    // many pieces, which fragmentedTable checks.
    for (int i = 0; ok && i < 3000; ++i)
        ok = writeFile(m + QStringLiteral("bulk/n%1").arg(i), QByteArray());
    if (!ok) {
        skipReason = "cannot fill the image";
        return false;
    }

    // Hidden and system entries are listed too, so that nothing the mount shows is missed.
    QDirIterator it(m, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(m.size());
        mountedAll.insert(path);
        if (!path.contains('/'))
            mountedRoots.insert(path);
        const QFileInfo info = it.fileInfo();
        // A leaf is a file, or a folder with no entries at all.
        if (!info.isDir() || QDir(info.filePath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            mountedLeaves.insert(path);
    }
    // Unmounted, so the scans read the image file and not a live mount.
    if (!img.unmount()) {
        skipReason = "cannot unmount: " + img.error();
        return false;
    }
    image = img.path();
    return true;
}

void TestFullScan::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(db.open());
    queue = new FileQueue();
    // Empty when the NTFS tools are available; otherwise it holds the reason every image test
    // skips.
    skipReason = NtfsImage::unavailable(true);
    // intact is scanned once, and the tests that follow compare against it.
    if (skipReason.isEmpty() && makeRichImage())
        intact = scanVolume("T=" + image);
}

void TestFullScan::init()
{
    queue->clearSuportFormat();
    TestDatabase::drain();
}

void TestFullScan::cleanup()
{
    // Keeps one test's volume table from reaching the next.
    qunsetenv("TAMSEL_VOLUMES");
}

void TestFullScan::matchesMountedTree()
{
    if (image.isEmpty())
        QSKIP(qPrintable(skipReason));
    QVERIFY(intact.read);
    // Scanner leaves look like T:\docs\a.txt; made relative and stripped of $ entries, they must
    // equal the mount's leaves.
    const QSet<QString> leaves = userPaths(relative(intact.leaves, "T:", '\\'));
    QVERIFY2(leaves == mountedLeaves, qPrintable(diff(leaves, mountedLeaves)));
    // No leaf is listed twice, hard links included.
    QCOMPARE(intact.leaves.size(), QSet<QString>(intact.leaves.begin(), intact.leaves.end()).size());
    const QSet<QString> roots = userPaths(QSet<QString>(intact.roots.begin(), intact.roots.end()));
    QVERIFY2(roots == mountedRoots, qPrintable(diff(roots, mountedRoots)));

    // The cases that the listing alone does not make plain.
    QVERIFY(leaves.contains("docs/2024/report.docx") && leaves.contains("shared/report-link.docx"));
    QVERIFY(leaves.contains("docs/Long File Name.txt"));
    // The DOS name set on the long name gives no leaf of its own.
    QVERIFY(!leaves.contains("docs/LONGFI~1.TXT"));
    QVERIFY(leaves.contains("docs/empty sub") && leaves.contains("empty"));
    // Deleted entries stay out.
    QVERIFY(!leaves.contains("docs/gone.txt") && !leaves.contains("tmpdir/x.txt"));
    QVERIFY(leaves.contains("中文 目录/文件 名.txt") && leaves.contains("Ünïcödé/é ñ.txt"));
    QVERIFY(leaves.contains("deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/l12/leaf.txt"));
    // The root's own name points at the root: it is no entry of the rebuild.
    QVERIFY(!intact.roots.contains("."));
    // System files count among the roots, though userPaths drops them before the comparison.
    QVERIFY(intact.roots.contains("$MFT"));
    // A folder's entries come newest record first: the last file made leads.
    QStringList bulk;
    // mid(8) drops the prefix T:\bulk\, which is eight characters long.
    for (const QString& leaf : intact.leaves) {
        if (leaf.startsWith("T:\\bulk\\"))
            bulk << leaf.mid(8);
    }
    QCOMPARE(bulk.size(), 3000);
    QCOMPARE(bulk.first(), QString("n2999"));
    QCOMPARE(bulk.last(), QString("n0"));
}

void TestFullScan::queueRows()
{
    if (image.isEmpty())
        QSKIP(qPrintable(skipReason));
    // Only txt, docx and xlsx rows are stored.
    for (const char* ext : {"txt", "docx", "xlsx"})
        queue->addSupportFormat(ext);
    // The third argument makes the scan queue rows as it goes.
    const TestScanner::Result r = scanVolume("T=" + image, 'T', true);
    QVERIFY(r.read);
    QMap<QString, int> rows;
    for (const FileItemCachePtr& row : TestDatabase::drain()) {
        // Rows from a scan carry no reason, no attributes and no forced update.
        QCOMPARE(row->forceUpdate, 0);
        QCOMPARE(row->reason, 0u);
        QCOMPARE(row->attributes, 0u);
        ++rows[QString::fromStdWString(row->fullPath)];
    }
    // Root files twice (root step, then leaf), everything else once.
    QCOMPARE(rows.value("T:\\a.txt"), 2);
    QCOMPARE(rows.value("T:\\root file.txt"), 2);
    QCOMPARE(rows.value("T:\\docs\\2024\\report.docx"), 1);
    QCOMPARE(rows.value("T:\\shared\\report-link.docx"), 1);
    QCOMPARE(rows.value("T:\\docs\\2024\\q1\\data.xlsx"), 1);
    QCOMPARE(rows.value("T:\\中文 目录\\文件 名.txt"), 1);
    // A root folder with contents is queued by the root step only; its name decides.
    QCOMPARE(rows.value("T:\\folder.txt"), 1);
    QCOMPARE(rows.value("T:\\folder.txt\\inner.bin"), 0);
    QCOMPARE(rows.value("T:\\docs\\gone.txt"), 0);
    int expected = 0;
    // Counts the expected rows from the mount's leaves: two for each matching root file and one
    // for any other.
    for (const QString& leaf : mountedLeaves) {
        const QString ext = QFileInfo(leaf).suffix();
        if (ext == "txt" || ext == "docx" || ext == "xlsx")
            expected += leaf.contains('/') ? 1 : 2;
    }
    expected += 1; // folder.txt
    int total = 0;
    for (int n : rows)
        total += n;
    QCOMPARE(total, expected);
}

void TestFullScan::fragmentedTable()
{
    if (image.isEmpty())
        QSKIP(qPrintable(skipReason));
    auto volume = Ntfs::Volume::open(Ntfs::FileSource::open(QFile::encodeName(image).toStdString(), 0));
    QVERIFY(volume);
    // More than 20 runs show that the table was built in pieces.
    QVERIFY2(volume->mftRunCount() > 20, qPrintable(QString::number(volume->mftRunCount())));
    // Record 0 overflowed into an attribute list.
    bool hasList = false;
    // Walks record 0, the table's own record.
    forEachAttribute(volume->record(0), volume->boot().bytesPerRecord, [&](const Attribute& a) {
        hasList = hasList || a.type == AttrAttributeList;
        return true;
    });
    QVERIFY(hasList);
    int bulk = 0;
    for (const QString& leaf : intact.leaves)
        bulk += leaf.startsWith("T:\\bulk\\n");
    // Every bulk file is still found through the fragmented table.
    QCOMPARE(bulk, 3000);
}

void TestFullScan::pathsUnderMountPoint()
{
    if (image.isEmpty())
        QSKIP(qPrintable(skipReason));
    NtfsImage img(dir.path());
    QVERIFY2(img.mount(true), qPrintable(img.error()));

    // Given in the table.
    const TestScanner::Result given = scanVolume(QStringLiteral("T=%1,%2").arg(image, img.mountPoint()));
    QVERIFY(given.read);
    QCOMPARE(given.leaves.size(), intact.leaves.size());
    for (const QString& path : given.leaves) {
        // With a mount point in the table, leaves come out as paths under it, separated by /.
        QVERIFY2(path.startsWith(img.mountPoint() + '/'), qPrintable(path));
        // The mount does not show system files, so only user paths must exist there.
        if (!path.mid(img.mountPoint().size() + 1).startsWith('$'))
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }
    QCOMPARE(userPaths(relative(given.leaves, img.mountPoint(), '/')), mountedLeaves);

    // Found in the mount table.
    qunsetenv("TAMSEL_VOLUMES");
    // Finds the letter that the mount table gives this mount point, or a null QChar when there is
    // none.
    const auto letterOf = [&] {
        QChar letter;
        for (const VolumeEntry& v : VolumeTable::current()) {
            if (v.mountPoint == img.mountPoint())
                letter = v.letter;
        }
        return letter;
    };
    // Scanned again only when other tests' mounts gave the letters out anew
    // meanwhile.
    TestScanner::Result found;
    MountTableWatch::whileTableChanges([&] {
        const QChar letter = letterOf();
        // No letter for this mount point yet counts as no match.
        if (letter.isNull())
            return false;
        TestScanner scanner(letter, nullptr);
        found = scanner.scan(false);
        return found.leaves == given.leaves;
    });
    QCOMPARE(found.leaves, given.leaves);
    QVERIFY(img.unmount());
}

void TestFullScan::craftedRecords_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<Patch>("patch");
    QTest::addColumn<QStringList>("missing");

    // Each row names the entry to damage, the damage, and the leaves that the scan of the damaged
    // copy must lack; every other leaf must stay.
    QTest::newRow("attribute of length zero") << "a.txt" << AttributeLengthZero << QStringList{"a.txt"};
    QTest::newRow("name past its attribute") << "root file.txt" << NameTooLong << QStringList{"root file.txt"};
    QTest::newRow("first attribute outside the record")
        << "docs/Long File Name.txt" << FirstAttributeOutside << QStringList{"docs/Long File Name.txt"};
    // Bytes in use past the record's end lose no leaf.
    QTest::newRow("bytes in use beyond the record") << "中文 目录/文件 名.txt" << BytesInUseHuge << QStringList{};
    // Two names under itself: without a guard the descent would branch without end.
    QTest::newRow("file whose other names lie under itself")
        << "loop.txt" << OtherNamesUnderItself << QStringList{"loop.txt", "shared/loop2.txt", "shared/loop3.txt"};
    // q1 becomes its own parent, so q1 and data.xlsx are cut off; q1 was never a leaf, so only
    // data.xlsx is listed.
    QTest::newRow("folder under itself")
        << "docs/2024/q1" << FolderUnderItself << QStringList{"docs/2024/q1/data.xlsx"};
}

void TestFullScan::craftedRecords()
{
    if (image.isEmpty())
        QSKIP(qPrintable(skipReason));
    QFETCH(QString, target);
    QFETCH(Patch, patch);
    QFETCH(QStringList, missing);
    // Each row starts from a fresh copy, so damage never adds up.
    const QString copy = dir.filePath("crafted.img");
    QFile::remove(copy);
    QVERIFY(QFile::copy(image, copy));
    // The target's reference is read before the patch, while the copy is still intact.
    const quint64 ref = refOf("T=" + copy, target.split('/'));
    QVERIFY(ref);
    // recordNumber turns the reference into the index of the record to rewrite.
    QVERIFY(patchRecord(copy, NtfsFormat::recordNumber(ref), [&](uint8_t* rec, size_t size) {
        switch (patch) {
        case AttributeLengthZero:
            // Byte 4 of an attribute header holds the attribute's length.
            forEachFileName(rec, size, [](uint8_t* attr, uint8_t*) { putLe32(attr + 4, 0); });
            break;
        case NameTooLong:
            // Byte 64 of a file name value holds the name's length in characters; 255 makes the
            // name run past its attribute.
            forEachFileName(rec, size, [](uint8_t*, uint8_t* value) { value[64] = 255; });
            break;
        case FirstAttributeOutside:
            // The 16-bit offset of the first attribute, at byte 20, becomes 0xFFF0, beyond the end
            // of the record.
            rec[20] = 0xF0;
            rec[21] = 0xFF;
            break;
        case BytesInUseHuge:
            // Bytes in use, at byte 24, becomes the largest 32-bit value.
            putLe32(rec + 24, 0xFFFFFFFFu);
            break;
        case OtherNamesUnderItself:
            forEachFileName(rec, size, [&](uint8_t*, uint8_t* value) {
                // The first 8 bytes of a file name value hold its parent reference; every name
                // outside the root now points at the file itself.
                if (le64(value) != RootRef)
                    putLe64(value, ref);
            });
            break;
        case FolderUnderItself:
            // Every name of the folder now points at the folder itself.
            forEachFileName(rec, size, [&](uint8_t*, uint8_t* value) { putLe64(value, ref); });
            break;
        }
    }));
    const TestScanner::Result r = scanVolume("T=" + copy);
    QVERIFY(r.read);
    // The expected leaves are the intact ones minus the listed losses.
    const QSet<QString> expected = relative(intact.leaves, "T:", '\\').subtract(QSet<QString>(missing.begin(), missing.end()));
    const QSet<QString> leaves = relative(r.leaves, "T:", '\\');
    QVERIFY2(leaves == expected, qPrintable(diff(leaves, expected)));
    if (patch == OtherNamesUnderItself)
        QVERIFY(r.roots.contains("loop.txt")); // still queued by the root step
}

void TestFullScan::damagedImages_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("marked"); // the disk counts as scanned afterwards
    // Each row scans under its own letter, so the disk record checked at the end belongs to that
    // row.
    QTest::addColumn<QChar>("letter");

    QTest::newRow("intact") << "none" << true << true << QChar('K');
    // The records past the cut cannot be read: the next start must scan again.
    QTest::newRow("truncated inside the table") << "truncate-table" << true << false << QChar('L');
    QTest::newRow("volume shorter than its table") << "truncate-short" << true << false << QChar('M');
    // Cut at 2048 bytes, no table remains to read, and the scan reports no read.
    QTest::newRow("truncated before the table") << "truncate-2k" << false << false << QChar('N');
    QTest::newRow("zeroed boot sector") << "zero-boot" << false << false << QChar('O');
    // Record 0 fails its fix-up check; the mirror copy stands in for it, and every leaf is found.
    QTest::newRow("torn table record, mirror intact") << "tear-record-0" << true << true << QChar('P');
    // A torn record reads as what it is: scanning again would not mend it.
    QTest::newRow("torn record inside the table") << "tear-record-middle" << true << true << QChar('R');
}

void TestFullScan::damagedImages()
{
    if (image.isEmpty())
        QSKIP(qPrintable(skipReason));
    QFETCH(QString, damage);
    QFETCH(bool, read);
    QFETCH(bool, marked);
    QFETCH(QChar, letter);
    const QString copy = dir.filePath("damaged.img");
    QFile::remove(copy);
    QVERIFY(QFile::copy(image, copy));
    auto volume = Ntfs::Volume::open(Ntfs::FileSource::open(QFile::encodeName(copy).toStdString(), 0));
    QVERIFY(volume);
    // The record count, the offsets of the middle record and of record 0, and the table's valid
    // length are all taken before the damage.
    const uint64_t records = volume->recordCount();
    uint64_t tableAt = 0;
    QVERIFY(volume->recordOffset(records / 2, tableAt));
    uint64_t recordZero = 0;
    QVERIFY(volume->recordOffset(0, recordZero));
    const uint64_t tableBytes = volume->mftValidDataLength();
    volume.reset();
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadWrite));
    if (damage == "truncate-table") {
        // Cuts the image at the middle record, so every later record is gone.
        QVERIFY(f.resize(qint64(tableAt)));
    } else if (damage == "truncate-short") {
        // Past the table's first record, short of its length.
        QVERIFY(recordZero + 4096 < tableBytes);
        // Cuts the image 1024 bytes short of the table's valid length; the check above makes sure
        // the cut still leaves the table's first records.
        QVERIFY(f.resize(qint64(tableBytes) - 1024));
    } else if (damage == "truncate-2k") {
        QVERIFY(f.resize(2048));
    } else if (damage == "zero-boot") {
        // The file position is 0 after open, so this zeroes the first 512 bytes.
        QVERIFY(f.write(QByteArray(512, '\0')) == 512);
    } else if (damage == "tear-record-0") {
        // Bytes 510 and 511 end the record's first sector, where the fix-up is checked;
        // overwriting them tears the record.
        QVERIFY(f.seek(qint64(recordZero) + 510) && f.write("\x55\x66", 2) == 2);
    } else if (damage == "tear-record-middle") {
        QVERIFY(f.seek(qint64(tableAt) + 510) && f.write("\x55\x66", 2) == 2);
    }
    f.close();

    const QString volumes = QStringLiteral("%1=%2").arg(letter).arg(copy);
    const TestScanner::Result r = scanVolume(volumes, letter);
    QCOMPARE(r.read, read);
    // An unread volume lists nothing.
    if (!read)
        QVERIFY(r.leaves.isEmpty());
    const QSet<QString> leaves = relative(r.leaves, QStringLiteral("%1:").arg(letter), '\\');
    const QSet<QString> intactLeaves = relative(intact.leaves, "T:", '\\');
    if (damage == "none" || damage == "tear-record-0")
        QCOMPARE(leaves, intactLeaves);
    if (damage.startsWith("truncate-t") || damage == "truncate-short" || damage == "tear-record-middle") {
        QVERIFY(leaves.size() < intactLeaves.size());
        QVERIFY(leaves.contains("a.txt")); // an early record, before the damage
    }
    if (damage == "truncate-short") {
        auto cut = Ntfs::Volume::open(Ntfs::FileSource::open(QFile::encodeName(copy).toStdString(), 0));
        // The cut volume reports its table as not whole and holds fewer records than before.
        QVERIFY(cut && !cut->tableWhole() && cut->recordCount() < records);
    }

    // The whole run: what was read is queued either way, but only a table read
    // to its end marks the disk.
    setVolumes(volumes);
    QMutex mutex;
    // startScan runs the whole scan with a mutex and leaves a scan record for the disk, which is
    // checked next.
    TestScanner scanner(letter, &mutex);
    scanner.startScan();
    const DiskScanCachePtr disk = DiskScanCacheService::getSingleton().getByDisk(QString(letter).toStdWString());
    // scanned reaches 1 only after a table has been read to its end, so the truncated and
    // unreadable rows leave the disk unmarked.
    QCOMPARE(disk && disk->scanned >= 1, marked);
}

void TestFullScan::randomDamage_data()
{
    QTest::addColumn<quint32>("seed");
    // Six fixed seeds make every damage repeatable.
    for (quint32 seed = 1; seed <= 6; ++seed)
        QTest::addRow("seed %u", seed) << seed;
}

void TestFullScan::randomDamage()
{
    if (image.isEmpty())
        QSKIP(qPrintable(skipReason));
    QFETCH(quint32, seed);
    const QString copy = dir.filePath("random.img");
    QFile::remove(copy);
    QVERIFY(QFile::copy(image, copy));
    auto volume = Ntfs::Volume::open(Ntfs::FileSource::open(QFile::encodeName(copy).toStdString(), 0));
    QVERIFY(volume);
    const uint64_t count = volume->recordCount();
    const uint32_t recordSize = volume->boot().bytesPerRecord;
    QRandomGenerator rng(seed);
    QList<QPair<qint64, QByteArray>> writes;
    for (int i = 0; i < 200; ++i) {
        uint64_t at = 0;
        // Records 0 to 15 stay whole so that the table itself can be found.
        if (!volume->recordOffset(16 + rng.bounded(quint64(count - 16)), at))
            continue;
        // Between 1 and 48 random bytes.
        QByteArray junk(int(1 + rng.bounded(48)), '\0');
        for (char& c : junk)
            c = char(rng.bounded(256));
        // The start within the record is bounded by recordSize minus the length, so every write
        // ends inside its record.
        writes.append({qint64(at + rng.bounded(recordSize - junk.size())), junk});
    }
    // Offsets are chosen while the volume is open; it is closed before the writes.
    volume.reset();
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadWrite));
    for (const auto& w : writes)
        QVERIFY(f.seek(w.first) && f.write(w.second) == w.second.size());
    f.close();

    const TestScanner::Result r = scanVolume("T=" + copy);
    QVERIFY(r.read);
    // The scan must still read the table and list at most 200 leaves more than the intact scan,
    // one for each write.
    QVERIFY(r.leaves.size() <= intact.leaves.size() + 200);
}

void TestFullScan::realWorldVolumes_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("bare volume") << "dfvfs_volume";
    QTest::newRow("volume at sector 63, Cyrillic names") << "win2003_cyrillic";
}

void TestFullScan::realWorldVolumes()
{
    QFETCH(QString, name);
    TAMSEL_REQUIRE_TESTDATA();
    QTemporaryDir tmp;
    // Unpacked into a temporary folder; an empty image path means the shared volumes are not
    // present.
    const RealVolumes::Volume v = RealVolumes::unpack(name, tmp.path());
    if (v.image.isEmpty())
        QSKIP("the shared NTFS test volumes are missing");
    const QSet<QString> listed = RealVolumes::allocatedPaths(name);
    QVERIFY(!listed.isEmpty());
    // The form letter=image@offset reads a volume that starts at that offset within the image.
    const TestScanner::Result r = scanVolume(QStringLiteral("W=%1@%2").arg(v.image).arg(v.offset), 'W');
    QVERIFY(r.read);
    // The listing names folders too, so every folder of a found leaf and each root entry are added
    // before the comparison.
    const QSet<QString> found =
        withFolders(relative(r.leaves, "W:", '\\') + QSet<QString>(r.roots.begin(), r.roots.end()));
    QVERIFY2(found == listed, qPrintable(diff(found, listed)));
}

QTEST_GUILESS_MAIN(TestFullScan)
#include "test_fullscan.moc"

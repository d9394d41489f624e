// Long: one table-driven suite per volume call, each on the same real images; the calls share the fixture.
// The volume calls under their Windows names, answered from real NTFS images.

#include "MountTableWatch.h"
#include "NtfsImage.h"
#include "RealVolumes.h"

#include "MftRecordDecoder.h"
#include "NtfsFormat.h"
#include "NtfsLayout.h"
#include "NtfsVolume.h"
#include "VolumeApi.h"
#include "VolumePaths.h"
#include "VolumeTable.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>

#include <cstring>
#include <vector>

using namespace NtfsLayout;

namespace {

// The volume layer reads its letter table from this variable. cleanup() unsets it after every test
// so one test's table never reaches the next.
void setVolumes(const QString& volumes)
{
    qputenv("TAMSEL_VOLUMES", volumes.toLocal8Bit());
}

// Builds the device name "\\.\Q:" for letter 'Q' and asks for read and write access. Only
// opensReadOnly passes a disposition other than OPEN_EXISTING.
HANDLE openLetter(QChar letter, DWORD disposition = OPEN_EXISTING)
{
    const std::wstring device = QStringLiteral("\\\\.\\%1:").arg(letter).toStdWString();
    return CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, 0, nullptr);
}

// Renders each entry as "letter|source|offset|mountPoint", one per line. An empty table gives an
// empty string, which the "empty" parse row relies on.
QString describe(const QList<VolumeEntry>& table)
{
    QStringList out;
    for (const VolumeEntry& v : table)
        out << QStringLiteral("%1|%2|%3|%4").arg(v.letter).arg(v.source).arg(v.offset).arg(v.mountPoint);
    return out.join(QLatin1Char('\n'));
}

QByteArray hex(const char* text)
{
    // Spaces are removed before decoding, so "b8 0b" gives the two bytes 0xB8 and 0x0B.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Record numbers listed in a sleuthkit listing, split by the deleted mark.
void listedRecords(const QString& name, const QString& file, QSet<quint64>& allocated, QSet<quint64>& deleted)
{
    // When the listing file is missing, both sets stay untouched and the caller's size check
    // fails.
    QFile f(RealVolumes::testdata() + QStringLiteral("/reference/") + name + QLatin1Char('/') + file);
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the text before the first tab is read. Its second word is "*" for a deleted entry.
        const QString head = line.section(QLatin1Char('\t'), 0, 0);
        const QStringList words = head.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        const bool isDeleted = words[1] == QLatin1String("*");
        bool ok = false;
        // The last word is cut before its first '-' and any ':' is dropped, so "64-128-1:" and
        // "64:" both give 64.
        const quint64 number = words.last().section(QLatin1Char('-'), 0, 0).remove(QLatin1Char(':')).toULongLong(&ok);
        // Unparsable words and record 0 are skipped.
        if (!ok || number == 0)
            continue;
        (isDeleted ? deleted : allocated).insert(number);
    }
}

// ok is the control's result. number is the record number the control answered with, which can be
// lower than the one asked. record holds the record bytes copied after the header.
struct FileRecordAnswer
{
    bool ok = false;
    quint64 number = 0;
    std::vector<uint8_t> record;
};

// The output buffer is recordSize + 15 bytes. The answer starts with an 8-byte record number and a
// 4-byte length, and the record follows at offset 12.
FileRecordAnswer askRecord(HANDLE volume, quint64 n, DWORD recordSize)
{
    FileRecordAnswer answer;
    std::vector<uint8_t> out(recordSize + 15, 0);
    NTFS_FILE_RECORD_INPUT_BUFFER in;
    in.FileReferenceNumber.QuadPart = static_cast<LONGLONG>(n);
    DWORD returned = 0;
    answer.ok = DeviceIoControl(volume, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(),
                                static_cast<DWORD>(out.size()), &returned, nullptr);
    if (answer.ok) {
        // number comes from the first 8 bytes, little-endian. Only on success are the record's
        // recordSize bytes copied from offset 12.
        answer.number = le64(out.data());
        answer.record.assign(out.begin() + 12, out.begin() + 12 + recordSize);
    }
    return answer;
}

} // namespace

// initTestCase builds the fixture files and the shared NTFS image once. Tests that need the image
// skip with the noImages reason when it could not be made.
class TestVolumeLayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void parseTable_data();
    void parseTable();
    void mountInfo();
    void mountedAtItsMountPoint_data();
    void mountedAtItsMountPoint();
    void sameSource();
    void pathStyle_data();
    void pathStyle();

    void bootSector_data();
    void bootSector();
    void fixups_data();
    void fixups();
    void runs_data();
    void runs();

    void volumeInformation_data();
    void volumeInformation();
    void realVolumeLabels();
    void deviceNames_data();
    void deviceNames();
    void opensReadOnly();
    void volumeData_data();
    void volumeData();
    void fileRecordIsFixedUp();
    void inUseRuleOnRealVolume();
    void controlErrors();
    void discoversMountedVolume();
    void bareMasterFileTable();

private:
    QTemporaryDir dir;
    QString image;     // mkntfs image, label "Tamsel"
    QString zeroFile;  // 1 MiB of zeros
    QString fatFile;   // a FAT32 boot sector
    // Holds the reason images cannot be made; it is empty when they can.
    QString noImages;
};

void TestVolumeLayer::initTestCase()
{
    QVERIFY(dir.isValid());
    // resize() makes the 1 MiB of zeros. The inner block closes the file before any test opens it.
    zeroFile = dir.filePath("zero.img");
    {
        QFile f(zeroFile);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(1 << 20));
    }
    fatFile = dir.filePath("fat.img");
    {
        // Writes a single boot sector with the FAT32 type text and the 0x55 0xAA end marker,
        // followed by 64 KiB of zeros, enough for volume information to report FAT32.
        QFile f(fatFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray sector(512, '\0');
        sector.replace(3, 8, "MSDOS5.0");
        sector.replace(82, 8, "FAT32   ");
        sector[510] = char(0x55);
        sector[511] = char(0xAA);
        f.write(sector);
        f.write(QByteArray(1 << 16, '\0'));
    }
    noImages = NtfsImage::unavailable(false);
    if (noImages.isEmpty()) {
        NtfsImage img(dir.path());
        // The size argument is in MiB, as volumeData's 48u << 20 check shows. The image gets the
        // label that volumeInformation expects.
        QVERIFY2(img.create(32, {"-L", "Tamsel"}), qPrintable(img.error()));
        image = img.path();
    }
}

void TestVolumeLayer::cleanup()
{
    // Runs after every test function, so no test inherits another's volume table.
    qunsetenv("TAMSEL_VOLUMES");
}

void TestVolumeLayer::parseTable_data()
{
    QTest::addColumn<QString>("volumes");
    QTest::addColumn<QString>("table");

    // An entry without a mount point gets an empty last field and offset 0.
    QTest::newRow("one image") << "X=/img/a.raw" << "X|/img/a.raw|0|";
    // The letter is upper-cased, "@32256" becomes the offset and the part after the comma becomes
    // the mount point.
    QTest::newRow("mount point and offset")
        << "c=/img/a.raw,/mnt/c;D=/img/b.raw@32256" << "C|/img/a.raw|0|/mnt/c\nD|/img/b.raw|32256|";
    // Blanks around entries are trimmed and empty entries dropped. The space inside "/media/my
    // disk" is kept.
    QTest::newRow("blanks around entries") << "  E=/dev/sdb1 ; ;F=/dev/sdc1,/media/my disk "
                                           << "E|/dev/sdb1|0|\nF|/dev/sdc1|0|/media/my disk";
    // The entries are rejected in turn for a digit letter, two letters, an empty entry, an empty
    // source, a source that is only an offset, and no '='.
    QTest::newRow("malformed entries skipped") << "1=/x;XY=/x;=;G=;H=@12;I/x;J=/ok" << "J|/ok|0|";
    // Letters are compared without case, and the later "k" is dropped.
    QTest::newRow("first of a repeated letter wins") << "K=/a;k=/b" << "K|/a|0|";
    // "@home" is not a number, so it stays in the source and the offset remains 0.
    QTest::newRow("non-numeric suffix is part of the name") << "L=/img/v@home" << "L|/img/v@home|0|";
    QTest::newRow("empty") << "" << "";
}

void TestVolumeLayer::parseTable()
{
    QFETCH(QString, volumes);
    QFETCH(QString, table);
    QCOMPARE(describe(VolumeTable::parse(volumes)), table);
}

void TestVolumeLayer::mountInfo()
{
    // The mount-info text includes escaped spaces (\040), a bind of a subfolder, a second mount of
    // the same source, a network mount and an unparsable line.
    const QString text = QStringLiteral(
        "36 25 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 36 8:2 / /mnt/win rw - ntfs3 /dev/sda2 rw,uid=0\n"
        "41 36 8:3 / /media/b\\040disk rw shared:5 master:2 - fuseblk /dev/sda3 rw,user_id=0\n"
        "42 36 0:44 / /mnt/img rw - fuse /tmp/x\\040y.img rw\n"
        "43 36 0:45 / /mnt/remote rw - fuse.sshfs host:/ rw\n"
        "44 36 8:2 /sub /mnt/bind rw - ntfs3 /dev/sda2 rw\n"
        "45 36 8:4 / /a rw - ntfs /dev/sda4 rw\n"
        "46 36 8:2 / /zz rw - ntfs3 /dev/sda2 rw\n"
        "garbage line\n");
    // Decides only the fuse and fuseblk lines. The ntfs and ntfs3 lines are kept without asking
    // it.
    const auto isNtfs = [](const QString& source) {
        return source == QLatin1String("/dev/sda3") || source == QLatin1String("/tmp/x y.img");
    };
    // Letters start at C and follow the order of the mount points, not of the lines: "/a" comes
    // last in the text but gets C. /dev/sda2 appears once, without its "/sub" bind or its "/zz"
    // mount.
    QCOMPARE(describe(VolumeTable::fromMountInfo(text, isNtfs)),
             QStringLiteral("C|/dev/sda4|0|/a\n"
                            "D|/dev/sda3|0|/media/b disk\n"
                            "E|/tmp/x y.img|0|/mnt/img\n"
                            "F|/dev/sda2|0|/mnt/win"));
    // With no predicate, only the two ntfs and ntfs3 sources remain.
    QCOMPARE(VolumeTable::fromMountInfo(text, nullptr).size(), 2);
}

void TestVolumeLayer::mountedAtItsMountPoint_data()
{
    QTest::addColumn<QString>("mountInfo");
    QTest::addColumn<bool>("mounted");
    // The entry counts as mounted only when the last line for exactly /mnt/x mounts its source
    // from the volume's root "/".
    const QString base = QStringLiteral("36 25 8:1 / / rw - ext4 /dev/sda1 rw\n");
    QTest::newRow("mounted") << base + "42 36 0:44 / /mnt/x rw - fuse /img/x.img rw\n" << true;
    QTest::newRow("not mounted") << base << false;
    QTest::newRow("another volume there") << base + "42 36 0:44 / /mnt/x rw - fuse /img/other.img rw\n" << false;
    // A later line mounting something else at /mnt/x hides the earlier one, so line order decides.
    QTest::newRow("covered by a later mount") << base + "42 36 0:44 / /mnt/x rw - fuse /img/x.img rw\n"
                                                        "43 42 8:1 /tmp/e /mnt/x rw - ext4 /dev/sda1 rw\n"
                                              << false;
    // The reverse order makes the volume the top mount again.
    QTest::newRow("mounted again over a cover")
        << base + "42 36 8:1 /tmp/e /mnt/x rw - ext4 /dev/sda1 rw\n43 42 0:45 / /mnt/x rw - fuse /img/x.img rw\n"
        << true;
    QTest::newRow("a folder of it bound there") << base + "42 36 0:44 /sub /mnt/x rw - fuse /img/x.img rw\n" << false;
    QTest::newRow("below the mount point") << base + "42 36 0:44 / /mnt/x/y rw - fuse /img/x.img rw\n" << false;
}

void TestVolumeLayer::mountedAtItsMountPoint()
{
    QFETCH(QString, mountInfo);
    QFETCH(bool, mounted);
    VolumeEntry entry;
    entry.letter = QLatin1Char('X');
    entry.source = QStringLiteral("/img/x.img");
    entry.mountPoint = QStringLiteral("/mnt/x");
    const auto same = [](const QString& source, const VolumeEntry& e) { return source == e.source; };
    QCOMPARE(VolumeTable::mountedIn(mountInfo, entry, same), mounted);
    // An entry without a mount point is never reported as mounted.
    entry.mountPoint.clear();
    QVERIFY(!VolumeTable::mountedIn(mountInfo, entry, same));
}

void TestVolumeLayer::sameSource()
{
    // The same file by another name is the same source; an offset must match.
    const QString link = dir.filePath("link.img");
    // QFile::link fails when the link already exists, so an existing link is also accepted.
    QVERIFY(QFile::link(zeroFile, link) || QFileInfo(link).isSymLink());
    VolumeEntry entry;
    entry.source = zeroFile;
    QVERIFY(VolumeTable::isSameSource(zeroFile, entry));
    QVERIFY(VolumeTable::isSameSource(link, entry));
    // The "/./" form resolves to the same file.
    QVERIFY(VolumeTable::isSameSource(dir.path() + QStringLiteral("/./zero.img"), entry));
    QVERIFY(!VolumeTable::isSameSource(fatFile, entry));
    QVERIFY(!VolumeTable::isSameSource(dir.filePath("missing.img"), entry));
    // The entry now has offset 512; the bare path means offset 0, so it no longer matches.
    entry.offset = 512;
    QVERIFY(!VolumeTable::isSameSource(zeroFile, entry));
}

void TestVolumeLayer::pathStyle_data()
{
    QTest::addColumn<QString>("volumes");
    QTest::addColumn<QChar>("letter");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QChar>("separator");

    // Without a mount point the root stays in drive form "Q:" with backslashes. With one, the
    // trailing slash is dropped and slashes are used.
    QTest::newRow("no mount point") << "Q=/img" << QChar('Q') << "Q:" << QChar('\\');
    QTest::newRow("mount point") << "Q=/img,/mnt/q/" << QChar('Q') << "/mnt/q" << QChar('/');
    // A volume mounted at "/" gets an empty root, so root + "/" + name still gives "/name".
    QTest::newRow("mounted at the root") << "Q=/img,/" << QChar('Q') << "" << QChar('/');
    QTest::newRow("lower-case letter") << "Q=/img,/mnt/q" << QChar('q') << "/mnt/q" << QChar('/');
    // A letter that is not in the table falls back to the drive form.
    QTest::newRow("letter not in the table") << "Q=/img,/mnt/q" << QChar('R') << "R:" << QChar('\\');
}

void TestVolumeLayer::pathStyle()
{
    QFETCH(QString, volumes);
    QFETCH(QChar, letter);
    QFETCH(QString, root);
    QFETCH(QChar, separator);
    setVolumes(volumes);
    const VolumePathStyle style = volumePathStyle(letter);
    QCOMPARE(style.root, root);
    QCOMPARE(style.separator, separator);
}

void TestVolumeLayer::bootSector_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("recordSize");

    // The bytes are patched over the real boot sector at the given offset; the empty row leaves it
    // as made.
    QTest::newRow("as made") << 0 << QByteArray() << true << 1024u;
    QTest::newRow("other file system") << 3 << QByteArray("EXFAT   ") << false << 0u;
    // 0xB8 0x0B is 3000 little-endian, which is not a valid sector size.
    QTest::newRow("sector size 3000") << 11 << hex("b8 0b") << false << 0u;
    QTest::newRow("no sectors per cluster") << 13 << hex("00") << false << 0u;
    // 0xF3 read as a signed byte is -13, meaning 2^13 sectors: 8192 × 512 gives 4 MiB clusters,
    // which are refused.
    QTest::newRow("4 MiB clusters") << 13 << hex("f3") << false << 0u;
    // At offset 64 a negative value n means 2^-n bytes per record: 0xF8 gives 256 (refused) and
    // 0xF4 gives 4096. A positive value counts clusters, so 0x02 with 4096-byte clusters gives
    // 8192.
    QTest::newRow("256-byte records") << 64 << hex("f8") << false << 0u;
    QTest::newRow("4096-byte records") << 64 << hex("f4") << true << 4096u;
    QTest::newRow("record of 127 clusters") << 64 << hex("7f") << false << 0u;
    QTest::newRow("record of two clusters") << 64 << hex("02") << true << 8192u;
}

void TestVolumeLayer::bootSector()
{
    if (image.isEmpty())
        QSKIP(qPrintable(noImages));
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(uint, recordSize);
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray sector = f.read(512);
    sector.replace(offset, bytes.size(), bytes);
    Ntfs::BootSector boot;
    QCOMPARE(Ntfs::parseBootSector(reinterpret_cast<const uint8_t*>(sector.constData()), 512, boot), valid);
    if (valid) {
        QCOMPARE(boot.bytesPerRecord, recordSize);
        QCOMPARE(boot.bytesPerSector, 512u);
        QCOMPARE(boot.bytesPerCluster, 4096u);
    }
    // One byte short of a full sector is always refused.
    QVERIFY(!Ntfs::parseBootSector(reinterpret_cast<const uint8_t*>(sector.constData()), 511, boot));
}

// usaCount counts the sequence value plus one entry per 512-byte sector, so a 1024-byte record
// needs 3 and a 4096-byte record needs 9.
void TestVolumeLayer::fixups_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("usaOffset");
    QTest::addColumn<int>("usaCount");
    QTest::addColumn<bool>("tornSecondSector");
    QTest::addColumn<bool>("valid");

    QTest::newRow("whole record") << 1024 << 48 << 3 << false << true;
    QTest::newRow("4096-byte record") << 4096 << 48 << 9 << false << true;
    QTest::newRow("torn second sector") << 1024 << 48 << 3 << true << false;
    QTest::newRow("count too high") << 1024 << 48 << 4 << false << false;
    QTest::newRow("count too low") << 1024 << 48 << 2 << false << false;
    QTest::newRow("odd array offset") << 1024 << 49 << 3 << false << false;
    QTest::newRow("array past the end") << 1024 << 1020 << 3 << false << false;
    QTest::newRow("size not a sector multiple") << 1000 << 48 << 3 << false << false;
}

void TestVolumeLayer::fixups()
{
    QFETCH(int, size);
    QFETCH(int, usaOffset);
    QFETCH(int, usaCount);
    QFETCH(bool, tornSecondSector);
    QFETCH(bool, valid);
    // The 8 spare bytes past size keep the "array past the end" row's writes inside the vector.
    std::vector<uint8_t> rec(size + 8, 0x11);
    std::memcpy(rec.data(), "FILE", 4);
    rec[4] = uint8_t(usaOffset);
    rec[5] = uint8_t(usaOffset >> 8);
    rec[6] = uint8_t(usaCount);
    rec[7] = 0;
    // The sequence value is written only when it fits inside the record.
    if (usaOffset + 2 <= size) {
        rec[usaOffset] = 0x02; // sequence 0x0102
        rec[usaOffset + 1] = 0x01;
    }
    // For sector i, the array keeps the saved bytes 0xA0+i and 0xB0+i, and the sector's last two
    // bytes get the sequence value. The loop stops once an array entry would reach past size.
    for (int i = 1; i * 512 <= size && usaOffset + 2 * i + 1 < size; ++i) {
        rec[usaOffset + 2 * i] = uint8_t(0xA0 + i);
        rec[usaOffset + 2 * i + 1] = uint8_t(0xB0 + i);
        rec[i * 512 - 2] = 0x02;
        rec[i * 512 - 1] = 0x01;
    }
    // Offset 1022 ends the second sector; changing it breaks the match with the sequence value.
    if (tornSecondSector)
        rec[1022] = 0x03;
    const std::vector<uint8_t> before = rec;
    // When every sector end matches, the saved bytes go back: for 1024, rec[510..511] become A1 B1
    // and rec[1022..1023] become A2 B2.
    QCOMPARE(Ntfs::applyFixups(rec.data(), size_t(size)), valid);
    if (valid) {
        for (int i = 1; i * 512 <= size; ++i) {
            QCOMPARE(int(rec[i * 512 - 2]), 0xA0 + i);
            QCOMPARE(int(rec[i * 512 - 1]), 0xB0 + i);
        }
    } else {
        QVERIFY(rec == before); // a torn record is left as it was
    }
}

void TestVolumeLayer::runs_data()
{
    QTest::addColumn<QByteArray>("pairs");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("runs");

    // Each header byte gives the size of the length field in its low nibble and of the offset
    // field in its high nibble. "11 30 20" is length 0x30 = 48 at cluster 0x20 = 32, shown as
    // vcn:lcn:length.
    QTest::newRow("one run") << hex("11 30 20 00") << true << "0:32:48";
    // The offset is signed and relative to the previous run: 0x0100 = 256 for 16 clusters, then
    // 0xF0 = -16 gives 240 at vcn 16.
    QTest::newRow("backwards second run") << hex("21 10 00 01 11 08 f0 00") << true << "0:256:16 16:240:8";
    // An offset size of 0 marks a sparse run; the next run's offset 10 counts from 0.
    QTest::newRow("sparse run") << hex("01 05 11 02 0a 00") << true << "0:-:5 5:10:2";
    // The end of the buffer ends the list as a terminator byte would.
    QTest::newRow("no terminator") << hex("11 30 20") << true << "0:32:48";
    QTest::newRow("truncated pair") << hex("21 10 00") << false << "";
    QTest::newRow("zero length") << hex("11 00 05 00") << false << "";
    // 0xFF is -1, which puts the run before cluster 0.
    QTest::newRow("cluster before the volume") << hex("11 01 ff 00") << false << "";
    QTest::newRow("nine-byte length") << hex("19 01 01 01 01 01 01 01 01 01 00") << false << "";
    // The run decoded before the failure stays in the output even though the call returns false.
    QTest::newRow("good run kept before a bad one") << hex("11 04 10 11 00 05 00") << false << "0:16:4";
}

void TestVolumeLayer::runs()
{
    QFETCH(QByteArray, pairs);
    QFETCH(bool, valid);
    QFETCH(QString, runs);
    std::vector<Ntfs::Run> decoded;
    QCOMPARE(Ntfs::decodeRuns(reinterpret_cast<const uint8_t*>(pairs.constData()), size_t(pairs.size()), 0, decoded),
             valid);
    QStringList text;
    for (const Ntfs::Run& r : decoded)
        text << QStringLiteral("%1:%2:%3")
                    .arg(r.vcn)
                    .arg(r.lcn == Ntfs::Run::Sparse ? QStringLiteral("-") : QString::number(r.lcn))
                    .arg(r.length);
    QCOMPARE(text.join(QLatin1Char(' ')), runs);
}

void TestVolumeLayer::volumeInformation_data()
{
    QTest::addColumn<QString>("volumes");
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("fileSystem");

    // Data rows are built after initTestCase, so image is already set; when it is empty the test
    // itself skips.
    const QString img = image;
    QTest::newRow("NTFS image") << "Q=" + img << QByteArray("Q:\\") << true << "NTFS";
    QTest::newRow("lower-case root") << "Q=" + img << QByteArray("q:\\") << true << "NTFS";
    QTest::newRow("letter not in the table") << "Q=" + img << QByteArray("R:\\") << false << "";
    QTest::newRow("root without backslash") << "Q=" + img << QByteArray("Q:") << false << "";
    QTest::newRow("root with slash") << "Q=" + img << QByteArray("Q:/") << false << "";
    QTest::newRow("FAT32 volume") << "F=" + fatFile << QByteArray("F:\\") << true << "FAT32";
    QTest::newRow("zero-filled volume") << "Z=" + zeroFile << QByteArray("Z:\\") << false << "";
    QTest::newRow("missing source") << "M=/nonexistent/volume.img" << QByteArray("M:\\") << false << "";
    // The offset lies past the end of the image, so there is no boot sector to read.
    QTest::newRow("offset past the end") << "Q=" + img + "@999999999999" << QByteArray("Q:\\") << false << "";
}

void TestVolumeLayer::volumeInformation()
{
    if (image.isEmpty())
        QSKIP(qPrintable(noImages));
    QFETCH(QString, volumes);
    QFETCH(QByteArray, root);
    QFETCH(bool, ok);
    QFETCH(QString, fileSystem);
    setVolumes(volumes);
    char name[260] = "junk";
    char fs[260] = "junk";
    DWORD serial = 0, maxLength = 0, flags = 0;
    QCOMPARE(bool(GetVolumeInformationA(root.constData(), name, sizeof name, &serial, &maxLength, &flags, fs,
                                        sizeof fs)),
             ok);
    if (!ok) {
        // Each failure sets a last error, whichever case caused it.
        QVERIFY(GetLastError() != 0);
        return;
    }
    QCOMPARE(QString::fromLatin1(fs), fileSystem);
    // Every answered volume reports a 255-character name limit and the read-only flag.
    QCOMPARE(maxLength, DWORD(255));
    QVERIFY(flags & FILE_READ_ONLY_VOLUME);
    if (fileSystem == QLatin1String("NTFS")) {
        QCOMPARE(QString::fromUtf8(name), QStringLiteral("Tamsel"));
        // "NTFS" and its terminator need five bytes.
        QVERIFY(!GetVolumeInformationA(root.constData(), nullptr, 0, nullptr, nullptr, nullptr, fs, 4));
        QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        QVERIFY(GetVolumeInformationA(root.constData(), nullptr, 0, nullptr, nullptr, nullptr, fs, 5));
    }
}

void TestVolumeLayer::realVolumeLabels()
{
    TAMSEL_REQUIRE_TESTDATA();
    QTemporaryDir tmp;
    const RealVolumes::Volume win = RealVolumes::unpack("win2003_cyrillic", tmp.path());
    if (win.image.isEmpty())
        QSKIP("the shared NTFS test volumes are missing");
    // The image holds a partitioned disk; "@offset" points the letter at the NTFS partition inside
    // it.
    setVolumes(QStringLiteral("W=%1@%2").arg(win.image).arg(win.offset));
    char name[260] = {};
    char fs[260] = {};
    DWORD serial = 0;
    QVERIFY(GetVolumeInformationA("W:\\", name, sizeof name, &serial, nullptr, nullptr, fs, sizeof fs));
    QCOMPARE(QString::fromUtf8(name), win.label);
    QCOMPARE(QByteArray(fs), QByteArray("NTFS"));
    QCOMPARE(serial, DWORD(0xE428987D)); // low half of 72E428D0E428987D
    // Without the offset the file starts with the partition table, not NTFS.
    setVolumes(QStringLiteral("W=%1").arg(win.image));
    QVERIFY(!GetVolumeInformationA("W:\\", name, sizeof name, &serial, nullptr, nullptr, fs, sizeof fs));
}

void TestVolumeLayer::deviceNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("opens");

    // Only the exact "\\.\X:" form opens, with the letter in either case. Every other form fails
    // with ERROR_FILE_NOT_FOUND.
    QTest::newRow("upper case") << "\\\\.\\Q:" << true;
    QTest::newRow("lower case") << "\\\\.\\q:" << true;
    QTest::newRow("trailing backslash") << "\\\\.\\Q:\\" << false;
    QTest::newRow("drive path") << "Q:" << false;
    QTest::newRow("other letter") << "\\\\.\\R:" << false;
    QTest::newRow("file namespace") << "\\\\?\\Q:" << false;
}

void TestVolumeLayer::deviceNames()
{
    if (image.isEmpty())
        QSKIP(qPrintable(noImages));
    QFETCH(QString, device);
    QFETCH(bool, opens);
    setVolumes("Q=" + image);
    const std::wstring name = device.toStdWString();
    // Opened for reading only here; opensReadOnly covers a request to write.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    QCOMPARE(h != INVALID_HANDLE_VALUE, opens);
    if (opens)
        QVERIFY(CloseHandle(h));
    else
        QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

void TestVolumeLayer::opensReadOnly()
{
    if (image.isEmpty())
        QSKIP(qPrintable(noImages));
    setVolumes("Q=" + image);
    // Asking to create is refused: nothing here makes or changes a volume.
    QVERIFY(openLetter('Q', 2 /* CREATE_ALWAYS */) == INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    HANDLE h = openLetter('Q');
    QVERIFY(h != INVALID_HANDLE_VALUE);
    int found = 0;
    // Each descriptor of this process is matched to the image through its /proc link. Its fdinfo
    // "flags:" value is octal, and its access mode must be read-only.
    QDirIterator fds("/proc/self/fd", QDir::Files | QDir::System);
    while (fds.hasNext()) {
        const QString fd = fds.next();
        if (QFileInfo(fd).symLinkTarget() != QFileInfo(image).canonicalFilePath())
            continue;
        QFile info("/proc/self/fdinfo/" + QFileInfo(fd).fileName());
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(info.readAll());
        const QString flags = text.section("flags:", 1).section('\n', 0, 0).trimmed();
        bool ok = false;
        QCOMPARE(flags.toInt(&ok, 8) & O_ACCMODE, O_RDONLY);
        QVERIFY(ok);
        ++found;
    }
    // Exactly one descriptor on the image means the handle holds one file open.
    QCOMPARE(found, 1); // asked for reading and writing, opened for reading
    QVERIFY(CloseHandle(h));
    // Closing twice fails, so a handle is gone after its first close.
    QVERIFY(!CloseHandle(h));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

void TestVolumeLayer::volumeData_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<uint>("sector");
    QTest::addColumn<uint>("cluster");
    QTest::addColumn<uint>("record");

    QTest::newRow("default") << QStringList{} << 512u << 4096u << 1024u;
    QTest::newRow("512-byte clusters") << QStringList{"-c", "512"} << 512u << 512u << 1024u;
    QTest::newRow("64 KiB clusters") << QStringList{"-c", "65536"} << 512u << 65536u << 1024u;
    // With 4096-byte sectors the record grows to 4096 bytes.
    QTest::newRow("4096-byte sectors") << QStringList{"-s", "4096", "-c", "4096"} << 4096u << 4096u << 4096u;
}

void TestVolumeLayer::volumeData()
{
    if (!noImages.isEmpty())
        QSKIP(qPrintable(noImages));
    QFETCH(QStringList, options);
    QFETCH(uint, sector);
    QFETCH(uint, cluster);
    QFETCH(uint, record);
    QTemporaryDir tmp;
    NtfsImage img(tmp.path());
    QVERIFY2(img.create(48, options), qPrintable(img.error()));
    setVolumes("V=" + img.path());
    HANDLE h = openLetter('V');
    QVERIFY(h != INVALID_HANDLE_VALUE);

    // A short buffer is refused; 96 bytes are written.
    uint8_t out[128];
    std::memset(out, 0xCC, sizeof out);
    DWORD returned = 0;
    // 95 bytes are one short of the 96 needed, so the call fails.
    QVERIFY(!DeviceIoControl(h, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, out, 95, &returned, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    QVERIFY(DeviceIoControl(h, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, out, sizeof out, &returned, nullptr));
    QCOMPARE(returned, DWORD(96));
    // The byte just past 96 keeps its fill, so nothing is written beyond the answer.
    QCOMPARE(int(out[96]), 0xCC);
    // The answer holds sector, cluster and record sizes at 40, 44 and 48, the total sector count
    // at 8, the table's valid length at 56 and its start cluster at 64.
    QCOMPARE(le32(out + 40), sector);
    QCOMPARE(le32(out + 44), cluster);
    QCOMPARE(le32(out + 48), record);
    const quint64 sectors = le64(out + 8);
    // The count may be one below the full size: 48 MiB at 512-byte sectors is 98304, so 98303 or
    // 98304 pass.
    QVERIFY(sectors <= (48u << 20) / sector && sectors + 1 >= (48u << 20) / sector);
    const quint64 valid = le64(out + 56);
    // The table's valid length is a whole number of records and at least 16 of them.
    QVERIFY(valid % record == 0 && valid / record >= 16);
    // The table starts where MftStartLcn says, in the raw image.
    QFile raw(img.path());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(raw.seek(qint64(le64(out + 64)) * cluster));
    QCOMPARE(raw.read(4), QByteArray("FILE"));
    QVERIFY(CloseHandle(h));
}

void TestVolumeLayer::fileRecordIsFixedUp()
{
    if (image.isEmpty())
        QSKIP(qPrintable(noImages));
    setVolumes("Q=" + image);
    HANDLE h = openLetter('Q');
    QVERIFY(h != INVALID_HANDLE_VALUE);
    NTFS_VOLUME_DATA_BUFFER data;
    DWORD returned = 0;
    QVERIFY(DeviceIoControl(h, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned, nullptr));
    // The output buffer of 1,024-byte records is 1,039 bytes long.
    std::vector<uint8_t> out(data.BytesPerFileRecordSegment + 15, 0);
    QCOMPARE(out.size(), size_t(1039));
    NTFS_FILE_RECORD_INPUT_BUFFER in;
    in.FileReferenceNumber.QuadPart = 5;
    QVERIFY(DeviceIoControl(h, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(), DWORD(out.size()), &returned,
                            nullptr));
    // The answer is the 12-byte header plus one 1024-byte record, and its length field at offset 8
    // holds 1024.
    QCOMPARE(returned, DWORD(12 + 1024));
    QCOMPARE(le64(out.data()), quint64(5));
    QCOMPARE(le32(out.data() + 8), 1024u);
    const uint8_t* rec = out.data() + 12;
    QCOMPARE(le32(rec), FileSignature);

    QFile raw(image);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Record 5 on disk starts 5 × 1024 bytes after the table's first cluster.
    QVERIFY(raw.seek(qint64(data.MftStartLcn.QuadPart) * data.BytesPerCluster + 5 * 1024));
    const QByteArray disk = raw.read(1024);
    // Bytes 4 and 5 of the record give the offset of its sequence array.
    const int usa = le16(reinterpret_cast<const uint8_t*>(disk.constData()) + 4);
    // On disk each sector ends with the sequence value; the answer holds the saved bytes.
    QCOMPARE(disk.mid(510, 2), disk.mid(usa, 2));
    // The first saved pair goes back at the end of sector 1 (510), the second at the end of sector
    // 2 (1022).
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rec) + 510, 2), disk.mid(usa + 2, 2));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rec) + 1022, 2), disk.mid(usa + 4, 2));
    QVERIFY(CloseHandle(h));
}

void TestVolumeLayer::inUseRuleOnRealVolume()
{
    TAMSEL_REQUIRE_TESTDATA();
    QTemporaryDir tmp;
    const RealVolumes::Volume win = RealVolumes::unpack("win2003_cyrillic", tmp.path());
    if (win.image.isEmpty())
        QSKIP("the shared NTFS test volumes are missing");
    QSet<quint64> allocated, deleted;
    listedRecords(win.name, "fls-all.txt", allocated, deleted);
    deleted -= allocated; // a number reused since keeps its new file
    QVERIFY(deleted.size() >= 5);

    setVolumes(QStringLiteral("W=%1@%2").arg(win.image).arg(win.offset));
    HANDLE h = openLetter('W');
    QVERIFY(h != INVALID_HANDLE_VALUE);
    NTFS_VOLUME_DATA_BUFFER data;
    DWORD returned = 0;
    QVERIFY(DeviceIoControl(h, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned, nullptr));
    // The record count comes from the table's valid length. For example, 112 × 1024 bytes gives
    // 112 records.
    const quint64 count = quint64(data.MftValidDataLength.QuadPart) / data.BytesPerFileRecordSegment;
    QCOMPARE(count, quint64(112)); // fsstat: range 0 - 112, the last being sleuthkit's orphan folder

    quint64 previous = 0;
    quint64 lastInUse = 0;
    for (quint64 n = 0; n < count; ++n) {
        const FileRecordAnswer a = askRecord(h, n, data.BytesPerFileRecordSegment);
        QVERIFY2(a.ok, qPrintable(QString::number(n)));
        // The answered number is never above the asked one and never drops as n rises; a record
        // not in use answers with the nearest earlier record in use.
        QVERIFY(a.number <= n && a.number >= previous);
        previous = a.number;
        if (a.number == n) {
            lastInUse = n;
            // Bit 0 of the flags at offset 22 marks a record in use, and every record the control
            // answers as itself has it set.
            QVERIFY2(le16(a.record.data() + 22) & 1, qPrintable(QString::number(n)));
        }
        if (allocated.contains(n))
            QCOMPARE(a.number, n);
        if (deleted.contains(n))
            QVERIFY2(a.number < n, qPrintable(QString::number(n)));
    }
    // The full scan's block read answers each number as the control does.
    quint64 blockRecords = 0;
    // Each block starts at first and holds Count records. It may reach past count, so k stops at
    // count, and the loop advances by Count.
    for (quint64 first = 0; first < count;) {
        FILE_RECORD_BLOCK block;
        QVERIFY(ReadFileRecordBlock(h, first, &block));
        QVERIFY(block.Count > 0 && block.TableWhole);
        QCOMPARE(block.BytesPerRecord, data.BytesPerFileRecordSegment);
        for (quint64 k = 0; k < block.Count && first + k < count; ++k) {
            const quint64 n = first + k;
            const FileRecordAnswer a = askRecord(h, n, data.BytesPerFileRecordSegment);
            // A block marks a record in use exactly when the control answers that number as
            // itself, and their bytes must then match.
            QCOMPARE(block.States[k] == FILE_RECORD_IN_USE, a.number == n);
            if (a.number == n)
                QVERIFY(std::equal(a.record.begin(), a.record.end(), block.Records + k * block.BytesPerRecord));
            ++blockRecords;
        }
        first += block.Count;
    }
    QCOMPARE(blockRecords, count);
    FILE_RECORD_BLOCK past;
    // A block starting at count fails and reports no records.
    QVERIFY(!ReadFileRecordBlock(h, count, &past));
    QCOMPARE(past.Count, DWORD(0));

    // Past the table: the last record in use; the sequence number in the question is ignored.
    QCOMPARE(askRecord(h, count + 1000, data.BytesPerFileRecordSegment).number, lastInUse);
    // The top 16 bits carry a sequence number that is ignored, so the answer is record 5.
    QCOMPARE(askRecord(h, 0x0005000000000005ULL, data.BytesPerFileRecordSegment).number, quint64(5));
    QVERIFY(CloseHandle(h));
}

void TestVolumeLayer::controlErrors()
{
    if (image.isEmpty())
        QSKIP(qPrintable(noImages));
    setVolumes(QStringLiteral("Q=%1;Z=%2").arg(image, zeroFile));
    HANDLE h = openLetter('Q');
    QVERIFY(h != INVALID_HANDLE_VALUE);
    std::vector<uint8_t> out(1039);
    DWORD returned = 77;
    NTFS_FILE_RECORD_INPUT_BUFFER in;
    in.FileReferenceNumber.QuadPart = 0;

    // The answer needs 12 + 1024 = 1036 bytes, so 1035 fails and returned is reset to 0. The later
    // call with 1036 succeeds.
    QVERIFY(!DeviceIoControl(h, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(), 1035, &returned, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    QCOMPARE(returned, DWORD(0));
    // An input shorter than the 8-byte record number is refused, as is a null input.
    QVERIFY(!DeviceIoControl(h, FSCTL_GET_NTFS_FILE_RECORD, &in, 4, out.data(), 1039, &returned, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    QVERIFY(!DeviceIoControl(h, FSCTL_GET_NTFS_FILE_RECORD, nullptr, 8, out.data(), 1039, &returned, nullptr));
    QVERIFY(!DeviceIoControl(h, 0x000900F8 /* deleting a change journal: not answered */, &in, sizeof in,
                             out.data(), 1039, &returned, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    // A volume without a mount point has no change journal.
    QVERIFY(!DeviceIoControl(h, FSCTL_READ_USN_JOURNAL, out.data(), 48, out.data(), 1039, &returned, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_JOURNAL_NOT_ACTIVE));
    QVERIFY(DeviceIoControl(h, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(), 1036, &returned, nullptr));
    // A successful call sets the last error to 0.
    QCOMPARE(GetLastError(), DWORD(0));
    QVERIFY(CloseHandle(h));
    // Once closed, the handle answers no control.
    QVERIFY(!DeviceIoControl(h, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(), 1039, &returned, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // The null handle is refused.
    QVERIFY(!DeviceIoControl(nullptr, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, out.data(), 96, &returned, nullptr));

    // A volume that is not NTFS opens, as raw volumes do, but answers no control.
    HANDLE z = openLetter('Z');
    QVERIFY(z != INVALID_HANDLE_VALUE);
    QVERIFY(!DeviceIoControl(z, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, out.data(), 96, &returned, nullptr));
    // The zero-filled volume opens, but its controls fail with ERROR_UNRECOGNIZED_VOLUME.
    QCOMPARE(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
    QVERIFY(!DeviceIoControl(z, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(), 1039, &returned, nullptr));
    QVERIFY(CloseHandle(z));
}

void TestVolumeLayer::discoversMountedVolume()
{
    const QString why = NtfsImage::unavailable(true);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir tmp;
    NtfsImage img(tmp.path());
    QVERIFY2(img.create(16, {"-L", "Found"}), qPrintable(img.error()));
    if (!img.mount(true))
        QSKIP(qPrintable("ntfs-3g cannot mount here: " + img.error()));
    // With the variable unset, the table comes from the current mounts.
    qunsetenv("TAMSEL_VOLUMES");
    // Looked up again only when other tests' mounts gave the letters out
    // anew meanwhile.
    QChar letter;
    QString source;
    char name[260] = {};
    char fs[260] = {};
    // The check succeeds only when the mount point is in the table, volume information answers for
    // its letter, and that letter's path root is the mount point. The last matching entry wins.
    const bool answered = MountTableWatch::whileTableChanges([&] {
        const QList<VolumeEntry> table = VolumeTable::current();
        letter = QChar();
        for (const VolumeEntry& v : table) {
            if (v.mountPoint == img.mountPoint()) {
                source = v.source;
                letter = v.letter;
            }
        }
        const QByteArray root = QStringLiteral("%1:\\").arg(letter).toLatin1();
        return !letter.isNull()
            && GetVolumeInformationA(root.constData(), name, sizeof name, nullptr, nullptr, nullptr, fs, sizeof fs)
            && volumePathStyle(letter).root == img.mountPoint();
    });
    QVERIFY2(!letter.isNull(), qPrintable(describe(VolumeTable::current())));
    QCOMPARE(source, img.path());
    // Discovered volumes are given letters from C onward.
    QVERIFY(letter >= QLatin1Char('C'));
    QVERIFY(answered);
    QCOMPARE(QByteArray(fs), QByteArray("NTFS"));
    QCOMPARE(QByteArray(name), QByteArray("Found"));
    QCOMPARE(volumePathStyle(letter).root, img.mountPoint());
    QVERIFY(img.unmount());
    // Once unmounted, the volume leaves the table.
    for (const VolumeEntry& v : VolumeTable::current())
        QVERIFY(v.mountPoint != img.mountPoint());
}

void TestVolumeLayer::bareMasterFileTable()
{
    // A $MFT written by Windows, decoded record by record with fix-ups, its
    // paths rebuilt from the parent references and compared with fls.
    TAMSEL_REQUIRE_TESTDATA();
    QFile table(RealVolumes::testdata() + "/mft/dfir_ntfs__unicode.mft");
    QFile listing(RealVolumes::testdata() + "/mft/dfir_ntfs__unicode.upstream.fls.txt");
    if (!table.open(QIODevice::ReadOnly) || !listing.open(QIODevice::ReadOnly))
        QSKIP("the shared NTFS test data is missing");
    QByteArray bytes = table.readAll();
    // The table must be a whole number of 1024-byte records.
    QCOMPARE(bytes.size() % 1024, 0);
    struct Entry
    {
        QString name;
        quint64 parent;
    };
    // Each name the decoder reports is stored under its file reference. QMultiHash::value()
    // returns the name inserted last for a key.
    QMultiHash<quint64, Entry> byRef;
    int inUse = 0;
    for (int n = 0; n < bytes.size() / 1024; ++n) {
        auto* rec = reinterpret_cast<uint8_t*>(bytes.data()) + n * 1024;
        // Records whose sector ends do not match are skipped.
        if (!Ntfs::applyFixups(rec, 1024))
            continue;
        if (MftRecordDecoder::decode(rec, 1024, quint64(n), [&](const MftRecordDecoder::Name& name) {
                // Every name a record reports must carry that record's own number.
                QCOMPARE(NtfsFormat::recordNumber(name.fileRef), quint64(n));
                byRef.insert(name.fileRef, {name.text(), name.parentRef});
            }))
            ++inUse;
    }
    QVERIFY(inUse > 30);
    QSet<QString> decoded;
    for (auto it = byRef.cbegin(); it != byRef.cend(); ++it) {
        if (it.key() == MftRecordDecoder::RootRef)
            continue;
        QString path = it.value().name;
        quint64 parent = it.value().parent;
        int guard = 0;
        // Parents are prepended until the root is reached. The guard stops after 64 steps, and a
        // path whose parent is unknown never reaches the root and is dropped.
        while (parent != MftRecordDecoder::RootRef && byRef.contains(parent) && ++guard < 64) {
            path.prepend(byRef.value(parent).name + '/');
            parent = byRef.value(parent).parent;
        }
        if (parent == MftRecordDecoder::RootRef)
            decoded.insert(path);
    }
    QSet<QString> listed;
    for (const QString& line : QString::fromUtf8(listing.readAll()).split('\n', Qt::SkipEmptyParts)) {
        // Lines marked " * " are deleted entries and are left out.
        if (line.contains(" * "))
            continue;
        QString path = line.section('\t', 1, 1);
        // A colon after the last '/' starts a stream name, so "dir/file.txt:ads" becomes
        // "dir/file.txt".
        const int colon = path.indexOf(':', path.lastIndexOf('/') + 1);
        if (colon >= 0)
            path.truncate(colon);
        // Orphan entries have no path from the root, so they are excluded.
        if (!path.startsWith("$OrphanFiles"))
            listed.insert(path);
    }
    QVERIFY(listed.size() > 20);
    // Both sides are sets, so order and repeated names do not matter.
    QCOMPARE(decoded, listed);
}

QTEST_GUILESS_MAIN(TestVolumeLayer)
#include "test_volumelayer.moc"

/*
 * Exercises ZipArchive through Qt Test. Each private slot opens, writes, reads or extracts
 * archives and compares the return codes against expected values; most calls return 0 on success
 * and -1 on failure. Each slot with the _data suffix supplies rows to the slot of the same name,
 * which fetches one row per run. The helpers in the anonymous namespace build fixture paths,
 * convert QStrings and read bytes back. They return marker strings instead of failing, so a
 * mismatch shows up in QCOMPARE. Every written file lands in the shared temporary folder m_dir, so
 * file names are kept distinct across slots.
 */
#include "ZipArchive.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

QString fixture(const char* name)
{
    // DOCX_FIXTURES is joined to "/" by adjacent-literal concatenation, so the macro must expand
    // to a string literal.
    return QStringLiteral(DOCX_FIXTURES "/") + QLatin1String(name);
}

std::string local(const QString& path)
{
    // QString::toStdString yields UTF-8, so names such as the Chinese fixtures reach ZipArchive as
    // UTF-8 bytes.
    return path.toStdString();
}

QByteArray readAll(ZipArchive& zip)
{
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    // readEntry fills the buffer and size and returns the byte count. Any mismatch or null buffer
    // becomes the "<failed>" marker, which can never equal the expected content. An empty entry
    // with a non-null buffer gives an empty array instead.
    const std::int64_t result = zip.readEntry(buffer, size);
    if (!buffer || result != static_cast<std::int64_t>(size))
        return QByteArray("<failed>");
    return QByteArray(buffer.get(), static_cast<int>(size));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields "<missing>" rather than an empty array, so it is never
    // mistaken for a zero-byte file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Method field of the local header of the first entry.
int firstMethod(const QString& path)
{
    // Reads the whole file even though only the first 30 bytes are looked at.
    const QByteArray bytes = fileBytes(path);
    // 30 bytes is the fixed size of a ZIP local file header, and PK\x03\x04 is its signature.
    // Anything shorter or different returns -1, which matches no expected method.
    if (bytes.size() < 30 || !bytes.startsWith("PK\x03\x04"))
        return -1;
    // The compression method is a little-endian 16-bit field at offset 8. 0 means stored and 8
    // means deflate, which are the values the tests expect.
    return static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
}

} // namespace

// The test object whose private slots QTest runs in declaration order. Q_OBJECT is needed for slot
// discovery, which is why the moc file is included at the end.
class TestZipArchive : public QObject
{
    Q_OBJECT

private slots:
    void openFails_data();
    void openFails();
    void writeThenRead_data();
    void writeThenRead();
    void entryStateErrors();
    void emptyAndDirectoryEntries();
    void readVariants();
    void crcMismatch();
    void bombsAreCapped_data();
    void bombsAreCapped();
    void appendMode();
    void entryLimit();
    void extractAllTree();
    void extractAllRefusesEscapes_data();
    void extractAllRefusesEscapes();
    void createFolders();
    void createFromFiles();
    void copyReplacing_data();
    void copyReplacing();

private:
    // One temporary folder for the whole object. The data slots also build paths from it, and it
    // is removed with the object.
    QTemporaryDir m_dir;
};

void TestZipArchive::openFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("level");
    QTest::addColumn<QChar>("mode");

    // An empty path, a missing file and a folder must all be refused in read mode. A folder must
    // also be refused in append and write mode.
    QTest::newRow("empty path") << QString() << 6 << QChar('r');
    QTest::newRow("missing file") << m_dir.filePath("missing.zip") << 6 << QChar('r');
    QTest::newRow("directory") << m_dir.path() << 6 << QChar('r');
    QTest::newRow("directory append") << m_dir.path() << 6 << QChar('a');
    QTest::newRow("directory write") << m_dir.path() << 6 << QChar('w');
    QTest::newRow("not a zip") << fixture("not-a-zip.docx") << 6 << QChar('r');
    // Levels 11 and 15 are refused, while writeThenRead shows that 10 is still accepted.
    QTest::newRow("level 11") << fixture("tree.zip") << 11 << QChar('r');
    QTest::newRow("level 15") << fixture("tree.zip") << 15 << QChar('r');
    // Only certain mode characters are accepted; 'x' must fail.
    QTest::newRow("mode x") << fixture("tree.zip") << 6 << QChar('x');
    // Writing does not create missing parent folders.
    QTest::newRow("write into missing folder") << m_dir.filePath("no/such/a.zip") << 6 << QChar('w');
}

void TestZipArchive::openFails()
{
    QFETCH(QString, path);
    QFETCH(int, level);
    QFETCH(QChar, mode);
    // toLatin1 turns the QChar row value into the single char that open takes as its mode.
    QVERIFY(!ZipArchive::open(local(path), level, mode.toLatin1()));
}

void TestZipArchive::writeThenRead_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("method");

    // Level 0 stores entries (method 0), and every other accepted level deflates them (method 8).
    QTest::newRow("stored") << 0 << 0;
    QTest::newRow("fast") << 1 << 8;
    QTest::newRow("default") << 6 << 8;
    QTest::newRow("negative means 6") << -1 << 8;
    QTest::newRow("best") << 10 << 8;
    // 0x100 | 6 is 262; bits above the level are ignored, so this row behaves like level 6.
    QTest::newRow("flag bits above the level") << (0x100 | 6) << 8;
}

void TestZipArchive::writeThenRead()
{
    QFETCH(int, level);
    QFETCH(int, method);
    // The level goes into the file name, for example rw-6.zip, rw--1.zip or rw-262.zip, so each
    // row writes its own archive.
    const QString path = m_dir.filePath(QStringLiteral("rw-%1.zip").arg(level));
    const QByteArray big = QByteArray("compressible line of text\n").repeated(4000);
    {
        auto zip = ZipArchive::open(local(path), level, 'w');
        QVERIFY(zip);
        QCOMPARE(zip->openEntry("first.txt"), 0);
        QCOMPARE(zip->entryIndex(), 0);
        QCOMPARE(zip->writeEntry("12345", 5), 0);
        QCOMPARE(zip->writeEntry("6789", 4), 0);
        // A null pointer with zero length is accepted as a no-op write.
        QCOMPARE(zip->writeEntry(nullptr, 0), 0);
        QCOMPARE(zip->closeEntry(), 0);
        // Backslashes in a name being written are stored as forward slashes, as the next line's
        // entryName shows.
        QCOMPARE(zip->openEntry("dir\\sub\\big.txt"), 0);
        QCOMPARE(zip->entryName(), "dir/sub/big.txt");
        QCOMPARE(zip->writeEntry(big.constData(), static_cast<std::size_t>(big.size())), 0);
        QCOMPARE(zip->closeEntry(), 0);
        QCOMPARE(zip->openEntry("中文.txt"), 0);
        // 6 is the UTF-8 byte length of the two CJK characters, at three bytes each.
        QCOMPARE(zip->writeEntry("汉字", 6), 0);
        QCOMPARE(zip->closeEntry(), 0);
        QCOMPARE(zip->entryCount(), 3);
        QCOMPARE(zip->close(), 0);
    }
    // Checked after the writer goes out of scope, so the archive is complete on disk before its
    // first header is parsed.
    QCOMPARE(firstMethod(path), method);

    auto zip = ZipArchive::open(local(path), 6, 'r');
    QVERIFY(zip);
    QCOMPARE(zip->entryCount(), 3);
    // Lookup ignores case, yet entryName reports the stored spelling.
    QCOMPARE(zip->openEntry("FIRST.TXT"), 0);
    QCOMPARE(zip->entryName(), "first.txt");
    // The two writes of 5 and 4 bytes plus the empty one add up to the 9 bytes of "123456789".
    QCOMPARE(zip->entrySize(), 9u);
    QCOMPARE(zip->entryCrc32(), 0xCBF43926u);  // CRC-32 of "123456789"
    QCOMPARE(readAll(*zip), QByteArray("123456789"));
    QCOMPARE(zip->closeEntry(), 0);
    // Backslashes in the wanted name match the stored slashes, any case.
    QCOMPARE(zip->openEntry("Dir\\SUB\\big.TXT"), 0);
    QCOMPARE(zip->entryIndex(), 1);
    QCOMPARE(readAll(*zip), big);
    // Opening by index moves straight to another entry without closing the current one, which is
    // allowed in read mode.
    QCOMPARE(zip->openEntryByIndex(2), 0);
    QCOMPARE(QString::fromUtf8(zip->entryName()), QStringLiteral("中文.txt"));
    QCOMPARE(readAll(*zip), QByteArray("汉字"));
    QCOMPARE(zip->close(), 0);
}

void TestZipArchive::entryStateErrors()
{
    const QString path = m_dir.filePath("state.zip");
    auto zip = ZipArchive::open(local(path), 6, 'w');
    QVERIFY(zip);
    // Nothing open yet.
    QCOMPARE(zip->closeEntry(), -1);
    QCOMPARE(zip->writeEntry("x", 1), -1);
    QCOMPARE(zip->entryIsDirectory(), -1);
    // With no entry open, entryName returns a null pointer rather than an empty string.
    QCOMPARE(zip->entryName(), nullptr);
    QCOMPARE(zip->openEntry(""), -1);
    QCOMPARE(zip->openEntry("a.txt"), 0);
    QCOMPARE(zip->openEntry("b.txt"), -1);  // one entry at a time
    QCOMPARE(zip->writeEntry("abc", 3), 0);
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    QCOMPARE(zip->readEntry(buffer, size), -1);  // reading from a writing archive
    // Index-based opening is refused while writing, even though an entry is already open.
    QCOMPARE(zip->openEntryByIndex(0), -1);
    QCOMPARE(zip->entryIsDirectory(), 0);
    QCOMPARE(zip->closeEntry(), 0);
    QCOMPARE(zip->closeEntry(), -1);             // closed twice
    QCOMPARE(zip->writeEntry("more", 4), -1);    // written after closing
    // A write-mode name that differs only in case counts as new, unlike read-mode lookup.
    QCOMPARE(zip->openEntry("A.TXT") == 0 && zip->closeEntry() == 0, true);  // names differ in case
    QCOMPARE(zip->openEntry("a.txt"), -1);       // the same name twice
    QCOMPARE(zip->close(), 0);
    // A closed archive answers with failure values.
    QCOMPARE(zip->close(), -1);
    QCOMPARE(zip->entryCount(), -1);
    QCOMPARE(zip->openEntry("a.txt"), -1);
    // After close, size and CRC queries return 0, not -1, because their return types are unsigned.
    QCOMPARE(zip->entrySize(), 0u);
    QCOMPARE(zip->entryCrc32(), 0u);

    auto reader = ZipArchive::open(local(path), 6, 'r');
    QVERIFY(reader);
    QCOMPARE(reader->openEntry("missing.txt"), -1);
    QCOMPARE(reader->entryIndex(), -1);
    // Only entries 0 and 1 (a.txt and A.TXT) exist, so index 2 and negative indexes are out of
    // range.
    QCOMPARE(reader->openEntryByIndex(2), -1);
    QCOMPARE(reader->openEntryByIndex(-1), -1);
    QCOMPARE(reader->openEntry("a.txt"), 0);
    QCOMPARE(reader->writeEntry("x", 1), -1);    // writing into a reading archive
    QCOMPARE(reader->closeEntry(), 0);
    QCOMPARE(reader->closeEntry(), -1);

    // The compressed-data flag cannot be written.
    auto raw = ZipArchive::open(local(m_dir.filePath("raw.zip")), ZipArchive::CompressedDataFlag | 6, 'w');
    // Opening with the flag still succeeds; the refusal comes only when an entry is opened.
    QVERIFY(raw);
    QCOMPARE(raw->openEntry("a.txt"), -1);
}

void TestZipArchive::emptyAndDirectoryEntries()
{
    auto zip = ZipArchive::open(local(fixture("tree.zip")), 6, 'r');
    QVERIFY(zip);
    QCOMPARE(zip->openEntry("a/"), 0);
    QCOMPARE(zip->entryIsDirectory(), 1);
    std::unique_ptr<char[]> buffer;
    // size starts at 1 so the call runs on a non-zero starting value.
    std::size_t size = 1;
    // A directory entry cannot be read into memory or to a file, and the buffer stays null.
    QCOMPARE(zip->readEntry(buffer, size), -1);
    QVERIFY(!buffer);
    QCOMPARE(zip->readEntryToFile(local(m_dir.filePath("dir-entry"))), -1);

    const QString path = m_dir.filePath("empty-entry.zip");
    {
        auto writer = ZipArchive::open(local(path), 6, 'w');
        QVERIFY(writer);
        QCOMPARE(writer->openEntry("empty.txt"), 0);
        QCOMPARE(writer->closeEntry(), 0);
        QCOMPARE(writer->close(), 0);
    }
    auto reader = ZipArchive::open(local(path), 6, 'r');
    QVERIFY(reader);
    QCOMPARE(reader->openEntry("empty.txt"), 0);
    QCOMPARE(reader->entryIsDirectory(), 0);
    // An empty file entry succeeds with a non-null buffer of zero length. This differs from the
    // refusals in crcMismatch and bombsAreCapped, which return 0 but leave the buffer null.
    QCOMPARE(reader->readEntry(buffer, size), 0);
    QVERIFY(buffer);  // a buffer of no bytes
    QCOMPARE(size, 0u);
}

void TestZipArchive::readVariants()
{
    auto zip = ZipArchive::open(local(fixture("tree.zip")), 6, 'r');
    QVERIFY(zip);
    QCOMPARE(zip->openEntry("a/b/c.txt"), 0);

    char small[3];
    // The entry holds 4 bytes, so a 3-byte buffer is refused whole rather than filled partly.
    QCOMPARE(zip->readEntryInto(small, sizeof small), -1);
    char exact[4];
    // On success the byte count is returned, not 0.
    QCOMPARE(zip->readEntryInto(exact, sizeof exact), 4);
    QCOMPARE(QByteArray(exact, 4), QByteArray("deep"));

    QByteArray collected;
    QList<quint64> offsets;
    QCOMPARE(zip->readEntryWithCallback([&](std::uint64_t offset, const char* data, std::size_t size) {
        offsets.append(offset);
        collected.append(data, static_cast<int>(size));
        return true;
    }), 0);
    QCOMPARE(collected, QByteArray("deep"));
    // A 4-byte entry arrives in one call, at offset 0.
    QCOMPARE(offsets, QList<quint64>{0});
    // A callback that returns false aborts the read, and the read reports -1.
    QCOMPARE(zip->readEntryWithCallback([](std::uint64_t, const char*, std::size_t) { return false; }), -1);

    const QString out = m_dir.filePath("deep.txt");
    // The entry can be read again after the earlier reads, so each read starts from the beginning.
    QCOMPARE(zip->readEntryToFile(local(out)), 0);
    QCOMPARE(fileBytes(out), QByteArray("deep"));
}

void TestZipArchive::crcMismatch()
{
    auto zip = ZipArchive::open(local(fixture("crc-mismatch.zip")), 6, 'r');
    QVERIFY(zip);
    QCOMPARE(zip->openEntry("good.txt"), 0);
    // The good entry still reads, so the mismatch is detected per entry, not for the whole
    // archive.
    QCOMPARE(readAll(*zip), QByteArray("good data"));
    QCOMPARE(zip->openEntry("bad.txt"), 0);
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    // The bad entry returns 0 but yields no buffer, so callers must check the buffer as well as
    // the return value.
    QCOMPARE(zip->readEntry(buffer, size), 0);
    QVERIFY(!buffer);
    char into[64];
    QCOMPARE(zip->readEntryInto(into, sizeof into), -1);
    const QString out = m_dir.filePath("bad.txt");
    QCOMPARE(zip->readEntryToFile(local(out)), -1);
    QVERIFY(!QFile::exists(out));  // no partly written file is left
    // extractAll fails as soon as it meets the bad entry.
    QCOMPARE(ZipArchive::extractAll(local(fixture("crc-mismatch.zip")), local(m_dir.filePath("crc-out"))), -1);
}

void TestZipArchive::bombsAreCapped_data()
{
    QTest::addColumn<QString>("path");
    // 4 MiB of data behind a declared size of 100 bytes.
    QTest::newRow("more data than declared") << fixture("bomb-small-declared.docx");
    // A declared size of 3.75 GiB: refused before anything is allocated.
    QTest::newRow("declared beyond the cap") << fixture("huge-declared.docx");
}

void TestZipArchive::bombsAreCapped()
{
    QFETCH(QString, path);
    auto zip = ZipArchive::open(local(path), 6, 'r');
    QVERIFY(zip);
    QCOMPARE(zip->openEntry("word/document.xml"), 0);
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    // Like the CRC case, the refusal shows as a null buffer with a 0 return.
    QCOMPARE(zip->readEntry(buffer, size), 0);
    QVERIFY(!buffer);
    std::uint64_t seen = 0;
    QCOMPARE(zip->readEntryWithCallback([&](std::uint64_t, const char*, std::size_t n) {
        seen += n;
        return true;
    }), -1);
    // Streaming may deliver at most one 64 KiB chunk beyond the declared size. For the 100-byte
    // declaration the bound is 65536, so the 4 MiB stream must be cut off within its first 64 KiB.
    QVERIFY(seen <= std::max<std::uint64_t>(zip->entrySize(), 65536));
}

void TestZipArchive::appendMode()
{
    const QString path = m_dir.filePath("append.zip");
    QVERIFY(QFile::copy(fixture("tree.zip"), path));
    // The copy gets owner read and write permission, so append mode can write to it even if the
    // fixture is read-only.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    {
        // Level 0 in append mode stores the new entry; the existing entries are kept as they are.
        auto zip = ZipArchive::open(local(path), 0, 'a');
        QVERIFY(zip);
        QCOMPARE(zip->entryCount(), 5);
        QCOMPARE(zip->openEntry("added.txt"), 0);
        // New entries get the next index after the existing ones: five existing entries give index
        // 5.
        QCOMPARE(zip->entryIndex(), 5);
        QCOMPARE(zip->writeEntry("added", 5), 0);
        QCOMPARE(zip->closeEntry(), 0);
        QCOMPARE(zip->entryCount(), 6);
        QCOMPARE(zip->close(), 0);
    }
    auto zip = ZipArchive::open(local(path), 6, 'r');
    QVERIFY(zip);
    QCOMPARE(zip->entryCount(), 6);
    QCOMPARE(zip->openEntry("top.txt"), 0);
    QCOMPARE(readAll(*zip), QByteArray("top"));
    QCOMPARE(zip->openEntry("added.txt"), 0);
    QCOMPARE(readAll(*zip), QByteArray("added"));
}

void TestZipArchive::entryLimit()
{
    // Without ZIP64 an archive holds at most 65,535 entries.
    const QString path = m_dir.filePath("many.zip");
    {
        auto zip = ZipArchive::open(local(path), 0, 'w');
        QVERIFY(zip);
        // Every slot up to the limit must be accepted; QFAIL reports the first index that is
        // refused.
        for (int i = 0; i < ZipArchive::MaxEntries; ++i) {
            const std::string name = "e" + std::to_string(i);
            if (zip->openEntry(name) != 0 || zip->closeEntry() != 0)
                QFAIL(qPrintable(QStringLiteral("entry %1 refused").arg(i)));
        }
        QCOMPARE(zip->openEntry("one-too-many"), -1);
        QCOMPARE(zip->close(), 0);
    }
    auto zip = ZipArchive::open(local(path), 0, 'a');
    QVERIFY(zip);
    QCOMPARE(zip->entryCount(), ZipArchive::MaxEntries);
    // The limit also holds after reopening, because the count is read back from the archive.
    QCOMPARE(zip->openEntry("one-too-many"), -1);
}

void TestZipArchive::extractAllTree()
{
    const QString folder = m_dir.filePath("tree-out");
    QStringList told;
    // The callback receives each output path before the entry is written. Returning 0 continues
    // the extraction.
    QCOMPARE(ZipArchive::extractAll(local(fixture("tree.zip")), local(folder), [&](const std::string& path) {
        told.append(QString::fromStdString(path));
        return 0;
    }), 0);
    QCOMPARE(fileBytes(folder + "/top.txt"), QByteArray("top"));
    QVERIFY(QFileInfo(folder + "/a").isDir());
    QCOMPARE(fileBytes(folder + "/a/b/c.txt"), QByteArray("deep"));
    QCOMPARE(fileBytes(folder + "/a/back.txt"), QByteArray("back"));
    QCOMPARE(fileBytes(folder + QStringLiteral("/中文/名字.txt")), QByteArray("汉字"));
    QCOMPARE(told.size(), 5);
    // The reported path is the target folder plus "/" and the entry name, and top.txt comes first.
    QCOMPARE(told.first(), folder + "/top.txt");
    // The entry's time stamp (2024-01-01, local time) becomes the file's.
    QCOMPARE(QFileInfo(folder + "/top.txt").lastModified().date(), QDate(2024, 1, 1));

    // A negative answer stops after the first entry.
    const QString stopped = m_dir.filePath("tree-stopped/");
    int calls = 0;
    // stopped ends in a slash, so this call also checks that a trailing separator in the target
    // folder is accepted.
    QCOMPARE(ZipArchive::extractAll(local(fixture("tree.zip")), local(stopped), [&](const std::string&) {
        ++calls;
        return -1;
    }), -1);
    QCOMPARE(calls, 1);
    // The callback runs once, before top.txt, so a later entry such as a/b/c.txt must not exist.
    QVERIFY(!QFile::exists(stopped + "a/b/c.txt"));

    QCOMPARE(ZipArchive::extractAll(local(fixture("not-a-zip.docx")), local(folder)), -1);
    QCOMPARE(ZipArchive::extractAll("", local(folder)), -1);
    QCOMPARE(ZipArchive::extractAll(local(fixture("tree.zip")), ""), -1);
    // A 40000-character target path is refused outright.
    QCOMPARE(ZipArchive::extractAll(local(fixture("tree.zip")), std::string(40000, 'x')), -1);
}

void TestZipArchive::extractAllRefusesEscapes_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("dot-dot") << fixture("zipslip-dotdot.zip") << m_dir.filePath("escaped.txt");
    QTest::newRow("backslash dot-dot") << fixture("zipslip-backslash.zip") << m_dir.filePath("escaped.txt");
    // Absolute entry names are refused as well. This row checks a fixed location under /tmp
    // instead of the temporary folder.
    QTest::newRow("absolute") << fixture("zipslip-absolute.zip") << QStringLiteral("/tmp/escaped-absolute.txt");
}

void TestZipArchive::extractAllRefusesEscapes()
{
    QFETCH(QString, archive);
    QFETCH(QString, escaped);
    // Removes any leftover from an earlier row, so the check below only sees this run's output.
    QFile::remove(escaped);
    // The folder sits one level below the temporary folder, so "../x" lands
    // in the temporary folder if it escapes.
    const QString folder = m_dir.filePath("slip/");
    QCOMPARE(ZipArchive::extractAll(local(archive), local(folder)), -1);
    // Extraction fails at the escaping entry, and no file appears either outside the folder or
    // inside it under the escaped name.
    QVERIFY(!QFile::exists(escaped));
    QVERIFY(!QFile::exists(folder + "escaped.txt"));
    QCOMPARE(fileBytes(folder + "fine.txt"), QByteArray("fine"));  // entries before it were extracted
}

void TestZipArchive::createFolders()
{
    const QString base = m_dir.filePath("folders");
    // Only the parent folders are made, and the backslash counts as a separator, so one/two/three
    // is created but file.txt is not.
    QCOMPARE(ZipArchive::createFolders(local(base + "/one/two\\three/file.txt")), 0);
    QVERIFY(QFileInfo(base + "/one/two/three").isDir());
    QVERIFY(!QFile::exists(base + "/one/two/three/file.txt"));
    // Folders that already exist are not an error.
    QCOMPARE(ZipArchive::createFolders(local(base + "/one/two/three/again.txt")), 0);  // existing folders

    // A drive prefix is never created itself.
    const QString previous = QDir::currentPath();
    // Changing into the temporary folder makes "Q:" a relative name here, so it names an ordinary
    // folder inside m_dir.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    const int missingDrive = ZipArchive::createFolders("Q:/x/file.txt");
    const bool driveMade = QFile::exists("Q:");
    QVERIFY(QDir().mkdir("Q:"));
    const int withDrive = ZipArchive::createFolders("Q:/x/file.txt");
    const bool folderMade = QFileInfo("Q:/x").isDir();
    // The current folder is restored and the results are kept in variables first, because a failed
    // QCOMPARE returns from the slot and would otherwise leave the folder changed.
    QDir::setCurrent(previous);
    // Without a "Q:" folder the call fails and does not create one. Once "Q:" exists, only the x
    // folder below it is made.
    QCOMPARE(missingDrive, -1);
    QVERIFY(!driveMade);
    QCOMPARE(withDrive, 0);
    QVERIFY(folderMade);

    // A file in the way of a folder.
    QFile blocker(m_dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A plain file named blocker stands where a folder is needed, so creating blocker/sub fails.
    QCOMPARE(ZipArchive::createFolders(local(m_dir.filePath("blocker/sub/file"))), -1);
}

void TestZipArchive::createFromFiles()
{
    const QString a = m_dir.filePath("from-a.txt");
    const QString b = m_dir.filePath("from-b.bin");
    for (const QString& path : {a, b}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each file holds its own path repeated 100 times, which compresses well and differs per
        // file.
        file.write(path.toUtf8().repeated(100));
    }
    // b becomes read-only; reading it for the archive still works.
    QFile::setPermissions(b, QFile::ReadOwner);
    const QString archive = m_dir.filePath("from.zip");
    QCOMPARE(ZipArchive::createFromFiles(local(archive), {local(a), local(b)}), 0);
    // The archive is deflated, as method 8 in its first header shows.
    QCOMPARE(firstMethod(archive), 8);
    {
        auto zip = ZipArchive::open(local(archive), 6, 'r');
        QVERIFY(zip);
        QCOMPARE(zip->entryCount(), 2);
        QCOMPARE(zip->openEntryByIndex(0), 0);
        // Entries are named by file name only, without the folder, and keep the order of the list.
        QCOMPARE(zip->entryName(), "from-a.txt");
        QCOMPARE(readAll(*zip), a.toUtf8().repeated(100));
        QCOMPARE(zip->openEntryByIndex(1), 0);
        QCOMPARE(zip->entryName(), "from-b.bin");
    }

    // A file that cannot be examined fails the whole operation.
    const QString broken = m_dir.filePath("broken.zip");
    QCOMPARE(ZipArchive::createFromFiles(local(broken), {local(a), local(m_dir.filePath("missing"))}), -1);
    // On failure no archive file is left behind.
    QVERIFY(!QFile::exists(broken));
    QCOMPARE(ZipArchive::createFromFiles("", {local(a)}), -1);

    // No files: an empty archive that reads back.
    const QString empty = m_dir.filePath("empty.zip");
    // An empty list still writes a valid archive with no entries.
    QCOMPARE(ZipArchive::createFromFiles(local(empty), {}), 0);
    auto zip = ZipArchive::open(local(empty), 6, 'r');
    QVERIFY(zip);
    QCOMPARE(zip->entryCount(), 0);
}

void TestZipArchive::copyReplacing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("all backslashes") << QByteArray("a\\b\\c") << 5 << QByteArray("a/b/c");
    // Only the first length bytes are copied, so length 3 of "a\\b\\c" gives "a/b".
    QTest::newRow("shorter length") << QByteArray("a\\b\\c") << 3 << QByteArray("a/b");
    // The explicit size 7 keeps the embedded zero byte in the source text.
    QTest::newRow("stops at zero") << QByteArray("a\\b\0c\\d", 7) << 7 << QByteArray("a/b");
    QTest::newRow("empty") << QByteArray("") << 0 << QByteArray("");
}

void TestZipArchive::copyReplacing()
{
    QFETCH(QByteArray, text);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    const auto copy = ZipArchive::copyReplacing(text.constData(), static_cast<std::size_t>(length), '\\', '/');
    QVERIFY(copy);
    // QByteArray(const char*) reads only up to the first zero byte, so each row compares the text
    // before any embedded zero.
    QCOMPARE(QByteArray(copy.get()), expected);
    // The copy is always zero at index length, so it can be used as a C string for any length.
    QCOMPARE(copy[static_cast<std::size_t>(length)], '\0');
    // A null source gives an empty result rather than a copy.
    QVERIFY(!ZipArchive::copyReplacing(nullptr, 3, 'a', 'b'));
}

// Generates a main that runs the tests under QCoreApplication, with no GUI. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestZipArchive)
#include "test_zip_archive.moc"

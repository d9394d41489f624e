/*
 * Checks that FileTypeLoader turns each stored file type's free-form extension text into
 * normalized format names and registers them with the FileQueue singleton. formatsOf is fed table
 * rows covering case, dots, ASCII and full-width commas, blanks and repeats. load is run against
 * an empty store, then a populated one, then after every type is removed. The two load tests share
 * the queue and database, so the second depends on the six formats left registered by the first.
 */
#include "ingest/FileTypeLoader.h"
#include "IngestTestSupport.h"

#include "Quillfen/FileQueue.h"

#include <QTemporaryDir>
#include <QtTest>

class TestFileTypeLoader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;

    // Only the names are compared; the first member of each supported-format entry is the format.
    static QStringList registered()
    {
        QStringList formats;
        for (const auto& entry : FileQueue::getSingleton().getSupportFormats())
            formats.append(entry.first);
        return formats;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(IngestTest::openDatabase(tmp.filePath("types.db")));
        // Constructing the queue makes it the instance that getSingleton returns in the tests
        // below.
        new FileQueue(nullptr);
    }

    void formatsOf_data()
    {
        QTest::addColumn<QString>("extName");
        QTest::addColumn<QStringList>("formats");
        QTest::newRow("one") << "txt" << QStringList{"txt"};
        QTest::newRow("capitals") << "TXT" << QStringList{"txt"};
        QTest::newRow("leading dot") << ".docx" << QStringList{"docx"};
        QTest::newRow("comma list") << "doc,docx" << QStringList{"doc", "docx"};
        QTest::newRow("full-width comma") << QString::fromUtf8("xls，xlsx") << QStringList{"xls", "xlsx"};
        QTest::newRow("blanks") << "  md   markdown\t" << QStringList{"md", "markdown"};
        QTest::newRow("ideographic space") << QString::fromUtf8("c\u3000h") << QStringList{"c", "h"};
        QTest::newRow("mixed") << QString::fromUtf8(" .Doc, .DOCX，wps ") << QStringList{"doc", "docx", "wps"};
        QTest::newRow("empty parts") << ",, ,txt,," << QStringList{"txt"};
        QTest::newRow("repeated") << "txt, TXT, .txt" << QStringList{"txt"};
        // Each part is only dots, which leading-dot stripping removes entirely, so no format is
        // left.
        QTest::newRow("dots only") << ". .." << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("inner dot kept") << "tar.gz" << QStringList{"tar.gz"};
        QTest::newRow("leading dots") << "..txt" << QStringList{"txt"};
    }

    void formatsOf()
    {
        QFETCH(QString, extName);
        QFETCH(QStringList, formats);
        QCOMPARE(FileTypeLoader::formatsOf(extName), formats);
    }

    void loadRegistersEveryStoredTypeAsAList()
    {
        // Holds only because this test runs before loadOnlyAdds and nothing else here registers
        // formats.
        QVERIFY(registered().isEmpty());
        {
            // No types stored: nothing registered.
            FileTypeLoader loader(nullptr);
            loader.load();
        }
        QVERIFY(registered().isEmpty());

        IngestTest::addFileType("txt");
        IngestTest::addFileType("doc, .DOCX");
        IngestTest::addFileType(QString::fromUtf8("md，markdown"));
        IngestTest::addFileType("  .Xls ");
        // The repeated txt and the empty text add no further entry.
        IngestTest::addFileType("txt");
        IngestTest::addFileType("");

        {
            FileTypeLoader loader(nullptr);
            loader.load();
        }
        // Six entries in alphabetical order, not the order in which the types were added.
        QCOMPARE(registered(), (QStringList{"doc", "docx", "markdown", "md", "txt", "xls"}));
        // Files are matched by their lower-cased extension.
        QVERIFY(FileQueue::getSingleton().isSupportFormat("docx"));
        // The raw stored text is not a format; only its normalized parts are.
        QVERIFY(!FileQueue::getSingleton().isSupportFormat("doc, .DOCX"));
        QVERIFY(!FileQueue::getSingleton().isSupportFormat(""));

        // The text stays stored exactly as typed.
        bool found = false;
        for (const GroupTagTypeDataPtr& type : GroupTagTypeService::getSingleton().getTreeData(0, 2))
            found = found || type->extName == L"doc, .DOCX";
        QVERIFY(found);
    }

    void loadOnlyAdds()
    {
        // Six, left registered by the previous test.
        const int before = int(registered().size());
        for (const GroupTagTypeDataPtr& type : GroupTagTypeService::getSingleton().getTreeData(0, 2))
            GroupTagTypeService::getSingleton().remove(type->id);
        IngestTest::addFileType("pdf");
        FileTypeLoader loader(nullptr);
        loader.load();
        // Removed types stay registered until the next start.
        QCOMPARE(int(registered().size()), before + 1);
        QVERIFY(FileQueue::getSingleton().isSupportFormat("pdf"));
        QVERIFY(FileQueue::getSingleton().isSupportFormat("txt"));
    }
};

QTEST_GUILESS_MAIN(TestFileTypeLoader)
#include "test_filetypeloader.moc"

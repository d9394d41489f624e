/*
 * Exercises how ReceiveFileWorker reads a group's JSON rule text into a GroupRule and files rules
 * into an index keyed by folder or style. parse checks the defaults each malformed field falls
 * back to. index and indexingAgainReplacesTheGroup build private workers from rule texts. The
 * reload test stores a category tree and lets onReloadGroupTagTypeData rebuild the shared worker's
 * index. describe flattens the index, so one string comparison covers the keys, their sorted order
 * and the order of group ids under each.
 */
#include "IngestTestSupport.h"
#include "ingest/ReceiveFileWorker.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds an unsaved group with the given id, so tests can read ids back from the index.
GroupTagTypeDataPtr group(int id, const QString& ruleText)
{
    GroupTagTypeDataPtr g(new GroupTagTypeData());
    g->id = id;
    g->name = L"group";
    g->ruleText = ruleText.toStdWString();
    return g;
}

// The index as "key: id id; key: id" for comparison.
QString describe(const QMap<QString, QList<GroupRule>>& index)
{
    QStringList entries;
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        QStringList ids;
        for (const GroupRule& rule : it.value())
            ids.append(QString::number(rule.group->id));
        entries.append(it.key() + ": " + ids.join(' '));
    }
    return entries.join("; ");
}

} // namespace

class TestGroupRules : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // Never started in this file, so its slots run directly on the test thread when invoked.
    ReceiveFileWorker* worker = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(IngestTest::openDatabase(tmp.filePath("rules.db")));
        worker = new ReceiveFileWorker(nullptr);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("ruleText");
        QTest::addColumn<int>("addFileStyle");
        QTest::addColumn<QStringList>("fileTypes");
        QTest::addColumn<QStringList>("paths");

        // Valid JSON without fileType gives one empty type, as splitting empty text yields one
        // empty part, while unparseable text gives no types at all.
        QTest::newRow("default") << "{}" << 0 << QStringList{""} << QStringList{};
        QTest::newRow("broken") << "{\"fileType\": \"txt\"" << 0 << QStringList{} << QStringList{};
        QTest::newRow("empty text") << "" << 0 << QStringList{} << QStringList{};
        // Valid JSON that is not an object is treated like an empty object, unlike text that fails
        // to parse.
        QTest::newRow("not an object") << "[1, 2]" << 0 << QStringList{""} << QStringList{};
        QTest::newRow("full")
            << R"({"addFileStyle": 2, "fileType": "txt,docx", "paths": ["D:/Work", "e:/Notes"]})" << 2
            << QStringList{"txt", "docx"} << QStringList{"D:/Work", "e:/Notes"};
        QTest::newRow("commas kept as parts")
            << QString::fromUtf8(R"({"fileType": "a,,b，c, D "})") << 0 << QStringList{"a", "", "b", "c", " D "}
            << QStringList{};
        // Only a whole number within int range is taken as the style; a fraction, a string or
        // 3000000000 leaves 0, while -1 is kept.
        QTest::newRow("fraction style") << R"({"addFileStyle": 1.5})" << 0 << QStringList{""} << QStringList{};
        QTest::newRow("string style") << R"({"addFileStyle": "3"})" << 0 << QStringList{""} << QStringList{};
        QTest::newRow("negative style") << R"({"addFileStyle": -1})" << -1 << QStringList{""} << QStringList{};
        QTest::newRow("style beyond int") << R"({"addFileStyle": 3000000000})" << 0 << QStringList{""}
                                          << QStringList{};
        QTest::newRow("fileType not a string") << R"({"fileType": ["txt"]})" << 0 << QStringList{""}
                                               << QStringList{};
        QTest::newRow("paths not an array") << R"({"paths": "C:/x"})" << 0 << QStringList{""} << QStringList{};
        // Entries that are not strings stay in place as empty paths, so positions line up with the
        // JSON array.
        QTest::newRow("non-string path") << R"({"paths": ["C:/x", 5, null]})" << 0 << QStringList{""}
                                         << QStringList{"C:/x", "", ""};
        QTest::newRow("unicode path") << QString::fromUtf8(R"({"paths": ["D:/文档"]})") << 0 << QStringList{""}
                                      << QStringList{QString::fromUtf8("D:/文档")};
    }

    void parse()
    {
        QFETCH(QString, ruleText);
        QFETCH(int, addFileStyle);
        QFETCH(QStringList, fileTypes);
        QFETCH(QStringList, paths);

        const GroupTagTypeDataPtr g = group(7, ruleText);
        const GroupRule rule = worker->parseGroupRule(g);
        QCOMPARE(rule.group, g);
        QCOMPARE(rule.addFileStyle, addFileStyle);
        QCOMPARE(rule.fileTypes, fileTypes);
        QCOMPARE(rule.paths, paths);
    }

    void index_data()
    {
        QTest::addColumn<QStringList>("ruleTexts"); // group ids 1, 2, ... in order
        QTest::addColumn<QString>("index");

        // Styles of 0 or below are keyed by the style number itself; not json parses to the
        // defaults and joins group 1 under 0.
        QTest::newRow("defaults under 0") << QStringList{"{}", "not json"} << "0: 1 2";
        QTest::newRow("negative style") << QStringList{R"({"addFileStyle": -1})"} << "-1: 1";
        // A positive style is keyed only by its paths, so without paths the group is not indexed.
        QTest::newRow("positive without paths") << QStringList{R"({"addFileStyle": 1})"} << "";
        QTest::newRow("paths lower-cased")
            << QStringList{R"({"addFileStyle": 1, "paths": ["D:/Work", "C:/Temp"]})"} << "c:/temp: 1; d:/work: 1";
        // Paths are compared lower-cased, so one group lists a folder once.
        QTest::newRow("same folder twice")
            << QStringList{R"({"addFileStyle": 1, "paths": ["D:/Work", "d:/WORK"]})"} << "d:/work: 1";
        QTest::newRow("two groups share a folder")
            << QStringList{R"({"addFileStyle": 1, "paths": ["D:/Work"]})",
                           R"({"addFileStyle": 2, "paths": ["d:/work", "E:/x"]})", "{}"}
            << "0: 3; d:/work: 1 2; e:/x: 2";
    }

    void index()
    {
        QFETCH(QStringList, ruleTexts);
        QFETCH(QString, index);

        ReceiveFileWorker local(nullptr);
        for (int i = 0; i < ruleTexts.size(); ++i)
            local.indexGroupRule(local.parseGroupRule(group(i + 1, ruleTexts[i])));
        QCOMPARE(describe(local.groupRules()), index);
    }

    void indexingAgainReplacesTheGroup()
    {
        ReceiveFileWorker local(nullptr);
        const GroupTagTypeDataPtr g = group(5, R"({"addFileStyle": 1, "paths": ["D:/A"]})");
        local.indexGroupRule(local.parseGroupRule(g));
        local.indexGroupRule(local.parseGroupRule(group(6, R"({"addFileStyle": 1, "paths": ["d:/a"]})")));
        g->ruleText = LR"({"addFileStyle": 3, "paths": ["D:/A"]})";
        local.indexGroupRule(local.parseGroupRule(g));
        // Group 5 was first under d:/a, then 6 was added; re-indexing 5 dropped its old entry and
        // appended the new one after 6.
        QCOMPARE(describe(local.groupRules()), QStringLiteral("d:/a: 6 5"));
        QCOMPARE(local.groupRules().value("d:/a").last().addFileStyle, 3);
    }

    void reloadIndexesEveryStoredGroup()
    {
        GroupTagTypeService& service = GroupTagTypeService::getSingleton();
        // add assigns the id, which the children then use as their parentId.
        auto add = [&service](int parentId, const QString& name, const QString& ruleText) {
            GroupTagTypeDataPtr r(new GroupTagTypeData());
            r->parentId = parentId;
            r->name = name.toStdWString();
            r->type = 0;
            r->ruleText = ruleText.toStdWString();
            service.add(r);
            return r;
        };
        // A category's own rule text is not read.
        const auto work = add(0, "Work", R"({"addFileStyle": 1, "paths": ["C:/Category"]})");
        // Children of a category are indexed from their own rule text.
        const auto reports = add(work->id, "Reports", R"({"addFileStyle": 1, "paths": ["D:/Reports"]})");
        const auto plain = add(work->id, "Plain", "{}");
        const auto home = add(0, "Home", "{}");
        // The upper-case D:/REPORTS shares the d:/reports key with Reports and is listed after it.
        const auto photos = add(home->id, "Photos", R"({"addFileStyle": 2, "paths": ["e:/Photos", "D:/REPORTS"]})");

        // Invoked by name, so the method must be a slot or invokable; the worker lives on this
        // thread, so the call runs before invokeMethod returns.
        QVERIFY(QMetaObject::invokeMethod(worker, "onReloadGroupTagTypeData"));
        QCOMPARE(describe(worker->groupRules()),
                 QStringLiteral("0: %1; d:/reports: %2 %3; e:/photos: %3")
                     .arg(plain->id)
                     .arg(reports->id)
                     .arg(photos->id));

        // Each reload starts from scratch.
        service.remove(home->id);
        // Removing Home also drops Photos from the rebuilt index, including its share of
        // d:/reports.
        QVERIFY(QMetaObject::invokeMethod(worker, "onReloadGroupTagTypeData"));
        QCOMPARE(describe(worker->groupRules()),
                 QStringLiteral("0: %1; d:/reports: %2").arg(plain->id).arg(reports->id));
    }
};

QTEST_GUILESS_MAIN(TestGroupRules)
#include "test_grouprules.moc"

/*
 * Tests FileGroupConditionManager by driving its writers from text calls and comparing one-line
 * snapshots of its state, along with the element codes its sigConditionChange carries. run turns
 * "name arg..." into a writer call, and describe reads every getter into one string. Each writers
 * row lists its calls, the expected signal arguments in order and the final snapshot. Other tests
 * check the fresh state, that a receiver of the signal already reads the new value, and that an
 * instance is the singleton for as long as it lives.
 */
#include "common/FileGroupConditionManager.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Only the exact text "true" counts; an argument left out comes back empty from value() and is
// false.
bool flag(const QString& text)
{
    return text == QLatin1String("true");
}

// Runs one writer call written as "name arg...", e.g. "setGroup 7 3",
// "setFileTypes doc,docx|txt" (| between entries), "setTagIds 4,9".
void run(FileGroupConditionManager& m, const QString& call)
{
    // Arguments are split on single spaces, so a keyword or file type cannot hold a space, and
    // p.value(n) gives an empty string for an argument that is left out.
    const QStringList p = call.split(QLatin1Char(' '));
    const QString& name = p.at(0);
    const QString arg1 = p.value(1);
    if (name == QLatin1String("setPageIndex"))
        m.setPageIndex(arg1.toInt(), flag(p.value(2)));
    else if (name == QLatin1String("setPageSize"))
        m.setPageSize(arg1.toInt(), flag(p.value(2)));
    else if (name == QLatin1String("setGroup"))
        QVERIFY(m.setGroup(arg1.toInt(), p.value(2).toInt()));
    else if (name == QLatin1String("setSearchScope"))
        m.setSearchScope(arg1.toInt(), p.value(2).toInt(), flag(p.value(3)));
    else if (name == QLatin1String("setKeyword"))
        m.setKeyword(arg1 == QLatin1String("-") ? QString() : arg1, flag(p.value(2)));
    else if (name == QLatin1String("setFileTypes"))
        m.setFileTypes(arg1.isEmpty() ? QStringList() : arg1.split(QLatin1Char('|')));
    else if (name == QLatin1String("setTagIds")) {
        QList<int> ids;
        // SkipEmptyParts turns "setTagIds " (empty arg1) into an empty list, which clears the
        // tags.
        for (const QString& id : arg1.split(QLatin1Char(','), Qt::SkipEmptyParts))
            ids.append(id.toInt());
        m.setTagIds(ids);
    } else if (name == QLatin1String("setTotalCount"))
        m.setTotalCount(arg1.toInt(), flag(p.value(2)));
    else
        QFAIL(qPrintable(QStringLiteral("unknown call ") + call));
}

// The whole state in one line.
QString describe(const FileGroupConditionManager& m)
{
    // Set to zero first, so an out-parameter that a getter leaves untouched shows as 0 in the
    // snapshot.
    int page = 0, size = 0, group = 0, days = 0, byName = 0, byContent = 0;
    m.getPage(page, size);
    m.getGroup(group, days);
    m.getSearchScope(byName, byContent);
    QStringList tags;
    for (int id : m.getTagIds())
        tags.append(QString::number(id));
    // The three strings go into one multi-argument arg(), so a % sequence inside a keyword is not
    // taken as a placeholder by a later call. The | and , separators match the ones run splits on.
    return QStringLiteral("page=%1 size=%2 group=%3 days=%4 scope=%5,%6 keyword=%7 types=%8 tags=%9 total=%10")
        .arg(page).arg(size).arg(group).arg(days).arg(byName).arg(byContent)
        .arg(m.getKeyword(), m.getFileTypes().join(QLatin1Char('|')), tags.join(QLatin1Char(',')))
        .arg(m.getTotalCount());
}

// Snapshot of a new manager: page 1 of 30 rows, no group or days (-1), search by name only, and
// nothing else set.
const QString Fresh = QStringLiteral("page=1 size=30 group=-1 days=-1 scope=1,0 keyword= types= tags= total=0");

} // namespace

class TestConditionManager : public QObject
{
    Q_OBJECT
private slots:
    void freshState();
    void writers_data();
    void writers();
    void receiverReadsNewValue_data();
    void receiverReadsNewValue();
    void singleton();
};

void TestConditionManager::freshState()
{
    FileGroupConditionManager m;
    QCOMPARE(describe(m), Fresh);
    // describe cannot tell a null keyword from an empty one, so this is checked separately.
    QVERIFY(!m.getKeyword().isNull());
    QCOMPARE(m.pageSizes(), (QList<int>{10, 20, 30, 50, 100}));
}

void TestConditionManager::writers_data()
{
    QTest::addColumn<QStringList>("calls");
    // The column is named with an underscore because signals is a Qt macro.
    QTest::addColumn<QList<qlonglong>>("signals_");
    QTest::addColumn<QString>("state");

    // The element codes in the expected lists are 1 for page index, 2 page size, 4 group, 8 search
    // scope, 16 keyword, 32 file types, 64 tags and 128 total. A false last argument stores the
    // value without a signal. Here the silent page call gives nothing and setGroup gives 4.
    QTest::newRow("group selection: silent page, then the group")
        << QStringList{"setPageIndex 1 false", "setGroup 7 3"} << QList<qlonglong>{4}
        << "page=1 size=30 group=7 days=3 scope=1,0 keyword= types= tags= total=0";
    // Only the first call signals, and the later silent value 9 is the one stored.
    QTest::newRow("page index with and without signal")
        << QStringList{"setPageIndex 4 true", "setPageIndex 9 false"} << QList<qlonglong>{1}
        << "page=9 size=30 group=-1 days=-1 scope=1,0 keyword= types= tags= total=0";
    QTest::newRow("page size then page 1, as the page-size box does")
        << QStringList{"setPageSize 50 false", "setPageIndex 1 true"} << QList<qlonglong>{1}
        << "page=1 size=50 group=-1 days=-1 scope=1,0 keyword= types= tags= total=0";
    // Setting the size stores 100 but leaves the page index at 1.
    QTest::newRow("page size signals 2") << QStringList{"setPageSize 100 true"} << QList<qlonglong>{2}
        << "page=1 size=100 group=-1 days=-1 scope=1,0 keyword= types= tags= total=0";
    QTest::newRow("silent search scope") << QStringList{"setSearchScope 0 1 false"} << QList<qlonglong>{}
        << "page=1 size=30 group=-1 days=-1 scope=0,1 keyword= types= tags= total=0";
    QTest::newRow("search scope signals 8") << QStringList{"setSearchScope 1 1 true"} << QList<qlonglong>{8}
        << "page=1 size=30 group=-1 days=-1 scope=1,1 keyword= types= tags= total=0";
    // The writer does not compare against the old value: repeating the same keyword signals again.
    QTest::newRow("same keyword twice signals twice")
        << QStringList{"setKeyword report true", "setKeyword report true"} << QList<qlonglong>{16, 16}
        << "page=1 size=30 group=-1 days=-1 scope=1,0 keyword=report types= tags= total=0";
    QTest::newRow("silent keyword") << QStringList{"setKeyword draft false"} << QList<qlonglong>{}
        << "page=1 size=30 group=-1 days=-1 scope=1,0 keyword=draft types= tags= total=0";
    // "doc,docx|txt" is two entries, "doc,docx" and "txt". The second call replaces the list
    // whole, so only xls is left, and each call gives one 32.
    QTest::newRow("file types replaced whole, one text per type")
        << QStringList{"setPageIndex 1 false", "setFileTypes doc,docx|txt", "setFileTypes xls"}
        << QList<qlonglong>{32, 32}
        << "page=1 size=30 group=-1 days=-1 scope=1,0 keyword= types=xls tags= total=0";
    // The empty second call clears the tags, so the state is back to Fresh even though two 64s
    // were emitted.
    QTest::newRow("empty tag list still signals")
        << QStringList{"setTagIds 4,9", "setTagIds "} << QList<qlonglong>{64, 64} << Fresh;
    QTest::newRow("total with and without signal")
        << QStringList{"setTotalCount 95 true", "setTotalCount 12 false"} << QList<qlonglong>{128}
        << "page=1 size=30 group=-1 days=-1 scope=1,0 keyword= types= tags= total=12";
    // Each writer stores only its own part: going back to page 1 is the
    // caller's step.
    QTest::newRow("group keeps the page") << QStringList{"setPageIndex 5 false", "setGroup 7 3"}
        << QList<qlonglong>{4} << "page=5 size=30 group=7 days=3 scope=1,0 keyword= types= tags= total=0";
    QTest::newRow("announced scope keeps the page") << QStringList{"setPageIndex 5 false", "setSearchScope 0 1 true"}
        << QList<qlonglong>{8} << "page=5 size=30 group=-1 days=-1 scope=0,1 keyword= types= tags= total=0";
    QTest::newRow("announced keyword keeps the page") << QStringList{"setPageIndex 5 false", "setKeyword report true"}
        << QList<qlonglong>{16} << "page=5 size=30 group=-1 days=-1 scope=1,0 keyword=report types= tags= total=0";
    QTest::newRow("file types keep the page") << QStringList{"setPageIndex 5 false", "setFileTypes txt"}
        << QList<qlonglong>{32} << "page=5 size=30 group=-1 days=-1 scope=1,0 keyword= types=txt tags= total=0";
    QTest::newRow("tags keep the page") << QStringList{"setPageIndex 5 false", "setTagIds 4"}
        << QList<qlonglong>{64} << "page=5 size=30 group=-1 days=-1 scope=1,0 keyword= types= tags=4 total=0";
    // A negative page, a size outside pageSizes, and group 0 with days -1 are all stored as given,
    // and each one signals its own code.
    QTest::newRow("nothing is validated")
        << QStringList{"setPageIndex -3 true", "setPageSize 7 true", "setGroup 0 -1"}
        << QList<qlonglong>{1, 2, 4}
        << "page=-3 size=7 group=0 days=-1 scope=1,0 keyword= types= tags= total=0";
}

void TestConditionManager::writers()
{
    QFETCH(QStringList, calls);
    QFETCH(QList<qlonglong>, signals_);
    QFETCH(QString, state);

    FileGroupConditionManager m;
    // The spy records each emission's qlonglong argument in emission order.
    QSignalSpy spy(&m, &FileGroupConditionManager::sigConditionChange);
    for (const QString& call : calls)
        run(m, call);
    QList<qlonglong> seen;
    for (const QList<QVariant>& args : spy)
        seen.append(args.at(0).toLongLong());
    QCOMPARE(seen, signals_);
    QCOMPARE(describe(m), state);
    // Even after setPageSize 7, the offered sizes stay the same.
    QCOMPARE(m.pageSizes(), (QList<int>{10, 20, 30, 50, 100}));
}

void TestConditionManager::receiverReadsNewValue_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<qlonglong>("element");
    QTest::newRow("total") << "setTotalCount 1000 true" << qlonglong(128);
    QTest::newRow("group") << "setGroup 5 30" << qlonglong(4);
    QTest::newRow("tags") << "setTagIds 3" << qlonglong(64);
    QTest::newRow("keyword") << "setKeyword x true" << qlonglong(16);
}

void TestConditionManager::receiverReadsNewValue()
{
    QFETCH(QString, call);
    QFETCH(qlonglong, element);
    FileGroupConditionManager m;
    QString inside;
    qlonglong got = 0;
    // The receiver uses the manager as its context in the same thread, so it runs during the emit.
    // The snapshot taken there shows the value is stored before the signal goes out.
    connect(&m, &FileGroupConditionManager::sigConditionChange, &m, [&](qlonglong e) {
        got = e;
        inside = describe(m);
    });
    run(m, call);
    QCOMPARE(got, element);
    QCOMPARE(inside, describe(m));
    // This rules out a call that changes nothing, which would make the two snapshots match
    // trivially.
    QVERIFY(inside != Fresh);
}

void TestConditionManager::singleton()
{
    {
        // Constructing the manager registers it as the singleton, and leaving the block destroys
        // it and clears the pointer.
        FileGroupConditionManager m(nullptr);
        QCOMPARE(Base::Singleton<FileGroupConditionManager>::getSingletonPtr(), &m);
    }
    QVERIFY(!Base::Singleton<FileGroupConditionManager>::getSingletonPtr());
}

QTEST_GUILESS_MAIN(TestConditionManager)
#include "test_condition_manager.moc"

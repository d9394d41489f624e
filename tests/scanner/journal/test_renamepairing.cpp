// The rename pairing of the change feed, without a volume: sequences of
// rename halves, listings and folder re-reads, on a clock the test moves.
#include "RenamePairing.h"

#include <QStringList>
#include <QtTest>

using namespace UsnJournal;

namespace {

// "40.1": record 40 in its first use; "0" an entry not known.
Entry file(const QString& text)
{
    // Parses "40.1" as ino 40 with seq 1; "0" has no second part, so seq becomes 0 as well.
    Entry entry;
    const QStringList parts = text.split('.');
    entry.ino = parts.value(0).toULongLong();
    entry.seq = quint16(parts.value(1).toUInt());
    return entry;
}

QString said(RenamePairing::Kept kept, const RenamePairing::FirstHalf& half)
{
    // Held reads as "rename NAME" and Expired as "late NAME"; None, or any value outside the
    // switch, reads as "new".
    switch (kept) {
    case RenamePairing::Kept::Held:
        return "rename " + QString::fromStdString(half.name);
    case RenamePairing::Kept::Expired:
        return "late " + QString::fromStdString(half.name);
    case RenamePairing::Kept::None:
        break;
    }
    return "new";
}

} // namespace

class TestRenamePairing : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
};

void TestRenamePairing::sequences_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("told");

    // from COOKIE NAME FILE: a first half; to COOKIE: a second half; list
    // FILE: a listing finds a name of FILE; wait MS: the clock moves; due:
    // the halves past their time are told as deletions; left: milliseconds
    // until the first held half is due; reread GONE | FOUND: folders read
    // again after lost events.
    QTest::newRow("halves back to back") << "from 1 a 40.1; to 1" << "rename a";
    // Second halves arrive in the order 3, 1, 2, and each still pairs with the first half of its
    // own cookie.
    QTest::newRow("halves of three renames crossed")
        << "from 1 a 40.1; from 2 b 41.1; from 3 c 42.1; to 3; to 1; to 2" << "rename c; rename a; rename b";
    QTest::newRow("halves interleaved with other events")
        << "from 1 a 40.1; list 50.1; due; from 2 b 41.1; to 2; wait 200; due; to 1"
        << "new; rename b; rename a";
    // Held at 0, 180 ms remain at 120 ms, so the deadline is 300 ms. Nothing is due at 299 but a
    // is due at 300, after which waitMs gives -1 because nothing is held.
    QTest::newRow("a lone first half is told gone at its deadline")
        << "from 1 a 40.1; wait 120; left; wait 179; due; wait 1; due; left; list 60.1"
        << "left 180; gone a; left -1; new";
    // b is held at 250 ms, so at 300 only a has reached its deadline and b can still pair.
    QTest::newRow("the deadline runs from the first half, not from the last event")
        << "from 1 a 40.1; wait 250; from 2 b 41.1; wait 50; due; to 2" << "gone a; rename b";
    QTest::newRow("a late second half is still a rename")
        << "from 1 a 40.1; wait 400; due; to 1" << "gone a; late a";
    QTest::newRow("a late second half of an entry not known") << "from 1 a 0; wait 400; due; to 1"
                                                               << "gone a; late a";
    // A second half 100 ms after the expiry still pairs late, as in the row above, but 2,001 ms
    // after it the expired half is no longer found.
    QTest::newRow("a second half too late to pair") << "from 1 a 40.1; wait 300; due; wait 2001; to 1"
                                                    << "gone a; new";
    QTest::newRow("a second half pairs once") << "from 1 a 40.1; to 1; to 1" << "rename a; new";
    // Reusing cookie 1 makes hold return true with a as the displaced half, which the test then
    // expires.
    QTest::newRow("a cookie used again tells the first holder gone")
        << "from 1 a 40.1; from 1 b 41.1; to 1" << "gone a; rename b";
    QTest::newRow("a listing finds a held file") << "from 1 a 40.1; list 40.1; to 1" << "rename a; new";
    QTest::newRow("a listing finds a file told gone") << "from 1 a 40.1; wait 300; due; list 40.1"
                                                      << "gone a; late a";
    // An entry with ino 0 never pairs by file, although it can still pair by cookie, as the row
    // with "from 1 a 0" shows.
    QTest::newRow("a listing never pairs an entry not known") << "from 1 a 0; list 0" << "new";
    // 40.2 has the same record as 40.1 but a different seq, so it counts as a different file: the
    // listing reads as new and a still expires at 300.
    QTest::newRow("gone and new names of different files: record reused")
        << "from 1 a 40.1; list 40.2; wait 300; due" << "new; gone a";
    QTest::newRow("gone and new names of different files: told gone, record reused")
        << "from 1 a 40.1; wait 300; due; list 40.2" << "gone a; new";
    QTest::newRow("gone and new names of different files: other records")
        << "from 1 a 40.1; list 41.1; wait 300; due" << "new; gone a";
    // Gone is [40.1, 41.1, 42.3] and found is [41.1, 42.4, 40.1, 43.1]. 41.1 matches gone 1, 42.4
    // differs from 42.3 in seq, 40.1 matches gone 0, and 43.1 has no match.
    QTest::newRow("re-read: renames, a record reused, a deletion, a creation")
        << "reread 40.1 41.1 42.3 | 41.1 42.4 40.1 43.1"
        << "found 0 is gone 1; found 1 is new; found 2 is gone 0; found 3 is new";
    // Each gone entry pairs at most once, so the second 40.1 reads as new.
    QTest::newRow("re-read: a file found twice pairs once") << "reread 40.1 | 40.1 40.1"
                                                            << "found 0 is gone 0; found 1 is new";
    QTest::newRow("re-read: entries not known never pair") << "reread 0 | 0" << "found 0 is new";
}

void TestRenamePairing::sequences()
{
    QFETCH(QString, steps);
    QFETCH(QString, told);

    // The pairing reads time only through this lambda, so the clock starts at the clock's zero
    // point and moves only on a wait step.
    RenamePairing::Clock::time_point now{};
    RenamePairing pairing([&now] { return now; });
    QStringList out;
    // Records "gone NAME" and then hands the half back through expired(). That hand-back is what
    // lets a later cookie or listing answer Expired ("late") for it.
    const auto expire = [&](RenamePairing::FirstHalf half) {
        out << "gone " + QString::fromStdString(half.name);
        pairing.expired(std::move(half));
    };
    for (const QString& step : steps.split(';')) {
        const QStringList w = step.simplified().split(' ');
        const QString verb = w.value(0);
        RenamePairing::FirstHalf half;
        if (verb == "from") {
            half.cookie = w.value(1).toUInt();
            half.name = w.value(2).toStdString();
            half.entry = file(w.value(3));
            RenamePairing::FirstHalf displaced;
            // hold returns true when another half already held the same cookie; that earlier half
            // comes back in displaced and is told gone.
            if (pairing.hold(std::move(half), displaced))
                expire(std::move(displaced));
        } else if (verb == "to") {
            // On Held or Expired, takeByCookie fills half with the first half it paired, and said
            // reads the name from it.
            const RenamePairing::Kept kept = pairing.takeByCookie(w.value(1).toUInt(), half);
            out << said(kept, half);
        } else if (verb == "list") {
            const RenamePairing::Kept kept = pairing.takeByFile(file(w.value(1)), half);
            out << said(kept, half);
        } else if (verb == "wait") {
            now += std::chrono::milliseconds(w.value(1).toInt());
        } else if (verb == "left") {
            out << "left " + QString::number(pairing.waitMs());
        } else if (verb == "due") {
            for (RenamePairing::FirstHalf& due : pairing.takeDue(false))
                expire(std::move(due));
        } else if (verb == "reread") {
            // The text after "reread" is split at '|': the left side lists the gone entries and
            // the right side the found ones.
            const QStringList sides = step.section("reread", 1).split('|');
            std::vector<Entry> gone;
            std::vector<Entry> found;
            for (const QString& f : sides.value(0).simplified().split(' '))
                gone.push_back(file(f));
            for (const QString& f : sides.value(1).simplified().split(' '))
                found.push_back(file(f));
            // pairByFile returns one value per found entry: the index of the gone entry it pairs
            // with, or a negative value for a new file.
            const std::vector<int> pairs = RenamePairing::pairByFile(gone, found);
            QCOMPARE(pairs.size(), found.size());
            for (size_t i = 0; i < pairs.size(); ++i)
                out << (pairs[i] < 0 ? QStringLiteral("found %1 is new").arg(i)
                                     : QStringLiteral("found %1 is gone %2").arg(i).arg(pairs[i]));
        } else {
            QFAIL(qPrintable("unknown step: " + step));
        }
    }
    // Every step's output, joined with "; ", must match the expected text exactly.
    QCOMPARE(out.join("; "), told);
}

QTEST_GUILESS_MAIN(TestRenamePairing)
#include "test_renamepairing.moc"

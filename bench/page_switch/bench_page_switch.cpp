// Builds a store of files with text (real files on disk: hard links, so the
// page loading finds them) and measures, in the real main window, the time
// from a change of the query state to the page of cards shown and painted:
// page switches with 100 cards a page, and content searches.
//
//   bench_page_switch [records=100000] [runs=21] [folder]
//
// With a folder the store is kept there and measured again on later runs.

#include "browser/FileTableView.h"
#include "browser/WorkAreaWnd.h"
#include "common/FileGroupConditionManager.h"
#include "common/MessageManager.h"
#include "shell/MainWindow.h"
#include "shell/ThemeManager.h"
#include "widgets/IconFontNames.h"
#include "widgets/ZFontIcon.h"

#include "Base/DateTime.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <functional>
#include <vector>

namespace {

const QStringList Extensions{"txt", "docx", "xlsx", "pdf", "md", "csv", "xls", "doc", "png"};

std::wstring word(std::mt19937& rng)
{
    static const wchar_t letters[] = L"etaoinshrdlcumwfgypbvkjxqz";
    std::uniform_int_distribution<int> length(2, 9);
    std::uniform_int_distribution<int> letter(0, 25);
    std::wstring w;
    for (int n = length(rng); n > 0; --n)
        w += letters[letter(rng) % (1 + letter(rng))];
    return w;
}

std::wstring chinese(std::mt19937& rng)
{
    // Each character is U+4E00 plus a multiple of 7 up to 8400, so both characters fall between
    // U+4E00 and U+6ED0, inside the CJK Unified Ideographs block.
    std::uniform_int_distribution<int> ch(0, 1200);
    std::wstring w;
    for (int n = 0; n < 2; ++n)
        w += static_cast<wchar_t>(0x4E00 + ch(rng) * 7);
    return w;
}

// One file per extension; every record is a hard link to one of them.
bool writeTargets(const QString& folder)
{
    QDir().mkpath(folder);
    for (const QString& ext : Extensions) {
        const QString path = folder + "/target." + ext;
        if (QFile::exists(path))
            continue;
        if (ext == QLatin1String("png")) {
            QImage image(320, 200, QImage::Format_RGB32);
            image.fill(QColor("#7a9cc6"));
            if (!image.save(path))
                return false;
        } else {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("sample");
        }
    }
    return true;
}

int buildStore(const QString& folder, int records, std::vector<std::wstring>& keywords)
{
    // The seed is fixed, so the names, texts, relations and keywords come out the same for the
    // same record count.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> coin(0, 99);
    const QString files = folder + "/files";
    QDir().mkpath(files);
    if (!writeTargets(folder + "/targets"))
        return -1;

    GroupTagTypeService& groups = GroupTagTypeService::getSingleton();
    FileDataService& store = FileDataService::getSingleton();
    GroupTagTypeDataPtr category(new GroupTagTypeData());
    category->name = L"项目";
    groups.add(category);
    std::vector<int> tagIds, groupIds;
    for (int i = 0; i < 12; ++i) {
        GroupTagTypeDataPtr tag(new GroupTagTypeData());
        tag->name = L"标签" + std::to_wstring(i);
        tag->type = 1;
        groups.add(tag);
        tagIds.push_back(tag->id);
        GroupTagTypeDataPtr group(new GroupTagTypeData());
        group->name = L"组" + std::to_wstring(i);
        group->parentId = category->id;
        groups.add(group);
        groupIds.push_back(group->id);
    }
    for (const QString& ext : Extensions) {
        GroupTagTypeDataPtr type(new GroupTagTypeData());
        type->name = ext.toStdWString();
        type->type = 2;
        type->extName = ext.toStdWString();
        groups.add(type);
    }

    sqlite3* conn = DatabasePool::getSingleton().connection();
    const long long now = Base::DateTime::now().toMSecsSinceEpoch();
    QElapsedTimer timer;
    timer.start();
    // Records are written in transactions of 1000: BEGIN runs at n = 0, 1000, 2000 and COMMIT at n
    // = 999, 1999 or at the last record. For 2500 records, the last transaction covers 2000 to
    // 2499.
    for (int n = 0; n < records; ++n) {
        if (n % 1000 == 0)
            sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const QString ext = Extensions.at(n % Extensions.size());
        const QString name = QString::fromStdWString(word(rng)) + QStringLiteral("_%1.").arg(n) + ext;
        const QString path = files + "/" + name;
        // Each record's file is a hard link to the shared target with its extension, so no file
        // content is copied. A failed link, for example to a name that already exists, stops the
        // build with -1 while a transaction is still open.
        if (::link(QFile::encodeName(folder + "/targets/target." + ext).constData(),
                   QFile::encodeName(path).constData())
            != 0)
            return -1;
        std::wstring text;
        // The text grows word by word until it has at least 900 characters; about 60% of the words
        // are Latin and the rest are pairs of CJK characters.
        while (text.size() < 900)
            text += (coin(rng) < 60 ? word(rng) : chinese(rng)) + L" ";
        FileDataPtr record(new FileData());
        record->fullPath = path.toStdWString();
        record->extension = ext.toStdWString();
        // Each record is one second older than the one before it, so record n sorts n-th by time,
        // newest first.
        record->updateTime = Base::DateTime(now - n * 1000LL);
        record->content = text;
        store.add(record);
        // Each record gets 0, 1 or 2 tag relations with tags chosen at random; the same tag can be
        // chosen twice.
        for (int t = coin(rng) % 3; t > 0; --t)
            store.addTagRelation(record->id, tagIds[size_t(coin(rng)) % tagIds.size()]);
        // About 40% of the records are put into one random group.
        if (coin(rng) < 40)
            store.addGroupRelation(record->id, groupIds[size_t(coin(rng)) % groupIds.size()]);
        if (n % 1000 == 999 || n == records - 1)
            sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
        if (n % 20000 == 19999)
            std::printf("  %d records stored (%.1f s)\n", n + 1, timer.elapsed() / 1000.0);
        // Six characters from the middle of the text of records 0, 4999, 9998, and so on become
        // search keywords. 100000 records give 21 keywords, up to record 99980.
        if (n % 4999 == 0)
            keywords.push_back(text.substr(text.size() / 2, 6));
    }
    return records;
}

// Times of one kind of change: to the page shown (its first cards laid out
// and painted) and to every card of the page built and painted.
struct Series
{
    const char* name;
    std::vector<double> shown;
    std::vector<double> complete;
    int cards = 0;
};

void report(std::vector<double>& ms, const char* name, const char* what, int cards)
{
    if (ms.empty())
        return;
    // Sorts the caller's vector in place, then reads the percentiles by index.
    std::sort(ms.begin(), ms.end());
    // The p95 index is size*95/100, capped at the last element. With 21 runs this is index 19, and
    // the median below is index 10.
    const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    std::printf("%-28s %-14s median %7.1f ms   p95 %7.1f ms   max %7.1f ms   (%zu runs, %d cards)\n", name, what,
                ms[ms.size() / 2], p95, ms.back(), ms.size(), cards);
}

void report(Series& s)
{
    report(s.shown, s.name, "page shown", s.cards);
    report(s.complete, s.name, "all cards", s.cards);
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each progress line appear as soon as it is printed, even when the
    // output goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // An explicitly set platform is kept; otherwise the window is rendered offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 21;

    QTemporaryDir temporary;
    // The temporary directory is used only when no folder is given, and it is removed at exit. A
    // given folder keeps its database and linked files for later runs.
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : temporary.path();
    QDir().mkpath(folder);
    // The database path is set in the environment before the pool is created and initialized.
    qputenv("TAMSEL_DB", QFile::encodeName(folder + "/bench.db"));
    new DatabasePool();
    DatabasePool::getSingleton().initialize();
    new GroupTagTypeService();
    new FileDataService();
    GroupTagTypeService::getSingleton().createTable();
    FileDataService::getSingleton().createTable();

    std::vector<std::wstring> keywords;
    // Only the total of this query is used. Zero means the store is empty and gets built; anything
    // else reuses the store and only rereads the keywords.
    int stored = FileDataService::getSingleton().getPageDatas(-1, -1, {}, {}, false, false, 1, 0).total;
    if (stored == 0) {
        QElapsedTimer timer;
        timer.start();
        stored = buildStore(folder, records, keywords);
        if (stored < 0) {
            std::fprintf(stderr, "cannot build the store in %s\n", qPrintable(folder));
            return 1;
        }
        std::printf("store: %d records built in %.1f s\n", stored, timer.elapsed() / 1000.0);
    } else {
        // Every 4999th record of the time order, read whole by its path.
        for (int at = 1; at <= stored; at += 4999) {
            const FileDataInfo one = FileDataService::getSingleton().getPageDatas(-1, -1, {}, {}, false, false, at, 1);
            if (FileDataPtr f = one.fileDatas.empty() ? FileDataPtr()
                                                      : FileDataService::getSingleton().getByFullPath(one.fileDatas[0]->fullPath))
                keywords.push_back(f->content.substr(f->content.size() / 2, 6));
        }
        std::printf("store: %d records already in %s\n", stored, qPrintable(folder));
    }

    ZFontIcon::addFont(QString::fromLatin1(IconFontNames::FileFreeSolid));
    // The program's theme, as the program applies it.
    new ThemeManager(nullptr);
    ThemeManager::getSingleton().loadTheme(QCoreApplication::applicationDirPath() + "/../bin/theme/default");
    // The program's theme, as the program applies it.
    new ThemeManager(nullptr);
    ThemeManager::getSingleton().loadTheme(QCoreApplication::applicationDirPath() + "/../bin/theme/default");
    new FileGroupConditionManager(nullptr);
    new MessageManager(nullptr);
    FileGroupConditionManager& condition = FileGroupConditionManager::getSingleton();
    // Sets 100 cards a page before the main window is constructed.
    condition.setPageSize(100, false);
    MainWindow window(nullptr);
    window.resize(1440, 900);
    window.show();
    WorkAreaWnd* work = window.workArea();
    FileTableViewBody* body = work->fileTable()->body();

    // From the change of the query state to the page's first cards laid out
    // and painted, then to all of its cards built and painted.
    const auto measure = [&](Series& series, const std::function<void()>& change) {
        // Finishes background work from the previous run, then flushes pending events and deferred
        // deletions, so that the cleanup of the old page is not counted in the next timing.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The count of applied queries is read before the change; the first wait below ends as
        // soon as it moves.
        const quint64 applied = work->appliedQueries();
        QElapsedTimer timer;
        timer.start();
        change();
        while (work->appliedQueries() == applied)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents();
        // A synchronous repaint puts the painting of the visible cards inside the measured time.
        window.repaint();
        series.shown.push_back(timer.nsecsElapsed() / 1e6);
        // Polls without blocking until the body reports that every card of the page is built.
        while (!body->allCardsBuilt())
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        window.repaint();
        series.complete.push_back(timer.nsecsElapsed() / 1e6);
        // Keeps the card count of the latest run for the report.
        series.cards = int(body->cards().size());
    };

    // The first page load is measured but never reported, so one-time costs stay out of the
    // series.
    Series warmUp{"warm-up", {}, {}, 0};
    measure(warmUp, [&] { condition.setPageIndex(1, true); });
    Series pages{"page switch", {}, {}, 0};
    std::mt19937 rng(7);
    // Page numbers run from 2 up to stored/100, and never below 1.
    const int lastPage = std::max(1, stored / 100);
    std::uniform_int_distribution<int> page(2, lastPage);
    for (int i = 0; i < runs; ++i) {
        // Every third run steps through the pages in order, and the others pick a random page.
        // With 21 runs, i = 0, 3, …, 18 give pages 2 to 8.
        const int p = i % 3 == 0 ? i / 3 + 2 : page(rng);
        measure(pages, [&] { condition.setPageIndex(p, true); });
    }
    report(pages);

    Series search{"content search", {}, {}, 0};
    // The scope is set once, before any search is measured.
    condition.setSearchScope(1, 1, false);
    for (int i = 0; i < runs && !keywords.empty(); ++i) {
        // Keywords are used in turn, wrapping around. Trimming removes the spaces that a
        // six-character cut from the middle of the text can include.
        const QString keyword = QString::fromStdWString(keywords[size_t(i) % keywords.size()]).trimmed();
        measure(search, [&] {
            // Both calls happen inside one measured change, and only the keyword call passes true.
            condition.setPageIndex(1, false);
            condition.setKeyword(keyword, true);
        });
    }
    report(search);

    // A search that finds thousands of files, paged through.
    QString common = QStringLiteral("the");
    // Picks the first three-character keyword prefix that more than 2000 records match, so that
    // the search spans many pages; if none qualifies, "the" is used.
    for (const std::wstring& text : keywords) {
        const QString piece = QString::fromStdWString(text).left(3).trimmed();
        if (piece.size() == 3
            && FileDataService::getSingleton().getPageDatas(piece.toStdWString(), -1, -1, {}, {}, true, true, 1, 1).total
                > 2000) {
            common = piece;
            break;
        }
    }
    Series next{"next page of a search", {}, {}, 0};
    // The keyword is set without passing true, and each measured change then moves to pages 2, 3,
    // and so on; 21 runs reach page 22.
    condition.setKeyword(common, false);
    for (int i = 0; i < runs; ++i)
        measure(next, [&] { condition.setPageIndex(2 + i, true); });
    // Returns 0 even when a series is empty and prints no line for it.
    report(next);
    return 0;
}

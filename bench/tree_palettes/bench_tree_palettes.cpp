// Rebuild time of the tag palette (1,000 tags) and of the group tree (50
// categories x 20 groups) with the program's theme, on a temporary database.
// Prints the median and the worst of several rebuilds (run by hand):
// bench_tree_palettes [runs]

#include "TreePalettesSupport.h"

#include "palettes/FileTagWidgetContainer.h"
#include "palettes/FileTagWidgetNodeItem.h"
#include "palettes/FileTypeWidgetContainer.h"
#include "tree/GroupTagTypeTreeControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLayout>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Lets the event loop run once: deferred deletions and layout requests.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Wall-clock and CPU milliseconds of each run.
struct Times
{
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Times `rebuild` followed by the layout it causes.
Times measure(int runs, const std::function<void()>& rebuild, QWidget* shown)
{
    Times times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        rebuild();
        if (shown->layout())
            shown->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        times.wall.push_back(timer.nsecsElapsed() / 1e6);
        times.cpu.push_back(threadCpuMs() - cpuStart);
        settle(); // the old widgets go here, outside the measured span
    }
    return times;
}

void report(const char* what, Times times)
{
    std::sort(times.wall.begin(), times.wall.end());
    std::sort(times.cpu.begin(), times.cpu.end());
    std::printf("%-48s wall median %7.1f ms, worst %7.1f ms; cpu median %7.1f ms  (%zu runs)\n", what,
                times.wall[times.wall.size() / 2], times.wall.back(), times.cpu[times.cpu.size() / 2],
                times.wall.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    QApplication app(argc, argv);
    if (!TreePalettes::setUp(dir.filePath("bench.db")))
        return 1;
    std::printf("target: a rebuild under 200 ms\ntheme: %s\n",
                TreePalettes::themeFolder().isEmpty() ? "none" : qPrintable(TreePalettes::themeFolder()));

    for (int i = 0; i < 1000; ++i)
        TreePalettes::addRecord(QString("标签 %1").arg(i), 1, 0, QString(), "#ffffff", "#5b7cfa");
    for (int i = 0; i < 60; ++i)
        TreePalettes::addRecord(QString("类型 %1").arg(i), 2, 0, QString("e%1,E%1x").arg(i));
    for (int c = 0; c < 50; ++c) {
        const int categoryId = TreePalettes::addRecord(QString("组类 %1").arg(c), 0, 0);
        for (int g = 0; g < 20; ++g)
            TreePalettes::addRecord(QString("组 %1-%2").arg(c).arg(g), 0, categoryId);
    }

    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 15;

    QScrollArea tagArea;
    tagArea.resize(360, 700);
    tagArea.setWidgetResizable(true);
    FileTagWidgetContainer* tags = new FileTagWidgetContainer();
    tagArea.setWidget(tags);
    tagArea.show();
    settle();
    report("tag palette, 1,000 tags: reload", measure(runs, [tags]() { tags->reload(); }, tags));
    // A click on a tag: selection rule, look of every button, query state.
    FileTagWidgetNodeItem* first = tags->tagItems().first().data();
    report("tag palette, 1,000 tags: click on a tag",
           measure(runs, [tags, first]() { tags->toggleSelection(first); }, tags));

    FileTypeWidgetContainer types;
    types.resize(900, 200);
    types.show();
    settle();
    report("file-type palette, 60 types: reload", measure(runs, [&types]() { types.reload(); }, &types));

    QScrollArea treeArea;
    treeArea.resize(300, 700);
    treeArea.setWidgetResizable(true);
    GroupTagTypeTreeControl* tree = new GroupTagTypeTreeControl();
    treeArea.setWidget(tree);
    treeArea.show();
    settle();
    report("group tree, 50 x 20 groups: loadTree", measure(runs, [tree]() { tree->loadTree(); }, tree));
    report("group tree, 50 x 20 groups: widen (layoutNodes)",
           measure(runs, [tree]() { tree->resize(tree->width() + 1, tree->height()); }, tree));
    return 0;
}

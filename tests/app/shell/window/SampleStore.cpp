/*
 * Fills the record store with sample data. It adds two top records and five records that take
 * their ids, then five coloured tag records and five file-type records, all through addRecord. It
 * then writes `files` files into topic subfolders of `folder` and adds each one through
 * FileDataService. Text files get six random sentences, and png files get a picture from
 * picture(). Each stored file gets up to two tag relations and sometimes one group relation. A
 * fixed seed makes names, text and relations repeat from run to run.
 */
#include "SampleStore.h"

#include "../../tree/ClassificationTestKit.h"

#include "Base/DateTime.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <random>
#include <vector>

namespace SampleStore {

namespace {

using ClassificationTest::addRecord;

// Returns a different picture for each index. An odd i gives 640x400 and an even i gives 360x480.
// The background is colours[i % 4], with a lighter ellipse of the next colour inset by a fifth on
// each side. For example, i=5 gives a 640x400 picture filled with colours[1], with its ellipse in
// the rectangle from (128,80) of size 384x240.
QImage picture(int i)
{
    QImage image(i % 2 ? 640 : 360, i % 2 ? 400 : 480, QImage::Format_RGB32);
    const QColor colours[] = {QColor("#7a9cc6"), QColor("#e3a857"), QColor("#7bbf8e"), QColor("#c97b9c")};
    image.fill(colours[i % 4]);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colours[(i + 1) % 4].lighter(130));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(image.rect().adjusted(image.width() / 5, image.height() / 5, -image.width() / 5,
                                              -image.height() / 5));
    return image;
}

} // namespace

int fill(const QString& folder, int files)
{
    QDir().mkpath(folder);
    // These two are made first because the group records below take their ids as third argument.
    const GroupTagTypeDataPtr work = addRecord(QStringLiteral("工作"), 0);
    const GroupTagTypeDataPtr life = addRecord(QStringLiteral("生活"), 0);
    const std::vector<GroupTagTypeDataPtr> groups{
        addRecord(QStringLiteral("周报"), 0, work->id), addRecord(QStringLiteral("合同"), 0, work->id),
        addRecord(QStringLiteral("会议纪要"), 0, work->id), addRecord(QStringLiteral("旅行"), 0, life->id),
        addRecord(QStringLiteral("照片"), 0, life->id)};
    const std::vector<GroupTagTypeDataPtr> tags{
        addRecord(QStringLiteral("重要"), 1, 0, QString(), "#ffffff", "#e5484d"),
        addRecord(QStringLiteral("待办"), 1, 0, QString(), "#ffffff", "#f59e0b"),
        addRecord(QStringLiteral("已归档"), 1, 0, QString(), "#2b2d3a", "#d5d9e4"),
        addRecord(QStringLiteral("客户"), 1, 0, QString(), "#ffffff", "#481cfe"),
        addRecord(QStringLiteral("草稿"), 1, 0, QString(), "#1f5132", "#c6efd5")};
    addRecord(QStringLiteral("文本"), 2, 0, QStringLiteral("txt"), "#ffffff", "#3b82f6");
    addRecord(QStringLiteral("Markdown"), 2, 0, QStringLiteral("md"), "#ffffff", "#0ea5e9");
    addRecord(QStringLiteral("表格"), 2, 0, QStringLiteral("csv"), "#ffffff", "#16a34a");
    addRecord(QStringLiteral("图片"), 2, 0, QStringLiteral("png"), "#ffffff", "#c026d3");
    addRecord(QStringLiteral("日志"), 2, 0, QStringLiteral("log"), "#2b2d3a", "#fde68a");

    const QStringList topics{QStringLiteral("季度预算"), QStringLiteral("项目进度"), QStringLiteral("客户回访"),
                             QStringLiteral("供应商合同"), QStringLiteral("团队周会"), QStringLiteral("出差报销"),
                             QStringLiteral("产品规划"), QStringLiteral("Release notes"), QStringLiteral("meeting")};
    const QStringList sentences{
        QStringLiteral("本周完成了接口联调，下周开始压力测试。"),
        QStringLiteral("合同条款需要法务再次确认，付款节点调整为三期。"),
        QStringLiteral("会议决定将发布日期推迟两周，以便修复剩余的问题。"),
        QStringLiteral("The quarterly numbers look better than expected."),
        QStringLiteral("请在周五之前提交报销单据和发票原件。"),
        QStringLiteral("Server logs show a spike in latency after the upgrade.")};
    const QStringList extensions{QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("csv"),
                                 QStringLiteral("log"), QStringLiteral("png")};

    // A fixed seed gives the same draws on every run. The 0..1000 draws are reduced with % to pick
    // from each list.
    std::mt19937 rng(20240612);
    std::uniform_int_distribution<int> pick(0, 1000);
    FileDataService& store = FileDataService::getSingleton();
    const long long now = Base::DateTime::now().toMSecsSinceEpoch();
    int stored = 0;
    for (int i = 0; i < files; ++i) {
        // The extension cycles with the index, so files 4, 9, 14… are pictures. The subfolder
        // cycles over the nine topics: i=12 gives csv in the folder of topics[3].
        const QString ext = extensions.at(i % extensions.size());
        const QString sub = folder + QStringLiteral("/%1").arg(topics.at(i % topics.size()));
        QDir().mkpath(sub);
        // The name's topic is drawn at random, while the index in the name keeps each path
        // distinct.
        const QString path = sub + QStringLiteral("/%1-%2.%3").arg(topics.at(pick(rng) % topics.size())).arg(i).arg(ext);
        QString text;
        // Pictures leave `text` empty, so their record has no content.
        if (ext == QLatin1String("png")) {
            // A file that cannot be written is skipped: it gets no record and is not counted.
            if (!picture(i).save(path))
                continue;
        } else {
            for (int k = 0; k < 6; ++k)
                text += sentences.at(pick(rng) % sentences.size());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                continue;
            file.write(text.toUtf8());
        }
        FileDataPtr record(new FileData());
        record->fullPath = path.toStdWString();
        record->extension = ext.toStdWString();
        record->content = text.toStdWString();
        // Each index goes back one hour from the same start time, so i=3 is dated now minus
        // 10,800,000 ms.
        record->updateTime = Base::DateTime(now - static_cast<long long>(i) * 3600 * 1000);
        // Relations need the id that add() gives the record, so a failed add skips them and the
        // count.
        if (!store.add(record))
            continue;
        ++stored;
        // Draws 0, 1 or 2 tag relations. The same tag may be drawn twice.
        for (int t = pick(rng) % 3; t > 0; --t)
            store.addTagRelation(record->id, tags[size_t(pick(rng)) % tags.size()]->id);
        if (pick(rng) % 2)
            store.addGroupRelation(record->id, groups[size_t(pick(rng)) % groups.size()]->id);
    }
    // This can be less than `files` when writes or adds fail.
    return stored;
}

} // namespace SampleStore

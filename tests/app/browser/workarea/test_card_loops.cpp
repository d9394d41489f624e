// A new list of cards arriving while a card runs a nested event loop (a tag
// drag, a cell's context menu, the "目录" message box): the card and what it
// owns live on until the loop has returned, and the new list is shown then.
// Meant to run under AddressSanitizer too.

#include "WorkAreaTestKit.h"

#include "browser/FileGroupCellWidget.h"
#include "browser/FileGroupRelationItem.h"
#include "browser/FileTableView.h"
#include "browser/FileTableViewItem.h"
#include "browser/FileTagCellWidget.h"
#include "palettes/FileTagWidgetNodeItem.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

class TestCardLoops : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void newListDuringLoop_data();
    void newListDuringLoop();

private:
    WorkAreaWorld world;
};

void TestCardLoops::initTestCase()
{
    QVERIFY(world.open());
}

void TestCardLoops::init()
{
    world.reset();
}

void TestCardLoops::newListDuringLoop_data()
{
    QTest::addColumn<QString>("loop");
    QTest::newRow("tag drag") << "drag";
    QTest::newRow("tag cell menu") << "tag menu";
    QTest::newRow("group cell menu") << "group menu";
    QTest::newRow("folder message box") << "message box";
}

void TestCardLoops::newListDuringLoop()
{
    QFETCH(QString, loop);
    if (loop == QLatin1String("drag") && QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("drags run their own event loop on X11 only (the offscreen drag returns at once)");
    // The first card's file is gone, so "目录" shows its message box.
    const FileDataPtr first = WorkAreaWorld::addRecord(world.path(QStringLiteral("gone.txt")));
    const FileDataPtr second = world.addFile(QStringLiteral("second.txt"));
    const GroupTagTypeDataPtr category = ClassificationTest::addRecord(QStringLiteral("工作"), 0);
    const GroupTagTypeDataPtr group = ClassificationTest::addRecord(QStringLiteral("报告"), 0, category->id);
    const GroupTagTypeDataPtr tag = ClassificationTest::addRecord(QStringLiteral("重要"), 1);
    FileDataService::getSingleton().addGroupRelation(first->id, group->id);
    FileDataService::getSingleton().addTagRelation(first->id, tag->id);
    std::vector<FileDataPtr> next;
    for (int i = 0; i < 20; ++i)
        next.push_back(world.addFile(QStringLiteral("next%1.txt").arg(i)));

    FileTableView view(nullptr);
    view.resize(900, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    FileTableViewBody* body = view.body();
    body->setFileDatas({first, second});
    FileTableViewItem* card = body->cards().first().data();
    auto* tagChip = card->tagCell()->findChild<FileTagWidgetNodeItem*>();
    auto* groupChip = card->groupCell()->findChild<FileGroupRelationItem*>();
    QVERIFY(tagChip && groupChip);

    // Inside the loop: the page load completes and every pending deletion
    // runs at once, then the loop is ended.
    bool ranInside = false;
    const std::function<void()> finishLoop = [&]() {
        if (loop == QLatin1String("drag")) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &escape);
        } else if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // "删除": the handler writes and emits after the loop.
            menu->setActiveAction(menu->actions().first());
            QTest::keyClick(menu, Qt::Key_Return);
        } else if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->accept();
        }
    };
    QTimer::singleShot(100, &view, [&]() {
        ranInside = true;
        body->setFileDatas(next);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finishLoop();
    });

    if (loop == QLatin1String("drag")) {
        QTest::mousePress(tagChip, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), tagChip->mapToGlobal(QPointF(40, 30)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tagChip, &move);
    } else if (loop == QLatin1String("tag menu")) {
        QTest::mouseRelease(tagChip, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    } else if (loop == QLatin1String("group menu")) {
        QTest::mouseRelease(groupChip, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    } else {
        card->findChild<QPushButton*>(QStringLiteral("pushButton_2"))->click();
    }
    QVERIFY(ranInside);

    // The new list follows once the loop has returned.
    QTRY_VERIFY(body->allCardsBuilt());
    QCOMPARE(WorkAreaWorld::namesOf(body->shownFileDatas()), WorkAreaWorld::namesOf(next));
    QCOMPARE(body->cards().first()->data()->id, next.front()->id);
    QCOMPARE(body->cards().size(), qsizetype(next.size()));
    // The menus' "删除" did its work on the old record.
    if (loop == QLatin1String("tag menu"))
        QVERIFY(!FileDataService::getSingleton().tagExists(first->id, tag->id));
    if (loop == QLatin1String("group menu"))
        QVERIFY(GroupTagTypeService::getSingleton().loadGroupByFileDataId(first->id).empty());
    QTest::qWait(20);
}

QTEST_MAIN(TestCardLoops)
#include "test_card_loops.moc"

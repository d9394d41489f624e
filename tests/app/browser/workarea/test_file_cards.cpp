// The file list, its cards and the shell actions of a card, against the real
// record services, real files and a private D-Bus session.

#include "WorkAreaTestKit.h"

#include "browser/AddFilesDialog.h"
#include "browser/FileGroupCellWidget.h"
#include "browser/FileShell.h"
#include "browser/FileTableView.h"
#include "browser/FileTableViewItem.h"
#include "browser/FileTagCellWidget.h"
#include "browser/WorkAreaWnd.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Receives the URLs that the desktop is asked to open (from any thread).
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Returns a copy taken under the lock. The list grows across the whole run, so tests note its
    // size before acting and compare against that count afterwards.
    QList<QUrl> taken()
    {
        QMutexLocker lock(&mutex);
        return urls;
    }

public slots:
    // Installed by name through QDesktopServices::setUrlHandler, so this must stay a slot with
    // this exact name and signature; the lock allows calls from any thread.
    void openUrl(const QUrl& url)
    {
        QMutexLocker lock(&mutex);
        urls << url;
    }

private:
    // Guards urls, the only state shared between the calling threads.
    QMutex mutex;
    QList<QUrl> urls;
};

// A file manager on the private session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Every URI passed to ShowItems, appended in call order; folderButton expects exactly one
    // after a single click.
    QStringList shown;

public slots:
    // Exported through ExportAllSlots under the interface named in Q_CLASSINFO, so D-Bus callers
    // reach it only while the method name and argument types match FileManager1's ShowItems; the
    // startup id is ignored.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

// Saves a solid red picture of the given size in the given format, whatever the file's extension
// says, and returns false if saving fails.
bool writeImage(const QString& path, const QSize& size, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image.save(path, format);
}

// Each round waits for the global pool's jobs, delivers the events they queued, then runs pending
// deleteLater calls. Several rounds are used because handling one round's results can queue more
// pool work or more deletions.
void settle()
{
    for (int i = 0; i < 6; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Cards shown in the list.
int visibleCards(const QWidget* body)
{
    // isVisibleTo(body) drops cards that were hidden on their way out. Cards still waiting for
    // deferred deletion are therefore not counted even though they are still children.
    int n = 0;
    for (const FileTableViewItem* card : body->findChildren<FileTableViewItem*>())
        n += card->isVisibleTo(body) ? 1 : 0;
    return n;
}

} // namespace

class TestFileCards : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void cardsForRecords_data();
    void cardsForRecords();
    void sameRecordsNewCards();
    void addFilesByHand();
    void addNothingUsable();
    void addFilesButton();

    void isImage_data();
    void isImage();
    void thumbnails();
    void thumbnailColours_data();
    void thumbnailColours();
    void iconStretched();
    void cardGoneBeforeThumbnail();

    void folderOf_data();
    void folderOf();
    void startsDirectly();
    void openButton();
    void folderButton();
    void folderButtonMissingFile();
    void refusedOpenSaysNothing();

private:
    // Reset before every test by init(), so records and files never carry over between tests.
    WorkAreaWorld world;
    // Stands in for the desktop's file opener for the whole run. refusedOpenSaysNothing removes it
    // for a while and then puts it back.
    UrlCatcher urls;
    // The private dbus-daemon, stopped in cleanupTestCase if it is still running.
    QProcess bus;
    // Stays empty when no daemon could be started, and folderButton then skips.
    QString busAddress;
    // Registered with the message dispatcher in initTestCase; its count of taken messages shows
    // whether a status line was written.
    QSharedPointer<StatusRecorder> status;
};

void TestFileCards::initTestCase()
{
    // A private session bus, before anything in this process asks for one.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // The environment variable must be set before the first session-bus connection, because Qt
    // connects the session bus once and keeps that connection. Without a dbus-daemon the tests use
    // whatever bus the environment gives.
    if (!daemon.isEmpty()) {
        // --print-address=1 writes the bus address to standard output, which is read as the first
        // line below; --nofork keeps the daemon as this QProcess's child so that it can be
        // terminated.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (bus.waitForStarted(5000) && bus.waitForReadyRead(5000)) {
            busAddress = QString::fromLocal8Bit(bus.readLine()).trimmed();
            qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toLocal8Bit());
        }
    }
    QVERIFY(world.open());
    // Creates the dispatcher that getSingleton() returns on the next line, so it must come before
    // addListener.
    new Strandel::MessageDispatcher(nullptr);
    status.reset(new StatusRecorder());
    Strandel::MessageDispatcher::getSingleton().addListener(status);
    // Every QDesktopServices::openUrl call for a file URL now reaches urls.openUrl instead of a
    // real program.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "openUrl");
}

void TestFileCards::cleanupTestCase()
{
    // Removed before the test object, and with it urls, is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    if (bus.state() != QProcess::NotRunning) {
        bus.terminate();
        bus.waitForFinished(5000);
    }
}

void TestFileCards::init()
{
    world.reset();
}

void TestFileCards::cardsForRecords_data()
{
    // The rows cover an empty list, one card, several cards and 100 cards.
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("seven") << 7;
    QTest::newRow("a full page") << 100;
}

void TestFileCards::cardsForRecords()
{
    QFETCH(int, count);
    std::vector<FileDataPtr> records;
    for (int i = 0; i < count; ++i)
        records.push_back(world.addFile(QStringLiteral("c%1.txt").arg(i)));
    const GroupTagTypeDataPtr category = ClassificationTest::addRecord(QStringLiteral("工作"), 0);
    const GroupTagTypeDataPtr group = ClassificationTest::addRecord(QStringLiteral("报告"), 0, category->id);
    const GroupTagTypeDataPtr tag = ClassificationTest::addRecord(QStringLiteral("重要"), 1);
    if (count > 0) {
        FileDataService::getSingleton().addGroupRelation(records.front()->id, group->id);
        FileDataService::getSingleton().addTagRelation(records.front()->id, tag->id);
    }

    FileTableView view(nullptr);
    view.resize(900, 600);
    view.show();
    FileTableViewBody* body = view.body();
    // A one-card list is shown first so that replacing a list that already has cards is what gets
    // tested.
    body->setFileDatas({world.addFile(QStringLiteral("old.txt"))});
    // The QPointer turns null once the card is destroyed, so later checks can see whether the
    // deferred deletion really happened.
    QPointer<FileTableViewItem> old = body->cards().first().data();
    body->setFileDatas(records);

    // Every card is built within the call; the old one leaves the view and
    // is deleted later.
    QVERIFY(old);
    QVERIFY(old->isHidden());
    QVERIFY(body->allCardsBuilt());
    QCOMPARE(body->cards().size(), count);
    for (const QSharedPointer<FileTableViewItem>& card : body->cards()) {
        QVERIFY(card.data() != old.data());
        QVERIFY(card->isVisible());
    }
    // shownFileDatas holds exactly the records passed in, one per card.
    QCOMPARE(body->shownFileDatas().size(), size_t(count));
    for (int i = 0; i < count; ++i) {
        FileTableViewItem* card = body->cards().at(i).data();
        QCOMPARE(card->pathLabel()->text(), QString::fromStdWString(records[size_t(i)]->fullPath));
        // A path that does not fit loses its middle; the tooltip has it whole.
        QCOMPARE(card->pathLabel()->toolTip(), card->pathLabel()->text());
        QCOMPARE(card->groupCell()->currentFileDataId(), records[size_t(i)]->id);
        QCOMPARE(card->tagCell()->currentFileDataId(), records[size_t(i)]->id);
        // Even plain text files have a pixmap at once: a card never starts without an icon.
        QVERIFY(!card->iconWidget()->pixmap.isNull());
    }
    if (count > 0) {
        FileTableViewItem* first = body->cards().first().data();
        // The first record was given one group and one tag, so its group cell shows one label with
        // the group name and its tag cell one button.
        QCOMPARE(first->groupCell()->findChildren<QLabel*>().size(), 1);
        QCOMPARE(first->groupCell()->findChildren<QLabel*>().first()->text(), QStringLiteral("报告"));
        QCOMPARE(first->tagCell()->findChildren<QPushButton*>().size(), 1);
    }
    // Lets deferred deletions run, after which the old card must be gone.
    settle();
    QVERIFY(!old);
    QCOMPARE(visibleCards(body), count);
    // findChildren also counts hidden children, so an equal count means no card is left over.
    QCOMPARE(body->findChildren<FileTableViewItem*>().size(), count);
    if (count > 1) {
        // Cards stand one under the other in order.
        QVERIFY(body->cards().at(0)->geometry().bottom() <= body->cards().at(1)->geometry().top());
    }
}

void TestFileCards::sameRecordsNewCards()
{
    std::vector<FileDataPtr> records;
    // Forty records, more than the 600-pixel view can show at once.
    for (int i = 0; i < 40; ++i)
        records.push_back(world.addFile(QStringLiteral("s%1.txt").arg(i)));
    FileTableView view(nullptr);
    view.resize(900, 600);
    view.show();
    FileTableViewBody* body = view.body();
    body->setFileDatas(records);
    // The first set of cards is fully built and any old ones deleted before their pointers are
    // taken.
    settle();
    QList<QPointer<FileTableViewItem>> before;
    for (const QSharedPointer<FileTableViewItem>& card : body->cards())
        before << card.data();

    // The same records again, and the list's own records handed back: new
    // cards each time, none of the old ones survives the deferred deletions.
    for (const bool own : {false, true}) {
        // In the own case the body gets back the list it reports itself; it must still give new
        // cards for the same records in the same order.
        if (own)
            body->setFileDatas(body->shownFileDatas());
        else
            body->setFileDatas(records);
        QCOMPARE(body->cards().size(), 40);
        for (int i = 0; i < 40; ++i) {
            // Checked before DeferredDelete runs, while the old cards are still alive, so a new
            // card cannot share an address with an old one.
            QVERIFY(!before.contains(body->cards().at(i).data()));
            // The cards hold the very same record pointers, not copies with equal contents.
            QCOMPARE(body->cards().at(i)->data(), records[size_t(i)]);
        }
        // Runs the deferred deletions now; after that every QPointer to an old card must be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<FileTableViewItem>& card : std::as_const(before))
            QVERIFY(!card);
        QCOMPARE(body->findChildren<FileTableViewItem*>().size(), 40);
        // This round's cards become the old ones for the next round.
        before.clear();
        for (const QSharedPointer<FileTableViewItem>& card : body->cards())
            before << card.data();
    }
    settle();
    QCOMPARE(visibleCards(body), 40);
}

void TestFileCards::addFilesByHand()
{
    const FileDataPtr shown = world.addFile(QStringLiteral("shown.txt"));
    // A body that is never shown: adding files must not depend on being visible.
    FileTableViewBody body(nullptr);
    body.setFileDatas({shown});

    QFile picked(world.path(QStringLiteral("picked.txt")));
    QVERIFY(picked.open(QIODevice::WriteOnly));
    picked.write("hand picked text");
    picked.close();
    QFile bare(world.path(QStringLiteral("README")));
    QVERIFY(bare.open(QIODevice::WriteOnly));
    bare.close();
    // A directory whose name looks like a text file; it must be refused like any folder.
    QVERIFY(QDir().mkpath(world.path(QStringLiteral("folder.txt"))));

    // Only picked.txt is usable. The others are a folder, a file without an extension and a path
    // that does not exist.
    body.addFiles({world.path(QStringLiteral("folder.txt")), world.path(QStringLiteral("picked.txt")),
                   world.path(QStringLiteral("README")), world.path(QStringLiteral("missing.txt"))});
    // QTRY waits because the added files may show up only after the event loop has run.
    QTRY_COMPARE(body.cards().size(), 2);
    // The added file comes in front of the list that was already shown.
    QCOMPARE(WorkAreaWorld::namesOf(body.shownFileDatas()), (QStringList{"picked.txt", "shown.txt"}));
    const FileDataPtr stored =
        FileDataService::getSingleton().getByFullPath(world.path(QStringLiteral("picked.txt")).toStdWString());
    QVERIFY(stored);
    // The stored extension has no leading dot.
    QCOMPARE(stored->extension, std::wstring(L"txt"));
    // No record is stored for the extensionless file or the folder.
    QVERIFY(!FileDataService::getSingleton().getByFullPath(world.path(QStringLiteral("README")).toStdWString()));
    QVERIFY(!FileDataService::getSingleton().getByFullPath(world.path(QStringLiteral("folder.txt")).toStdWString()));

    // A file already shown is shown twice until the next page.
    body.addFiles({world.path(QStringLiteral("shown.txt"))});
    QTRY_COMPARE(body.cards().size(), 3);
    QCOMPARE(WorkAreaWorld::namesOf(body.shownFileDatas()), (QStringList{"shown.txt", "picked.txt", "shown.txt"}));
}

// Adding only a path that does not exist still builds the list again.
void TestFileCards::addNothingUsable()
{
    FileTableViewBody body(nullptr);
    body.setFileDatas({world.addFile(QStringLiteral("a.txt")), world.addFile(QStringLiteral("b.txt"))});
    QPointer<FileTableViewItem> before = body.cards().first().data();
    // The only path given does not exist, so nothing is added.
    body.addFiles({world.path(QStringLiteral("nothing-here.txt"))});
    settle();
    // The same records, on cards built anew.
    QCOMPARE(WorkAreaWorld::namesOf(body.shownFileDatas()), (QStringList{"a.txt", "b.txt"}));
    QCOMPARE(body.cards().size(), 2);
    // The card that was first before the call has been destroyed.
    QVERIFY(!before);
}

void TestFileCards::addFilesButton()
{
    world.addFile(QStringLiteral("shown.txt"));
    QFile picked(world.path(QStringLiteral("picked.txt")));
    QVERIFY(picked.open(QIODevice::WriteOnly));
    picked.write("picked by hand");
    picked.close();
    WorkAreaWnd work(nullptr);
    // The window loads its list itself; QTRY waits until that list shows the one stored record.
    QTRY_COMPARE(WorkAreaWorld::namesOf(work.fileTable()->body()->shownFileDatas()), QStringList{"shown.txt"});

    // "添加文件" runs the dialog without parent or caption, for existing
    // files; what it gives goes in front of the list.
    bool asExpected = false;
    // The callback runs when an AddFilesDialog opens. It first records whether the dialog has no
    // parent, picks existing files, has a proxy model and has the file-name line edit. Then it
    // points the dialog at the test folder, types the file name and accepts.
    ClassificationTest::ModalAnswer choose("AddFilesDialog", [&](QWidget* widget) {
        auto* dialog = static_cast<AddFilesDialog*>(widget);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        asExpected = !dialog->parentWidget() && dialog->fileMode() == QFileDialog::ExistingFiles
            && dialog->proxyModel() && name;
        dialog->setDirectory(world.path(QString()));
        if (name)
            name->setText(QStringLiteral("picked.txt"));
        // accept is called through the meta-object by name, which works because accept is a slot.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    work.findChild<QPushButton*>(QStringLiteral("pushButton_2"))->click();
    // Proves that the dialog really opened; otherwise asExpected would only keep its false
    // starting value.
    QVERIFY(choose.answered());
    QVERIFY(asExpected);
    QTRY_COMPARE(WorkAreaWorld::namesOf(work.fileTable()->body()->shownFileDatas()),
                 (QStringList{"picked.txt", "shown.txt"}));
    // One card per shown record, with the picked file added to the one that was already shown.
    QCOMPARE(work.fileTable()->body()->cards().size(), 2);
}

// The rows cover case-insensitive matches of jpg, jpeg, png, bmp and gif, and formats outside that
// set. An empty extension is refused, and so is one that only starts with an image extension.
void TestFileCards::isImage_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("image");
    QTest::newRow("jpg") << "jpg" << true;
    QTest::newRow("JPG") << "JPG" << true;
    QTest::newRow("Jpeg") << "Jpeg" << true;
    QTest::newRow("png") << "png" << true;
    QTest::newRow("bmp") << "bmp" << true;
    QTest::newRow("Gif") << "Gif" << true;
    QTest::newRow("webp") << "webp" << false;
    QTest::newRow("txt") << "txt" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("jpg.txt") << "jpgx" << false;
}

void TestFileCards::isImage()
{
    QFETCH(QString, extension);
    QFETCH(bool, image);
    QCOMPARE(FileTableViewItem::isImage(extension), image);
}

// Covers how thumbnails are sized, what fails to give one, and what a card shows in each case.
void TestFileCards::thumbnails()
{
    QVERIFY(writeImage(world.path(QStringLiteral("wide.png")), QSize(400, 100), "PNG"));
    QVERIFY(writeImage(world.path(QStringLiteral("photo.JPG")), QSize(100, 300), "JPG"));
    QVERIFY(writeImage(world.path(QStringLiteral("small.bmp")), QSize(16, 8), "BMP"));
    // The bytes are PNG but the extension is webp; the card result below shows the choice goes by
    // extension, not content.
    QVERIFY(writeImage(world.path(QStringLiteral("photo.webp")), QSize(100, 100), "PNG"));
    QFile fake(world.path(QStringLiteral("fake.jpg")));
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write("these bytes are not a picture");
    fake.close();

    // The longer side becomes 128 and the aspect ratio is kept: 400x100 gives 128x32; 100x300
    // gives 42x128, since 128*100/300 = 42.67 is cut to 42.
    QCOMPARE(FileTableViewItem::loadThumbnail(world.path(QStringLiteral("wide.png"))).size(), QSize(128, 32));
    QCOMPARE(FileTableViewItem::loadThumbnail(world.path(QStringLiteral("photo.JPG"))).size(), QSize(42, 128));
    // Small pictures are scaled up too: 16x8 gives 128x64.
    QCOMPARE(FileTableViewItem::loadThumbnail(world.path(QStringLiteral("small.bmp"))).size(), QSize(128, 64));
    // An image extension alone is not enough; bytes that do not decode give a null pixmap, as does
    // a missing file.
    QVERIFY(FileTableViewItem::loadThumbnail(world.path(QStringLiteral("fake.jpg"))).isNull());
    QVERIFY(FileTableViewItem::loadThumbnail(world.path(QStringLiteral("absent.png"))).isNull());
    // Neither a FIFO (nothing may wait on it) nor a link is read.
    QCOMPARE(::mkfifo(QFile::encodeName(world.path(QStringLiteral("pipe.png"))).constData(), 0600), 0);
    QVERIFY(FileTableViewItem::loadThumbnail(world.path(QStringLiteral("pipe.png"))).isNull());
    // The link points at the readable wide.png, yet it gives nothing, so links are not followed.
    QVERIFY(QFile::link(world.path(QStringLiteral("wide.png")), world.path(QStringLiteral("link.png"))));
    QVERIFY(FileTableViewItem::loadThumbnail(world.path(QStringLiteral("link.png"))).isNull());

    FileTableViewBody body(nullptr);
    body.setFileDatas({world.addRecord(world.path(QStringLiteral("wide.png"))),
                       world.addRecord(world.path(QStringLiteral("photo.JPG"))),
                       world.addRecord(world.path(QStringLiteral("fake.jpg"))),
                       world.addRecord(world.path(QStringLiteral("photo.webp")))});
    // The webp file has its file-type icon at once; images wait for the pool.
    FileTableViewItemIcon* webp = body.cards().at(3)->iconWidget();
    // A non-image gets its 128x128 file-type icon during setFileDatas, with no wait.
    QCOMPARE(webp->pixmap.size(), QSize(128, 128));
    // Lets the pool finish decoding and the cards receive their thumbnails.
    settle();
    QCOMPARE(body.cards().at(0)->iconWidget()->pixmap.size(), QSize(128, 32));
    QCOMPARE(body.cards().at(1)->iconWidget()->pixmap.size(), QSize(42, 128));
    // Not a picture after all: the file-type icon.
    QCOMPARE(body.cards().at(2)->iconWidget()->pixmap.toImage(),
             FileTableViewItem::shellIcon(world.path(QStringLiteral("fake.jpg"))).toImage());
}

void TestFileCards::thumbnailColours_data()
{
    // Pictures of 400 x 100 made by ImageMagick, the left half in one colour
    // and the right half in another; the colours each half should show.
    QTest::addColumn<QString>("file");
    // Arguments for ImageMagick's convert, run in the test folder, that make the file.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("kind"); // QImage::Format the file decodes to
    QTest::addColumn<QColor>("left");
    QTest::addColumn<QColor>("right");
    // The largest difference allowed in any channel, alpha included.
    QTest::addColumn<int>("tolerance");

    // Puts two 200x100 canvases side by side with +append, giving 400x100, then adds the extra
    // options and the output name. A prefix such as PNG8: or PNG48: picks the encoding written.
    const auto halves = [](const QString& left, const QString& right, const QStringList& options,
                           const QString& output) {
        return QStringList{"-size", "200x100", "xc:" + left, "-size", "200x100", "xc:" + right, "+append"} + options
            + QStringList{output};
    };
    // A single colour over the whole picture, so both halves expect the same red.
    QTest::newRow("1-bit palette") << "wide.PNG" << QStringList{"-size", "400x100", "xc:red", "wide.PNG"}
                                   << int(QImage::Format_Mono) << QColor(255, 0, 0) << QColor(255, 0, 0) << 0;
    QTest::newRow("palette") << "two.png" << halves("red", "blue", {}, "PNG8:two.png")
                             << int(QImage::Format_Indexed8) << QColor(255, 0, 0) << QColor(0, 0, 255) << 0;
    // "none" is fully transparent; near() then checks only alpha, so the RGB values of the right
    // colour do not matter.
    QTest::newRow("palette with alpha") << "clear.png" << halves("red", "none", {}, "PNG8:clear.png")
                                        << int(QImage::Format_Indexed8) << QColor(255, 0, 0)
                                        << QColor(0, 0, 0, 0) << 0;
    QTest::newRow("grey") << "grey.png" << halves("gray(30)", "gray(200)", {"-colorspace", "Gray"}, "grey.png")
                          << int(QImage::Format_Grayscale8) << QColor(30, 30, 30) << QColor(200, 200, 200) << 0;
    // 20% and 80% of 255 are 51 and 204, and alpha 0.5 is 127.5, so 128 is expected with a
    // tolerance of 2.
    QTest::newRow("grey with alpha")
        << "greya.png" << halves("graya(20%,1)", "graya(80%,0.5)", {"-define", "png:color-type=4"}, "greya.png")
        << int(QImage::Format_ARGB32) << QColor(51, 51, 51) << QColor(204, 204, 204, 128) << 2;
    // 16-bit channels are reduced to 8 bits for the comparison, hence the tolerance of 1.
    QTest::newRow("16-bit") << "deep.png" << halves("rgb(0,128,255)", "rgb(255,128,0)", {}, "PNG48:deep.png")
                            << int(QImage::Format_RGBX64) << QColor(0, 128, 255) << QColor(255, 128, 0) << 1;
    QTest::newRow("16-bit with alpha")
        << "deepa.png" << halves("rgba(0,128,255,1)", "rgba(255,128,0,0.5)", {}, "PNG64:deepa.png")
        << int(QImage::Format_RGBA64) << QColor(0, 128, 255) << QColor(255, 128, 0, 128) << 2;
    // The JPEG rows allow more difference than the PNG rows because JPEG compression is lossy.
    QTest::newRow("CMYK JPEG") << "cmyk.jpg" << halves("red", "blue", {"-colorspace", "CMYK"}, "cmyk.jpg")
                               << int(QImage::Format_RGB32) << QColor(255, 0, 0) << QColor(0, 0, 255) << 24;
    QTest::newRow("grey JPEG") << "grey.jpg" << halves("gray(30)", "gray(200)", {"-colorspace", "Gray"}, "grey.jpg")
                               << int(QImage::Format_Grayscale8) << QColor(30, 30, 30) << QColor(200, 200, 200) << 4;
}

void TestFileCards::thumbnailColours()
{
    QFETCH(QString, file);
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(QColor, left);
    QFETCH(QColor, right);
    QFETCH(int, tolerance);

    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    // On CI (CI=true) a missing convert fails the test; elsewhere the test is skipped.
    if (convert.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("ImageMagick's convert is not installed (scripts/install-deps.sh installs it)");
        QSKIP("ImageMagick's convert is not installed");
    }
    QProcess make;
    // world.path(QString()) is the test folder, so convert writes its output there.
    make.setWorkingDirectory(world.path(QString()));
    make.start(convert, arguments);
    QVERIFY(make.waitForFinished(60000));
    // The error output from convert becomes the failure message.
    QVERIFY2(make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0, make.readAllStandardError());
    const QString path = world.path(file);

    // The kind of file the row stands for, and the colours it decodes to.
    const QImage decoded(path);
    // First proves the file has the format the row stands for; otherwise the row would not test
    // that kind of picture.
    QCOMPARE(int(decoded.format()), kind);
    // Alpha is compared first. A fully transparent colour matches whatever RGB it carries; any
    // other colour needs each of red, green and blue within the tolerance.
    const auto near = [tolerance](const QColor& seen, const QColor& wanted) {
        if (std::abs(seen.alpha() - wanted.alpha()) > tolerance)
            return false;
        if (wanted.alpha() == 0)
            return true;
        return std::abs(seen.red() - wanted.red()) <= tolerance && std::abs(seen.green() - wanted.green()) <= tolerance
            && std::abs(seen.blue() - wanted.blue()) <= tolerance;
    };
    const auto describe = [](const QColor& color) { return color.name(QColor::HexArgb); };
    // (100, 50) and (300, 50) are the centres of the left and right 200x100 halves.
    QVERIFY2(near(decoded.pixelColor(100, 50), left), qPrintable(describe(decoded.pixelColor(100, 50))));
    QVERIFY2(near(decoded.pixelColor(300, 50), right), qPrintable(describe(decoded.pixelColor(300, 50))));

    // Every pixel of each half of the thumbnail shows that half's colour
    // (the column where the halves meet may blend them).
    const QImage thumbnail = FileTableViewItem::loadThumbnail(path).convertToFormat(QImage::Format_ARGB32);
    // 400x100 scaled so the longer side is 128 gives 128x32.
    QCOMPARE(thumbnail.size(), QSize(128, 32));
    for (int y = 0; y < thumbnail.height(); ++y) {
        for (int x = 0; x < thumbnail.width(); ++x) {
            // The halves meet at x = 64 in the thumbnail (200 * 128 / 400). Columns 62 to 65 are
            // skipped because scaling may blend the two colours there.
            if (x >= 62 && x <= 65)
                continue;
            const QColor wanted = x < 64 ? left : right;
            const QColor seen = thumbnail.pixelColor(x, y);
            QVERIFY2(near(seen, wanted), qPrintable(QStringLiteral("(%1, %2): %3, wanted %4")
                                                        .arg(x).arg(y).arg(describe(seen), describe(wanted))));
        }
    }

    // The card shows it so.
    FileTableViewBody body(nullptr);
    // The same file through a card, and through the pool that delivers its thumbnail.
    body.setFileDatas({world.addRecord(path)});
    settle();
    const QImage shown = body.cards().first()->iconWidget()->pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), QSize(128, 32));
    // (32, 16) and (96, 16) are the centres of the thumbnail's left and right halves.
    QVERIFY2(near(shown.pixelColor(32, 16), left), qPrintable(describe(shown.pixelColor(32, 16))));
    QVERIFY2(near(shown.pixelColor(96, 16), right), qPrintable(describe(shown.pixelColor(96, 16))));
}

void TestFileCards::iconStretched()
{
    FileTableViewItemIcon icon(nullptr);
    // A blue background shows through wherever the pixmap does not reach.
    icon.setStyleSheet(QStringLiteral("FileTableViewItemIcon { background-color: #0000ff; }"));
    icon.resize(128, 128);
    QPixmap wide(128, 32);
    wide.fill(Qt::red);
    icon.pixmap = wide;
    // A 128x32 pixmap drawn centred and unscaled would cover only the rows from 48 to 79. Red at y
    // = 2 and y = 125 and in the corners therefore shows it is stretched over the whole icon.
    const QImage drawn = icon.grab().toImage();
    // A 128 x 32 thumbnail covers the whole 128 x 128 icon.
    for (const QPoint& at : {QPoint(64, 64), QPoint(64, 2), QPoint(64, 125), QPoint(2, 2), QPoint(125, 125)})
        QCOMPARE(QColor(drawn.pixel(at)), QColor(Qt::red));
}

void TestFileCards::cardGoneBeforeThumbnail()
{
    // A large picture, so each decode takes long enough to still be running when its card is gone.
    QVERIFY(writeImage(world.path(QStringLiteral("big.png")), QSize(3000, 3000), "PNG"));
    FileTableViewBody body(nullptr);
    std::vector<FileDataPtr> images;
    for (int i = 0; i < 8; ++i)
        images.push_back(world.addRecord(world.path(QStringLiteral("big.png"))));
    body.setFileDatas(images);
    // The cards are dropped right after their thumbnail jobs were queued.
    body.setFileDatas({});
    // Waits for every job and delivers its result. The test passes if results that come back after
    // their cards are gone are handled without a crash.
    settle();
    // The list stays empty: late results add no cards.
    QCOMPARE(body.cards().size(), 0);
}

void TestFileCards::folderOf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("file") << "/data/Work/report.docx" << "/data/Work";
    QTest::newRow("root file") << "/a.txt" << "/";
    // A backslash is an ordinary name character, and "#" and "?" are kept as they are: the folder
    // is cut at the last slash, with no URL parsing. A file directly under the root gives "/".
    QTest::newRow("backslash is a name character") << "/data/a\\b.txt" << "/data";
    QTest::newRow("hash and query") << "/data/#1?/x.txt" << "/data/#1?";
}

void TestFileCards::folderOf()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(FileShell::folderOf(path), folder);
}

void TestFileCards::startsDirectly()
{
    const QString program = world.path(QStringLiteral("tool"));
    // A copy of the probe program, with the owner's execute bit, is expected to start directly.
    QVERIFY(QFile::copy(QStringLiteral(MARK_PROBE_PATH), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(FileShell::startsDirectly(program));

    // The same program without the execute bit, a script and a document with it.
    const QString notExecutable = world.path(QStringLiteral("tool-copy"));
    QVERIFY(QFile::copy(QStringLiteral(MARK_PROBE_PATH), notExecutable));
    QVERIFY(QFile::setPermissions(notExecutable, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!FileShell::startsDirectly(notExecutable));
    for (const auto& [name, bytes] : {std::pair<QString, QByteArray>{"run.sh", "#!/bin/sh\ntouch x\n"},
                                      std::pair<QString, QByteArray>{"notes.txt", "plain words"},
                                      std::pair<QString, QByteArray>{"short.bin", "\x7f" "EL"}}) {
        QFile file(world.path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QVERIFY(QFile::setPermissions(world.path(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // An executable script, a text file and a three-byte file all have the execute bit, yet
        // none of them starts directly.
        QVERIFY2(!FileShell::startsDirectly(world.path(name)), qPrintable(name));
    }
    // A path that does not exist does not start directly.
    QVERIFY(!FileShell::startsDirectly(world.path(QStringLiteral("absent"))));
}

void TestFileCards::openButton()
{
    // A document whose name holds "#" and "?" opens itself, not another file.
    const FileDataPtr document = world.addFile(QStringLiteral("plan #2 ?.txt"));
    // A record whose file was never created.
    const FileDataPtr missing = WorkAreaWorld::addRecord(world.path(QStringLiteral("gone #1.txt")));
    const QString program = world.path(QStringLiteral("program"));
    QVERIFY(QFile::copy(QStringLiteral(MARK_PROBE_PATH), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The probe writes "<own path>.ran" when it runs, which shows that the program was started.
    const FileDataPtr executable = WorkAreaWorld::addRecord(program);

    FileTableViewBody body(nullptr);
    body.setFileDatas({document, missing, executable});
    // urls keeps everything from earlier tests, so only URLs after this count are looked at.
    const int before = urls.taken().size();
    for (const QSharedPointer<FileTableViewItem>& card : body.cards())
        card->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
    settle();

    const QList<QUrl> opened = urls.taken().mid(before);
    // Only the document reaches the URL handler. The missing file opens nothing, and the program
    // is run rather than opened.
    QCOMPARE(opened.size(), 1);
    // The path comes back with "#" and "?" as part of the file name, not read as a URL fragment or
    // query.
    QCOMPARE(opened.first().toLocalFile(), world.path(QStringLiteral("plan #2 ?.txt")));
    // QTRY because the probe is a separate process that writes its file on its own schedule.
    QTRY_VERIFY(QFile::exists(program + QStringLiteral(".ran")));
}

void TestFileCards::folderButton()
{
    if (busAddress.isEmpty())
        QSKIP("dbus-daemon is not available");
    const FileDataPtr record = world.addFile(QStringLiteral("report #1.txt"));
    FileTableViewBody body(nullptr);
    body.setFileDatas({record});
    QPushButton* folderButton = body.cards().first()->findChild<QPushButton*>(QStringLiteral("pushButton_2"));

    // With a file manager on the bus: it is asked to show the file itself.
    FakeFileManager manager;
    // A second, named connection to the private bus plays the file manager, so the application's
    // own session connection finds the service on that bus.
    QDBusConnection service = QDBusConnection::connectToBus(busAddress, QStringLiteral("file-manager"));
    QVERIFY(service.isConnected());
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    const int before = urls.taken().size();
    folderButton->click();
    // The D-Bus call is asynchronous, so the test waits until the fake manager has received it.
    QTRY_COMPARE(manager.shown.size(), 1);
    // The URI names the file itself, not its folder.
    QCOMPARE(QUrl(manager.shown.first()).toLocalFile(), world.path(QStringLiteral("report #1.txt")));
    settle();
    // With a file manager answering, no URL goes to the desktop handler.
    QCOMPARE(urls.taken().size(), before);

    // Without one: the folder is opened.
    QVERIFY(service.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
    // Dropping the service name and the connection leaves no file manager on the bus, so the next
    // click takes the fallback path.
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    folderButton->click();
    QTRY_COMPARE(urls.taken().size(), before + 1);
    // world.path(QString()) ends in a slash; chopped(1) removes it to give the folder path that is
    // opened.
    QCOMPARE(urls.taken().last().toLocalFile(), world.path(QString()).chopped(1));
}

void TestFileCards::folderButtonMissingFile()
{
    // A record whose file was never created, so the folder button has nothing to show.
    const FileDataPtr record = WorkAreaWorld::addRecord(world.path(QStringLiteral("vanished.txt")));
    FileTableViewBody body(nullptr);
    body.setFileDatas({record});
    const int before = urls.taken().size();
    ClassificationTest::MessageSeen seen;
    // Records the box's title, text and buttons, then presses a button so the modal loop returns.
    ClassificationTest::ModalAnswer answer("QMessageBox", [&](QWidget* box) {
        seen = ClassificationTest::readMessage(box);
        ClassificationTest::pressMessageButton(box);
    });
    body.cards().first()->findChild<QPushButton*>(QStringLiteral("pushButton_2"))->click();
    QVERIFY(answer.answered());
    QCOMPARE(seen.title, QStringLiteral("系统提示"));
    QVERIFY(seen.text.contains(world.path(QStringLiteral("vanished.txt"))));
    // The message box offers one button.
    QCOMPARE(seen.buttons.size(), 1);
    QCOMPARE(seen.defaultButton, QString());
    settle();
    // After the message, nothing was opened.
    QCOMPARE(urls.taken().size(), before);
}

void TestFileCards::refusedOpenSaysNothing()
{
    // No handler, no launcher on the path, no file manager on the bus: the
    // desktop refuses both requests, and the status line stays as it was.
    const FileDataPtr document = world.addFile(QStringLiteral("report.txt"));
    FileTableViewBody body(nullptr);
    body.setFileDatas({document});
    // With the handler removed, opening a file URL goes to the real desktop.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QByteArray path = qgetenv("PATH");
    // PATH points at a folder that does not exist, so no launcher program can be found.
    qputenv("PATH", QFile::encodeName(world.path(QStringLiteral("no-programs-here"))));
    const int before = status->taken().size();
    body.cards().first()->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
    body.cards().first()->findChild<QPushButton*>(QStringLiteral("pushButton_2"))->click();
    // Any pool work started by the clicks finishes while PATH is still empty, before the original
    // value is put back.
    QThreadPool::globalInstance()->waitForDone();
    qputenv("PATH", path);
    // The handler comes back for the tests that run after this one.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "openUrl");
    settle();
    // A refused open or show writes nothing to the status line.
    QCOMPARE(status->taken().size(), before);
}

QTEST_MAIN(TestFileCards)
#include "test_file_cards.moc"

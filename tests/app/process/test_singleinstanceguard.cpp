#include "Base/RuntimeFolder.h"
#include "process/LockFiles.h"
#include "process/SingleInstanceGuard.h"
#include "process/StoreLock.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Real processes compete for one key. The guard keeps its files in the
// user's private runtime folder (TAMSEL_RUNTIME_DIR when set), else in /tmp:
// each run gives its probes a runtime folder of its own. Tests that need
// /tmp itself (two users, or no runtime folder) share it with the machine,
// so the key holds this process's id and its files there are removed after.
class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

private:
    // The bound of a wait that only a hang reaches: a probe starts, answers
    // and ends in milliseconds.
    static constexpr int HangMs = 60000;
    QTemporaryDir tmp;
    const QString key = QStringLiteral("Emberkeep-test-%1").arg(QCoreApplication::applicationPid());
    std::vector<std::unique_ptr<QProcess>> probes;
    // Two user ids with no other use here; the kernel needs no account.
    static constexpr uid_t userA = 61871;
    static constexpr uid_t userB = 61872;
    // A folder two users can reach (mode 1777, as /tmp) for the copy of the
    // probe, while a test uses one.
    std::unique_ptr<QTemporaryDir> shared;
    // The folder of the guard's files when no private runtime folder is
    // given: the user's /run/user/<uid> when private, else /tmp.
    static QString fallbackFolder(uid_t uid)
    {
        const QString run = QStringLiteral("/run/user/%1").arg(uid);
        return uid == ::geteuid() && Base::isPrivateFolder(QFile::encodeName(run).toStdString())
            ? run
            : QStringLiteral("/tmp");
    }

    QString probePath() const { return QCoreApplication::applicationDirPath() + "/single_instance_probe"; }
    // A copy of the probe that other users can run (the build folder may be
    // closed to them).
    QString usersProbe;

    // setpriv's arguments that run a program as the user (and group) uid.
    static QStringList asUser(uid_t uid)
    {
        return {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                QStringLiteral("--clear-groups")};
    }

    static bool canRunAsOtherUsers()
    {
        return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
    }

    // Makes a copy of the probe that two other users can run, and leaves
    // the probes started from here on without a runtime folder: each user's
    // guard is in /tmp. cleanup() gives the test's own folder back.
    bool shareTemporaryFolder()
    {
        shared = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tamsel-users-XXXXXX"));
        if (!shared->isValid() || ::chmod(QFile::encodeName(shared->path()).constData(), 01777) != 0)
            return false;
        usersProbe = shared->filePath("single_instance_probe");
        if (!QFile::copy(probePath(), usersProbe) || ::chmod(QFile::encodeName(usersProbe).constData(), 0755) != 0)
            return false;
        qunsetenv("TAMSEL_RUNTIME_DIR");
        return true;
    }

    // The folder of a test's own guard: private to the user.
    static bool makePrivateFolder(const QString& path)
    {
        return makeFolder(path, ::geteuid(), 0700);
    }

    // Removes the key's lock files of the users from the folders outside the
    // test's own (only this process uses the key).
    void removeSharedLockFiles()
    {
        for (uid_t uid : {::geteuid(), userA, userB}) {
            for (const QString& folder : {QStringLiteral("/tmp"), fallbackFolder(uid)}) {
                for (const QString& file : lockFilesOf(uid, folder))
                    QFile::remove(file);
            }
        }
    }

    // Runs a shell command as the user uid; "$@" are the arguments.
    static bool runAs(uid_t uid, const QString& command, const QStringList& arguments)
    {
        QProcess shell;
        shell.setProcessChannelMode(QProcess::ForwardedChannels);
        shell.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                    asUser(uid) << QStringLiteral("sh") << QStringLiteral("-c") << command << QStringLiteral("sh")
                                << arguments);
        return shell.waitForFinished(HangMs) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
    }

    // A folder with the given owner and mode, made by root.
    static bool makeFolder(const QString& path, uid_t owner, mode_t mode)
    {
        const QByteArray name = QFile::encodeName(path);
        return QDir().mkpath(path) && ::chown(name.constData(), owner, owner) == 0 && ::chmod(name.constData(), mode) == 0;
    }

    // The owner of a file or link itself; -1 when there is none.
    static uid_t ownerOf(const QString& path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    }

    // The lock files of the key's guard of the user uid, in a folder.
    QStringList lockFilesOf(uid_t uid, const QString& folder) const
    {
        const QString userKey = key + "_" + QString::number(uid);
        QStringList files;
        for (const char* suffix : {"_memLockKey", "_sharedmemKey"})
            files << folder + "/" + SingleInstanceGuard::hashName(userKey, QLatin1String(suffix)) + ".lock";
        return files;
    }

    // The values of environment variables, none for an unset one.
    static std::vector<std::pair<const char*, std::optional<QByteArray>>>
    savedEnvironment(std::initializer_list<const char*> names)
    {
        std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
        for (const char* name : names)
            saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                     : std::nullopt);
        return saved;
    }

    // Starts a probe, as the user uid when one is given; returns it once it
    // runs or has ended.
    QProcess* startProbe(std::optional<uid_t> uid = std::nullopt)
    {
        auto process = std::make_unique<QProcess>();
        if (uid) {
            process->setProgram(QStandardPaths::findExecutable(QStringLiteral("setpriv")));
            process->setArguments(asUser(*uid) << usersProbe << key);
        } else {
            process->setProgram(probePath());
            process->setArguments({key});
        }
        return launch(std::move(process));
    }

    // Starts a probe with its own runtime folder and extra arguments.
    QProcess* startProbeIn(const QString& runtimeDir, const QStringList& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAMSEL_RUNTIME_DIR"), runtimeDir);
        return startProbeWith(env, extra);
    }

    // Starts a probe in the environment given.
    QProcess* startProbeWith(const QProcessEnvironment& env, const QStringList& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProgram(probePath());
        process->setArguments(QStringList{key} << extra);
        return launch(std::move(process));
    }

    QProcess* launch(std::unique_ptr<QProcess> process)
    {
        process->start();
        if (!process->waitForStarted(HangMs))
            return nullptr;
        QProcess* p = process.get();
        probes.push_back(std::move(process));
        waitRunningOrEnded(p);
        return p;
    }

    static void waitRunningOrEnded(QProcess* p)
    {
        QDeadlineTimer deadline(HangMs);
        while (!deadline.hasExpired() && p->state() != QProcess::NotRunning && !p->canReadLine())
            p->waitForReadyRead(100);
    }

    static bool isRunningInstance(QProcess* p)
    {
        return p->state() == QProcess::Running && p->readAll().contains("running");
    }

    // Exit code of a probe that ends by itself, -1 when it runs on or crashed.
    static int exitCodeOf(QProcess* p)
    {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(HangMs))
            return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    static int quitProbe(QProcess* p)
    {
        p->write("quit\n");
        p->closeWriteChannel();
        if (!p->waitForFinished(HangMs))
            return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(makePrivateFolder(tmp.path()));
        qputenv("TAMSEL_RUNTIME_DIR", QFile::encodeName(tmp.path()));
        QCOMPARE(::lockFolder(), tmp.path());
        QVERIFY(QFile::exists(probePath()));
    }

    void cleanupTestCase() { removeSharedLockFiles(); }

    void cleanup()
    {
        for (auto& p : probes) {
            if (p->state() != QProcess::NotRunning)
                quitProbe(p.get());
        }
        probes.clear();
        qputenv("TAMSEL_RUNTIME_DIR", QFile::encodeName(tmp.path()));
        shared.reset();
        removeSharedLockFiles();
    }

    void namesAreHashesOfTheKey()
    {
        QCOMPARE(SingleInstanceGuard::hashName(QStringLiteral("Emberkeep"), "_memLockKey"),
                 QStringLiteral("04a3be95ab353ef94417e586efd45dfbe78f52c5"));
        QCOMPARE(SingleInstanceGuard::hashName(QStringLiteral("Emberkeep"), "_sharedmemKey"),
                 QStringLiteral("4e2b290954478a263d8b4dd850b463eef46a21f6"));
        // UTF-8 bytes of the key, not its UTF-16 or local encoding.
        QCOMPARE(SingleInstanceGuard::hashName(QStringLiteral("键"), "_memLockKey"),
                 QStringLiteral("0ed9a0d5afe73bed9f222d1b5ec74afc141e6b97"));

        SingleInstanceGuard guard(key);
        // The names hold the user: one instance per user, not per machine.
        const QString userKey = key + "_" + QString::number(::geteuid());
        QCOMPARE(SingleInstanceGuard::userKey(key), userKey);
        QCOMPARE(guard.semaphoreName(), SingleInstanceGuard::hashName(userKey, "_memLockKey"));
        QCOMPARE(guard.segmentName(), SingleInstanceGuard::hashName(userKey, "_sharedmemKey"));
        QCOMPARE(guard.semaphoreName(), SingleInstanceGuard::semaphoreNameOf(key));
        QCOMPARE(guard.segmentName(), SingleInstanceGuard::segmentNameOf(key));
        QVERIFY(!guard.semaphoreName().contains(key));
        QVERIFY(guard.semaphoreName() != SingleInstanceGuard::hashName(key + "_" + QString::number(::geteuid() + 1),
                                                                      "_memLockKey"));
    }

    void oneGuardWinsInsideOneProcess()
    {
        auto first = std::make_unique<SingleInstanceGuard>(key);
        QVERIFY(first->tryRun());
        {
            SingleInstanceGuard second(key);
            QVERIFY(!second.tryRun());
        }
        // The failed guard left the winner's segment alone.
        {
            SingleInstanceGuard third(key);
            QVERIFY(!third.tryRun());
        }
        first.reset();
        SingleInstanceGuard fourth(key);
        QVERIFY(fourth.tryRun());
    }

    void secondStartBesideLiveInstanceExitsWithOne()
    {
        QProcess* first = startProbe();
        QVERIFY(first);
        QVERIFY(isRunningInstance(first));

        QProcess* second = startProbe();
        QVERIFY(second);
        QCOMPARE(exitCodeOf(second), 1);

        // The first one is untouched and still holds the key.
        QCOMPARE(first->state(), QProcess::Running);
        QProcess* third = startProbe();
        QCOMPARE(exitCodeOf(third), 1);

        QCOMPARE(quitProbe(first), 0);
        QProcess* fourth = startProbe();
        QVERIFY(isRunningInstance(fourth));
    }

    void newStartAfterKillSucceeds()
    {
        for (int round = 0; round < 2; ++round) {
            QProcess* first = startProbe();
            QVERIFY(isRunningInstance(first));
            ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
            QVERIFY(first->waitForFinished(HangMs));
            QCOMPARE(first->exitStatus(), QProcess::CrashExit);
        }

        QProcess* next = startProbe();
        QVERIFY2(isRunningInstance(next), "a start after kill -9 must reclaim the stale segment");
        // ...and it is guarded again.
        QProcess* beside = startProbe();
        QCOMPARE(exitCodeOf(beside), 1);
        QCOMPARE(next->state(), QProcess::Running);
    }

    // A program started by the instance (a file opened from a card) may
    // outlive it: it must not keep the guard.
    void startedProgramDoesNotHoldTheGuard()
    {
        QProcess* parent = startProbeIn(tmp.path(), {QStringLiteral("child")});
        QVERIFY(parent);
        const QByteArray said = parent->readLine().trimmed();
        QVERIFY2(said.startsWith("running child "), said.constData());
        const pid_t child = said.mid(14).toInt();
        QVERIFY(child > 0);
        const auto killChild = qScopeGuard([child] { ::kill(child, SIGKILL); });

        ::kill(static_cast<pid_t>(parent->processId()), SIGKILL);
        QVERIFY(parent->waitForFinished(HangMs));
        QCOMPARE(::kill(child, 0), 0);
        QVERIFY2(isRunningInstance(startProbe()), "the child of a killed instance keeps the guard");
    }

    // Instances in two runtime folders (two test runs) are apart even when each file of one folder meets a file of the same name
    // in the other in its device and the low 16 bits of its inode, which is
    // all a System V key keeps of a file.
    void foldersWhoseFilesMeetInTheirKeysStayApart()
    {
        const QString one = tmp.filePath("one");
        const QString two = tmp.filePath("two");
        const QString scratch = tmp.filePath("scratch");
        for (const QString& dir : {one, two, scratch})
            QVERIFY(makePrivateFolder(dir));
        const auto removeScratch = qScopeGuard([&] { QDir(scratch).removeRecursively(); });

        QProcess* first = startProbeIn(one);
        QVERIFY(first);
        QVERIFY(isRunningInstance(first));

        // The inode residue each file of the running instance's folder needs.
        QHash<ino_t, QString> wanted;
        for (const QFileInfo& info : QDir(one).entryInfoList(QDir::Files | QDir::Hidden)) {
            struct stat st {};
            QVERIFY(::stat(QFile::encodeName(info.filePath()).constData(), &st) == 0);
            wanted.insert(st.st_ino & 0xffff, info.fileName());
        }
        QVERIFY2(!wanted.isEmpty(), "the running instance keeps no file in its runtime folder");

        // Make files on the same device until every residue is met, and give
        // each the name of the file it meets in the second folder.
        for (int n = 0; !wanted.isEmpty() && n < 300000; ++n) {
            const QByteArray path = QFile::encodeName(scratch + QStringLiteral("/f%1").arg(n));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            struct stat st {};
            QVERIFY(::fstat(fd, &st) == 0);
            ::close(fd);
            const auto it = wanted.find(st.st_ino & 0xffff);
            if (it == wanted.end())
                continue;
            QVERIFY(::rename(path.constData(), QFile::encodeName(two + "/" + it.value()).constData()) == 0);
            wanted.erase(it);
        }
        if (!wanted.isEmpty())
            QSKIP("this file system gave no inode that meets the running instance's files");

        QProcess* second = startProbeIn(two);
        QVERIFY(second);
        QVERIFY2(isRunningInstance(second), "an instance in another runtime folder refused or stalled the start");
        QCOMPARE(first->state(), QProcess::Running);
        // Each folder still refuses its own second instance.
        QCOMPARE(exitCodeOf(startProbeIn(one)), 1);
        QCOMPARE(exitCodeOf(startProbeIn(two)), 1);
    }

    // Probes whose guards never meet (each its own runtime folder, as after
    // the user's runtime folder was made, or made again, while one runs) on
    // one store: the second is refused, however its path reaches the store
    // and whatever holds the lock file's name; one on another store runs.
    void oneProbePerStore_data()
    {
        QTest::addColumn<QString>("reach");
        QTest::addColumn<QString>("plant");
        QTest::newRow("same path") << QStringLiteral("same") << QString();
        QTest::newRow("through a link to the store") << QStringLiteral("file link") << QString();
        QTest::newRow("through a linked folder") << QStringLiteral("folder link") << QString();
        QTest::newRow("lock name taken by a link") << QStringLiteral("same") << QStringLiteral("link");
        QTest::newRow("lock name taken by a folder") << QStringLiteral("same") << QStringLiteral("folder");
    }

    void oneProbePerStore()
    {
        QFETCH(QString, reach);
        QFETCH(QString, plant);
        const QTemporaryDir root(tmp.filePath(QStringLiteral("stores-XXXXXX")));
        QVERIFY(root.isValid());
        for (const char* name : {"run1", "run2", "run3"})
            QVERIFY(makePrivateFolder(root.filePath(name)));
        QVERIFY(QDir().mkpath(root.filePath("data")));
        const QString store = root.filePath("data/tamsel.db");
        QFile made(store);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        QString second = store;
        if (reach == "file link") {
            second = root.filePath("other.db");
            QVERIFY(QFile::link(store, second));
        } else if (reach == "folder link") {
            QVERIFY(QFile::link(root.filePath("data"), root.filePath("linked")));
            second = root.filePath("linked/tamsel.db");
        }
        const QString lockFile = QFileInfo(store).canonicalFilePath() + ".lock";
        const QString target = root.filePath("target");
        if (plant == "link")
            QVERIFY(QFile::link(target, lockFile));
        else if (plant == "folder")
            QVERIFY(QDir().mkpath(lockFile));
        QCOMPARE(StoreLock::lockFilePathOf(second), lockFile);

        QProcess* first = startProbeIn(root.filePath("run1"), {QStringLiteral("store"), store});
        QVERIFY(first);
        QVERIFY2(isRunningInstance(first), "the first probe on the store runs");
        QCOMPARE(exitCodeOf(startProbeIn(root.filePath("run2"), {QStringLiteral("store"), second})), 1);
        QCOMPARE(first->state(), QProcess::Running);
        QProcess* elsewhere = startProbeIn(root.filePath("run3"), {QStringLiteral("store"), root.filePath("b.db")});
        QVERIFY2(isRunningInstance(elsewhere), "a probe on another store runs");

        const QFileInfo info(lockFile);
        if (plant.isEmpty()) {
            struct stat st {};
            QVERIFY(::lstat(QFile::encodeName(lockFile).constData(), &st) == 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_uid, ::geteuid());
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
        } else {
            // The planted name is left as it was, and a link is not followed.
            QVERIFY(plant == "link" ? info.isSymLink() : info.isDir());
            QVERIFY(!QFileInfo::exists(target));
        }

        QCOMPARE(quitProbe(first), 0);
        QProcess* next = startProbeIn(root.filePath("run2"), {QStringLiteral("store"), second});
        QVERIFY2(isRunningInstance(next), "the store is free once its probe has quit");
        QCOMPARE(quitProbe(next), 0);
        QCOMPARE(quitProbe(elsewhere), 0);
    }

    // Two users of one machine without runtime folders share /tmp: each runs one instance beside the other's, a kill of one leaves
    // the other free to start, and the same user twice is still refused.
    void eachUserRunsOneInstance()
    {
        if (!canRunAsOtherUsers())
            QSKIP("needs root and setpriv (util-linux) to run the probe as two other users");
        QVERIFY(shareTemporaryFolder());

        // A second start of either user while both run ends with exit code 1.
        auto secondStartsRefused = [&] {
            return exitCodeOf(startProbe(userA)) == 1 && exitCodeOf(startProbe(userB)) == 1;
        };

        QProcess* a1 = startProbe(userA);
        QVERIFY2(isRunningInstance(a1), "user A starts");
        QProcess* b1 = startProbe(userB);
        QVERIFY2(isRunningInstance(b1), "user B starts while user A runs");
        QVERIFY(secondStartsRefused());
        QCOMPARE(a1->state(), QProcess::Running);
        QCOMPARE(quitProbe(b1), 0);

        // User A's instance killed: its files stay behind, owned by A.
        ::kill(static_cast<pid_t>(a1->processId()), SIGKILL);
        QVERIFY(a1->waitForFinished(HangMs));
        QProcess* b2 = startProbe(userB);
        QVERIFY2(isRunningInstance(b2), "user B starts after user A's instance was killed");
        QProcess* a2 = startProbe(userA);
        QVERIFY2(isRunningInstance(a2), "user A starts again after its instance was killed");
        QVERIFY(secondStartsRefused());
        QCOMPARE(quitProbe(a2), 0);
        QCOMPARE(quitProbe(b2), 0);
    }

    // Another user puts files (mode 0600) or symbolic links named like a
    // user's lock files into /tmp first. That stops a user without a runtime
    // folder; a user with one keeps the locks there: it starts, and its own
    // second start is still refused.
    void plantedLockFilesStopNoUserWithARuntimeFolder_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("files") << QStringLiteral("umask 077; for f; do : > \"$f\"; done");
        QTest::newRow("links") << QStringLiteral("for f; do ln -s \"$f.target\" \"$f\"; done");
    }

    void plantedLockFilesStopNoUserWithARuntimeFolder()
    {
        QFETCH(QString, plant);
        if (!canRunAsOtherUsers())
            QSKIP("needs root and setpriv (util-linux) to run the probe as two other users");
        QVERIFY(shareTemporaryFolder());
        const QStringList planted = lockFilesOf(userA, QStringLiteral("/tmp"));
        QVERIFY(runAs(userB, plant, planted));
        for (const QString& file : planted)
            QVERIFY2(ownerOf(file) == userB, qPrintable(file));

        // Without a runtime folder the planted names are the user's.
        QCOMPARE(exitCodeOf(startProbe(userA)), 1);

        QTemporaryDir runtimeRoot(QStringLiteral("/tmp/tamsel-runtime-XXXXXX"));
        QVERIFY(runtimeRoot.isValid());
        QVERIFY(::chmod(QFile::encodeName(runtimeRoot.path()).constData(), 0755) == 0);
        const QString runtime = runtimeRoot.filePath("a");
        QVERIFY(makeFolder(runtime, userA, 0700));
        qputenv("TAMSEL_RUNTIME_DIR", QFile::encodeName(runtime));

        QProcess* first = startProbe(userA);
        QVERIFY2(isRunningInstance(first), "the user starts beside the planted names");
        for (const QString& file : lockFilesOf(userA, runtime))
            QVERIFY2(ownerOf(file) == userA, qPrintable(file));
        QCOMPARE(exitCodeOf(startProbe(userA)), 1);
        QCOMPARE(first->state(), QProcess::Running);
        // The other user's own instance is apart from both.
        qunsetenv("TAMSEL_RUNTIME_DIR");
        QProcess* other = startProbe(userB);
        QVERIFY2(isRunningInstance(other), "the other user starts its own");
        QCOMPARE(quitProbe(other), 0);

        qputenv("TAMSEL_RUNTIME_DIR", QFile::encodeName(runtime));
        QCOMPARE(quitProbe(first), 0);
        QVERIFY2(isRunningInstance(startProbe(userA)), "the user starts again after its instance quit");
    }

    // TAMSEL_RUNTIME_DIR holds the locks only when it names a real folder of
    // the user's own with mode 0700; unset, the user's /run/user/<uid> does
    // when it is such a folder; otherwise /tmp does. XDG_RUNTIME_DIR and
    // TMPDIR (both set here) never move them. Either way a second start is
    // refused.
    void lockFolderFollowsTheRuntimeFolder_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("expected");
        // Row name, the kind of TAMSEL_RUNTIME_DIR, where the locks go.
        const char* const rows[][3] = {
            {"private folder", "private", "own"},
            {"private folder, trailing slash", "slash", "own"},
            {"unset", "unset", "fallback"},
            {"empty", "empty", "/tmp"},
            {"relative path", "relative", "/tmp"},
            {"missing", "missing", "/tmp"},
            {"mode 0755", "0755", "/tmp"},
            {"mode 0770", "0770", "/tmp"},
            {"mode 0701", "0701", "/tmp"},
            {"another user's", "other", "/tmp"},
            {"link to a private folder", "link", "/tmp"},
            {"a file", "file", "/tmp"},
        };
        for (const auto& row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[1]) << QString::fromLatin1(row[2]);
    }

    void lockFolderFollowsTheRuntimeFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString temporary = root.filePath("tmp");
        QVERIFY(QDir().mkpath(temporary));
        const QString xdg = root.filePath("xdg");
        QVERIFY(makePrivateFolder(xdg));
        const QString folder = root.filePath("run");
        const uid_t me = ::geteuid();
        const QString cwd = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(cwd); });
        QByteArray value = QFile::encodeName(folder);
        if (runtime == "private") {
            QVERIFY(makePrivateFolder(folder));
        } else if (runtime == "slash") {
            QVERIFY(makePrivateFolder(folder));
            value += "//";
        } else if (runtime == "relative") {
            QVERIFY(makePrivateFolder(folder));
            QVERIFY(QDir::setCurrent(root.path()));
            value = "run";
        } else if (runtime.startsWith('0')) {
            QVERIFY(makeFolder(folder, me, runtime.toUInt(nullptr, 8)));
        } else if (runtime == "other") {
            if (me != 0)
                QSKIP("needs root to give the folder to another user");
            QVERIFY(makeFolder(folder, userA, 0700));
        } else if (runtime == "link") {
            QVERIFY(makePrivateFolder(root.filePath("real")));
            QVERIFY(QFile::link(root.filePath("real"), folder));
        } else if (runtime == "file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        if (runtime == "unset")
            qunsetenv("TAMSEL_RUNTIME_DIR");
        else
            qputenv("TAMSEL_RUNTIME_DIR", runtime == "empty" ? QByteArray() : value);
        const auto restore = qScopeGuard([saved = savedEnvironment({"XDG_RUNTIME_DIR", "TMPDIR"})] {
            for (const auto& [name, value] : saved) {
                if (value)
                    qputenv(name, *value);
                else
                    qunsetenv(name);
            }
        });
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdg));
        qputenv("TMPDIR", QFile::encodeName(temporary));

        const QString used = expected == "own" ? folder : expected == "fallback" ? fallbackFolder(me) : expected;
        QCOMPARE(::lockFolder(), used);
        QProcess* first = startProbe();
        QVERIFY(isRunningInstance(first));
        QCOMPARE(exitCodeOf(startProbe()), 1);
        for (const QString& file : lockFilesOf(me, used))
            QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
        for (const QString& other : {folder, xdg, temporary}) {
            if (other == used)
                continue;
            for (const QString& file : lockFilesOf(me, other))
                QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        }
    }

    // Starts from two environments of one user (a desktop session with its
    // XDG_RUNTIME_DIR, and su, cron or a plain shell without it or with
    // another one; each with its own TMPDIR) meet one lock: the second is
    // refused while the first runs, and starts once it has quit.
    void startsFromAnyEnvironmentMeetOneLock_data()
    {
        // The XDG_RUNTIME_DIR of the first and of the second start.
        QTest::addColumn<QStringList>("runtimes");
        QTest::newRow("session, then plain shell") << QStringList{"xdg1", "none"};
        QTest::newRow("plain shell, then session") << QStringList{"none", "xdg1"};
        QTest::newRow("two runtime folders") << QStringList{"xdg1", "xdg2"};
    }

    void startsFromAnyEnvironmentMeetOneLock()
    {
        QFETCH(QStringList, runtimes);
        const QTemporaryDir root(tmp.filePath(QStringLiteral("starts-XXXXXX")));
        QVERIFY(root.isValid());
        const auto environment = [&](const QString& name, const QString& temporary) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("TAMSEL_RUNTIME_DIR"));
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            if (name != "none") {
                const QString folder = root.filePath(name);
                makePrivateFolder(folder);
                env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
            }
            const QString tmpDir = root.filePath(temporary);
            QDir().mkpath(tmpDir);
            env.insert(QStringLiteral("TMPDIR"), tmpDir);
            return env;
        };
        const QProcessEnvironment firstEnv = environment(runtimes[0], QStringLiteral("tmp1"));
        const QProcessEnvironment secondEnv = environment(runtimes[1], QStringLiteral("tmp2"));

        QProcess* running = startProbeWith(firstEnv);
        QVERIFY(running);
        QVERIFY2(isRunningInstance(running), "the first start runs");
        QCOMPARE(exitCodeOf(startProbeWith(secondEnv)), 1);
        QCOMPARE(running->state(), QProcess::Running);
        for (const QString& file : lockFilesOf(::geteuid(), fallbackFolder(::geteuid())))
            QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
        QCOMPARE(quitProbe(running), 0);
        QProcess* next = startProbeWith(secondEnv);
        QVERIFY2(isRunningInstance(next), "the second environment starts once the first has quit");
        QCOMPARE(exitCodeOf(startProbeWith(firstEnv)), 1);
    }

    void simultaneousStartsLeaveOneInstance()
    {
        std::vector<QProcess*> started;
        for (int i = 0; i < 6; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(probePath(), {key});
            started.push_back(process.get());
            probes.push_back(std::move(process));
        }
        int running = 0;
        int refused = 0;
        QStringList others;
        for (QProcess* p : started) {
            QVERIFY(p->waitForStarted(HangMs));
            waitRunningOrEnded(p);
            if (isRunningInstance(p)) {
                ++running;
                continue;
            }
            const int code = exitCodeOf(p);
            if (code == 1)
                ++refused;
            else
                others << QStringLiteral("state %1 exit %2: %3")
                              .arg(int(p->state()))
                              .arg(code)
                              .arg(QString::fromLocal8Bit(p->readAllStandardError()).trimmed());
        }
        QVERIFY2(others.isEmpty(), qPrintable(others.join(QStringLiteral("; "))));
        QCOMPARE(running, 1);
        QCOMPARE(refused, 5);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceGuard)
#include "test_singleinstanceguard.moc"

// The change feed's thread: arming on the mounted volume, reading the event
// queue, waiting for held halves, settling, and disarming when the volume
// leaves its mount point.

#include "ChangeFeed.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UsnJournal {

namespace {

constexpr uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE
    | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Whether a file system other than its parent's is mounted at the folder.
bool isMountPoint(const std::string& path)
{
    struct stat self;
    struct stat parent;
    return ::stat(path.c_str(), &self) == 0 && ::stat((path + "/..").c_str(), &parent) == 0
        && (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

} // namespace

int ChangeFeed::addWatch(int inotify, const std::string& path)
{
    return ::inotify_add_watch(inotify, path.c_str(), WatchMask);
}

ChangeFeed::ChangeFeed(std::string mountPoint, std::shared_ptr<Journal> journal, SequenceReaderFactory sequences,
                       MountCheck mounted)
    : m_tables(std::move(mountPoint))
    , m_records(std::move(journal), std::move(sequences))
    , m_mounted(std::move(mounted))
{
}

ChangeFeed::~ChangeFeed()
{
    if (m_thread.joinable()) {
        m_stop.store(true);
        wake();
        m_thread.join();
    }
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_mountInfo >= 0)
        ::close(m_mountInfo);
}

uint32_t ChangeFeed::start()
{
    struct stat st;
    if (::stat(m_tables.mountPoint().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ErrorNotSupported;
    if (m_mounted && !m_mounted())
        return ErrorNotReady;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0 || !arm(false))
        return ErrorNotSupported;
    // Readable for changes of the mount table (POLLPRI), without a busy wait.
    m_mountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    m_thread = std::thread([this] { run(); });
    return 0;
}

bool ChangeFeed::settle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_settleMutex);
    const uint64_t ticket = ++m_settleAsked;
    wake();
    return m_settleDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_settleAnswered >= ticket; });
}

std::string ChangeFeed::nameKey(uint64_t folderIno, const std::string& name)
{
    return std::to_string(folderIno) + '/' + name;
}

void ChangeFeed::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

// Watches the mount point's folders on a new inotify instance. The first
// time the tree as it is gives no records; after the volume was away, what
// differs from the tables kept from before is told. False when the volume is
// not there.
bool ChangeFeed::arm(bool again)
{
    const std::string& mountPoint = m_tables.mountPoint();
    // Asked before and after the look at the mount point: a volume mounted
    // in between would leave the folder it covers watched.
    const auto mountedNow = [&] { return m_mounted ? m_mounted() : isMountPoint(mountPoint); };
    if (again && !mountedNow())
        return false;
    struct stat st;
    if (::stat(mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (again && !mountedNow())
        return false;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    const int wd = addWatch(fd, mountPoint);
    if (wd < 0) {
        ::close(fd);
        return false;
    }
    m_inotify = fd;
    m_rootDev = st.st_dev;
    m_rootIno = st.st_ino;
    m_unmounted = false;
    DirNode* root = m_tables.add(wd, nullptr, std::string(), st.st_ino, 0);
    if (again) {
        m_records.sequenceOf(root->ino, root->seq);
        syncFolder(root, true);
        m_records.freshReads();
        // Folders gone meanwhile were told by their parents.
        m_tables.dropKept();
        m_restarts.fetch_add(1);
    } else {
        // Sequence numbers are read in record order, so the table is read
        // front to back once.
        SequencesWanted pendingSequences;
        pendingSequences.emplace_back(root->ino, &root->seq);
        syncFolder(root, false, &pendingSequences);
        m_records.readSequences(pendingSequences);
    }
    m_feeding.store(true);
    return true;
}

// The volume left its mount point: the watches go with their inotify
// instance, the folders' tables stay for the next arm.
void ChangeFeed::disarm()
{
    expireMoves(true);
    tellTentatives();
    m_toList.clear();
    m_pairing.forgetExpired();
    m_toldGone.clear();
    m_breakUsn.store(m_records.journal().nextUsn());
    m_tables.keepForLater();
    if (m_inotify >= 0)
        ::close(m_inotify);
    m_inotify = -1;
    m_records.freshReads();
    // Said last: a feed that is not feeding holds no watch.
    m_feeding.store(false);
}

// Whether the mount point still shows the root that is watched.
bool ChangeFeed::stillMounted() const
{
    struct stat st;
    if (::stat(m_tables.mountPoint().c_str(), &st) != 0 || st.st_dev != m_rootDev || st.st_ino != m_rootIno)
        return false;
    return !m_mounted || m_mounted();
}

// Reads and handles the events queued now; false when none was there.
bool ChangeFeed::readQueued()
{
    alignas(inotify_event) char buffer[64 * 1024];
    bool any = false;
    while (m_inotify >= 0 && !m_unmounted) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        any = true;
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
            handle(*event);
            off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return any;
}

// Reads and handles every queued event, until the queue is empty with every
// new folder read; false when none was there. A new folder is read once the
// events queued before were handled, so that a file moved into it before its
// watch is matched with its rename's first half; what the listing finds
// otherwise is told after one more read of the queue.
bool ChangeFeed::drain()
{
    bool any = false;
    m_live = true;
    for (;;) {
        any = readQueued() || any;
        if (m_unmounted || m_inotify < 0)
            break;
        if (!m_toList.empty()) {
            listNewFolders();
            continue;
        }
        tellTentatives();
        break;
    }
    m_toldGone.clear();
    m_live = false;
    m_records.freshReads(); // the next batch reads the volume afresh
    return any;
}

void ChangeFeed::run()
{
    while (!m_stop.load()) {
        // A negative descriptor is passed over: no inotify while disarmed.
        pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {m_mountInfo, POLLPRI, 0}, {m_inotify, POLLIN, 0}};
        const int ready = ::poll(fds, 3, m_inotify >= 0 ? m_pairing.waitMs() : -1);
        if (ready < 0 && errno != EINTR)
            break;
        uint64_t settleTicket = 0;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            std::lock_guard<std::mutex> lock(m_settleMutex);
            settleTicket = m_settleAsked;
        }
        if (m_stop.load())
            break;
        const bool mountsChanged = fds[1].revents & (POLLPRI | POLLERR);
        if (m_inotify >= 0) {
            drain();
            // Unmounted, or lazily detached or covered while in use (no
            // unmount event then): the mount table tells.
            if (m_unmounted || (mountsChanged && !stillMounted()))
                disarm();
            else
                expireMoves(false);
        }
        if (m_inotify < 0 && (mountsChanged || settleTicket))
            arm(true);
        if (settleTicket) {
            // First halves held wait for their second before answering.
            waitForMoves();
            std::lock_guard<std::mutex> lock(m_settleMutex);
            m_settleAnswered = std::max(m_settleAnswered, settleTicket);
            m_settleDone.notify_all();
        }
    }
}

void ChangeFeed::waitForMoves()
{
    while (m_pairing.holding() && m_inotify >= 0 && !m_unmounted) {
        pollfd fd = {m_inotify, POLLIN, 0};
        ::poll(&fd, 1, m_pairing.waitMs());
        drain();
        if (!m_unmounted)
            expireMoves(false);
    }
    if (m_unmounted && m_inotify >= 0)
        disarm();
}

} // namespace UsnJournal

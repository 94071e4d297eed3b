// The port layer: exclusive open, the line settings, reads that never wait,
// writes that complete, and the failures of a port that is not there.
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "nabort.h"
#include "pty_peer.h"
#include "sio-port.h"
#include "sio-posix.h"
#include "testutil.h"

using testutil::line_settings;
using testutil::PtyPeer;
using testutil::ScratchDir;

namespace {

sio_t link_to(const std::string &name)
{
    sio_t s;
    sio_init(&s);
    s.tty_name = name.c_str();
    return s;
}

// The settings of the open port as the device now has them.
struct termios port_settings(const sio_t &s)
{
    struct termios tio = {};
    tcgetattr(s.comHandle, &tio);
    return tio;
}

// Every test's locks go into a scratch folder, never into the machine's
// /run/lock. Ordinary users may write there, as in /run/lock. The folder
// is removed by the test program alone, not by the forked children that
// death tests end with exit().
ScratchDir *lock_folder = nullptr;

const ScratchDir &lock_dir()
{
    return *lock_folder;
}

class LockFolderEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        lock_folder = new ScratchDir;
        chmod(lock_folder->path().c_str(), 01777);
        sio_lock_dir_set(lock_folder->path().c_str());
    }
    void TearDown() override
    {
        sio_lock_dir_set(nullptr);
        delete lock_folder;
        lock_folder = nullptr;
    }
};
const auto *const lock_folder_environment = testing::AddGlobalTestEnvironment(new LockFolderEnvironment);

// The lock file of a pseudo-terminal /dev/pts/N: LCK..N.
std::string lock_of(const PtyPeer &peer, const std::string &folder = lock_dir().path())
{
    return folder + "/LCK.." + peer.slave().substr(peer.slave().rfind('/') + 1);
}

// The other name that some programs give it, after the path below /dev:
// LCK..pts_N.
std::string path_form_lock_of(const PtyPeer &peer)
{
    return lock_dir().path() + "/LCK..pts_" + peer.slave().substr(peer.slave().rfind('/') + 1);
}

// A pid that no process has any more.
pid_t dead_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string lock_text(long pid)
{
    char text[16];
    snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// The name under which the system shows process `pid`.
std::string process_name(long pid)
{
    std::string name = testutil::read_file("/proc/" + std::to_string(pid) + "/comm");
    return name.substr(0, name.find('\n'));
}

// The fatal message of a port that does not open, and its cause, as a
// death test's pattern (a POSIX extended regular expression).
std::string not_found(const std::string &port, const std::string &cause)
{
    auto literal = [](const std::string &text) {
        std::string re;
        for (char c : text) {
            if (strchr(".[]()*+?{}|^$\\", c) != nullptr)
                re += '\\';
            re += c;
        }
        return re;
    };
    return "^" + literal("tty port \"" + port + "\" not found.\n" + cause + "\n") + "$";
}

} // namespace

TEST(SioLock, ALiveHolderMakesThePortBusy)
{
    PtyPeer peer;
    int pid = getpid(); // alive, and not the forked child that opens
    struct Case {
        const char *what;
        std::string content;
        int holder;
    } cases[] = {
        {"ten characters and a line end", lock_text(pid), pid},
        {"a bare number", std::to_string(pid), pid},
        {"a binary int", std::string(reinterpret_cast<const char *>(&pid), sizeof pid), pid},
        {"another user's process", lock_text(1), 1},
    };
    for (const std::string &lock : {lock_of(peer), path_form_lock_of(peer)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(lock + ": " + c.what);
            lock_dir().write(lock.substr(lock.rfind('/') + 1), c.content);
            sio_t s = link_to(peer.slave());
            std::string holder = std::to_string(c.holder) + " (" + process_name(c.holder) + ")";
            EXPECT_EXIT(sio_open(&s), testing::ExitedWithCode(1),
                        not_found(peer.slave(), "busy: held by process " + holder + ", lock file " + lock));
            EXPECT_EQ(testutil::read_file(lock), c.content); // left alone
        }
        unlink(lock.c_str());
    }
}

TEST(SioLock, AStaleLockIsReplacedByOursWhileThePortIsOpen)
{
    PtyPeer peer;
    std::string lock = lock_of(peer); // the name that we write
    for (const std::string &stale : {lock, path_form_lock_of(peer)}) {
        for (std::string content : {lock_text(dead_pid()), std::string("no pid\n"), std::string()}) {
            SCOPED_TRACE(stale + ": " + content);
            lock_dir().write(stale.substr(stale.rfind('/') + 1), content);
            sio_t s = link_to(peer.slave());
            sio_open(&s);
            EXPECT_EQ(testutil::read_file(lock), lock_text(getpid()));
            EXPECT_TRUE(stale == lock || access(stale.c_str(), F_OK) != 0);
            sio_close(&s);
            EXPECT_NE(access(lock.c_str(), F_OK), 0);
        }
    }
    // Only the lock is left behind in the folder: no temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(lock_dir().path()));
}

TEST(SioLock, WithoutAWritableFolderThePortOpensWithoutALock)
{
    PtyPeer peer;
    ScratchDir dir;
    std::string file = dir.write("plain-file", "");
    // Root may write anywhere, so the last folder is tried as user nobody,
    // like a user outside the lock folder's group.
    std::string readonly = dir.file("readonly");
    std::filesystem::create_directories(readonly);
    ASSERT_EQ(chmod(readonly.c_str(), 0755), 0);
    ASSERT_EQ(chmod(peer.slave().c_str(), 0666), 0);
    auto run = [&] {
        for (std::string folder : {dir.file("missing"), file + "/sub", readonly}) {
            if (folder == readonly && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                exit(3);
            sio_lock_dir_set(folder.c_str());
            sio_t s = link_to(peer.slave());
            sio_open(&s); // fatal if the port were taken
            sio_close(&s);
        }
        exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::is_empty(readonly));
}

TEST(SioOpen, FailuresAreFatalWithTheirMessages)
{
    ScratchDir dir;
    std::string missing = dir.file("no-such-tty");
    std::string regular = dir.write("plain-file", "not a terminal");
    PtyPeer peer;
    sio_t holder = link_to(peer.slave());
    sio_open(&holder); // this process holds the port; the child's open must fail

    struct Case {
        std::string name;
        int baud;
        std::string message;
    } cases[] = {
        {missing, 19200, not_found(missing, "no such device")},
        {regular, 19200, "^error in GetCommState\n$"},
        {peer.slave(), 19200,
         not_found(peer.slave(), "busy: held by process " + std::to_string(getpid()) + " (" +
                                     process_name(getpid()) + "), lock file " + lock_of(peer))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sio_t s = link_to(c.name);
        s.tty_baud = c.baud;
        EXPECT_EXIT(sio_open(&s), testing::ExitedWithCode(1), c.message);
    }
    sio_close(&holder);

    // Once the holder has let go, the port opens again; a speed that the
    // line cannot run at is refused.
    sio_t again = link_to(peer.slave());
    again.tty_baud = 12345;
    EXPECT_EXIT(sio_open(&again), testing::ExitedWithCode(1), "^error in SetCommState\n$");
    again.tty_baud = 19200;
    sio_open(&again);
    EXPECT_GE(again.comHandle, 0);
    sio_close(&again);
}

TEST(SioOpen, LeavesThePortFreeForTheNextRunHoweverItEnds)
{
    // The exclusive flag keeps out every user but root, and a
    // pseudo-terminal keeps it after the last close: play an ordinary user.
    PtyPeer peer;
    ASSERT_EQ(chmod(peer.slave().c_str(), 0666), 0);
    struct Ending {
        const char *what;
        int baud;
        void (*end)(sio_t *s);
    } endings[] = {
        {"closed", 19200, [](sio_t *s) { sio_close(s); exit(0); }},
        {"fatal error while open", 19200, [](sio_t *) { nabort("stop"); }},
        {"settings refused", 12345, nullptr},
        {"Ctrl-C", 19200, [](sio_t *) { raise(SIGINT); }},
        {"killed", 19200, [](sio_t *) { raise(SIGTERM); }},
    };
    auto run = [&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            exit(3);
        for (const Ending &e : endings) {
            fprintf(stderr, "%s:\n", e.what);
            pid_t pid = fork();
            if (pid == 0) {
                sio_t s = link_to(peer.slave());
                s.tty_baud = e.baud;
                sio_open(&s);
                e.end(&s);
            }
            waitpid(pid, nullptr, 0);
            if (access(lock_of(peer).c_str(), F_OK) == 0) {
                fprintf(stderr, "the lock file stayed\n");
                exit(4);
            }
            sio_t next = link_to(peer.slave()); // fatal when the port stayed taken
            sio_open(&next);
            sio_close(&next);
        }
        exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(SioOpen, PutsTheLineSettingsBackAsFoundHoweverItEnds)
{
    // A cooked line at 9600 7E1 with XON/XOFF, as a terminal program may
    // leave it, and a raw one at 38400 8N1 as a fresh pseudo-terminal has.
    PtyPeer peer;
    struct termios cooked = {};
    tcgetattr(peer.master(), &cooked);
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= ICRNL | IXON | IXOFF;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag = (cooked.c_cflag & ~(tcflag_t)(CSIZE | CSTOPB)) | CS7 | PARENB;
    cooked.c_cc[VMIN] = 1;
    cfsetspeed(&cooked, B9600);
    struct termios raw = {};
    cfmakeraw(&raw);
    raw.c_cflag |= CREAD;
    cfsetspeed(&raw, B38400);

    struct Ending {
        const char *what;
        void (*end)(sio_t *s);
        testing::ExitedWithCode status = testing::ExitedWithCode(0);
        int signal = 0;
    } endings[] = {
        {"closed", [](sio_t *s) { sio_close(s); exit(0); }},
        {"exit without a close", [](sio_t *) { exit(0); }},
        {"fatal error", [](sio_t *) { nabort("stop"); }, testing::ExitedWithCode(1)},
        {"Ctrl-C", [](sio_t *) { raise(SIGINT); }, testing::ExitedWithCode(0), SIGINT},
        {"kill", [](sio_t *) { raise(SIGTERM); }, testing::ExitedWithCode(0), SIGTERM},
        {"hang-up", [](sio_t *) { raise(SIGHUP); }, testing::ExitedWithCode(0), SIGHUP},
        {"quit", [](sio_t *) { raise(SIGQUIT); }, testing::ExitedWithCode(0), SIGQUIT},
    };
    static const Ending *ending;
    static std::string port;
    port = peer.slave();
    for (const struct termios &found : {cooked, raw}) {
        ASSERT_EQ(tcsetattr(peer.master(), TCSANOW, &found), 0);
        const std::string before = line_settings(peer.master());
        for (const Ending &e : endings) {
            SCOPED_TRACE(std::string(e.what) + " from " + before);
            ending = &e;
            auto run = [] {
                sio_t s = link_to(port);
                sio_open(&s);
                // The run's own settings are in place while the port is open.
                struct termios now = port_settings(s);
                if (cfgetospeed(&now) != B19200 || !(now.c_cflag & CSTOPB))
                    _exit(5);
                ending->end(&s);
            };
            if (e.signal != 0)
                EXPECT_EXIT(run(), testing::KilledBySignal(e.signal), "");
            else
                EXPECT_EXIT(run(), e.status, "");
            EXPECT_EQ(line_settings(peer.master()), before);
        }
        // In this process too: open, close, and the line is as it was.
        sio_t s = link_to(peer.slave());
        sio_open(&s);
        EXPECT_NE(line_settings(peer.master()), before);
        sio_close(&s);
        EXPECT_EQ(line_settings(peer.master()), before);
    }
}

TEST(SioOpen, SetsRaw8N2AtTheLinkSpeedAndKeepsFlowControl)
{
    for (bool flow : {false, true}) {
        SCOPED_TRACE(flow ? "flow control on" : "flow control off");
        PtyPeer peer;
        // Start from a cooked line with the wrong framing.
        int fd = open(peer.slave().c_str(), O_RDWR | O_NOCTTY);
        struct termios pre = {};
        tcgetattr(fd, &pre);
        pre.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        pre.c_iflag |= ICRNL | INLCR;
        pre.c_oflag |= OPOST | ONLCR;
        pre.c_cflag = (pre.c_cflag & ~(tcflag_t)(CSIZE | CSTOPB)) | CS7 | PARENB;
        pre.c_iflag = flow ? (pre.c_iflag | IXON | IXOFF) : (pre.c_iflag & ~(tcflag_t)(IXON | IXOFF));
        pre.c_cflag = flow ? (pre.c_cflag | CRTSCTS) : (pre.c_cflag & ~(tcflag_t)CRTSCTS);
        cfsetspeed(&pre, B9600);
        tcsetattr(fd, TCSANOW, &pre);

        sio_t s = link_to(peer.slave());
        sio_open(&s);
        close(fd);
        struct termios tio = port_settings(s);
        EXPECT_EQ(cfgetispeed(&tio), (speed_t)B19200);
        EXPECT_EQ(cfgetospeed(&tio), (speed_t)B19200);
        EXPECT_EQ(tio.c_cflag & CSIZE, (tcflag_t)CS8);
        EXPECT_TRUE(tio.c_cflag & CSTOPB);
        EXPECT_FALSE(tio.c_cflag & PARENB);
        EXPECT_TRUE((tio.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL));
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_EQ((tio.c_iflag & (IXON | IXOFF)) != 0, flow);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, flow);

        // Bytes cross unchanged both ways: no CR/LF translation, no signals.
        const std::string out = "set cmodule 2\n\r";
        ASSERT_EQ(sio_write(&s, out.data(), (int)out.size()), (int)out.size());
        EXPECT_EQ(peer.received(), out);
        const std::string in = "D 5\r\n\x03\x1a\x7f";
        peer.send(in);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char buf[64];
        int n = sio_read(&s, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), in);
        sio_close(&s);
    }
}

TEST(SioOpen, DropsWhatAnEarlierUserOfThePortLeftUnread)
{
    PtyPeer peer;
    int fd = open(peer.slave().c_str(), O_RDWR | O_NOCTTY);
    peer.send("Ok\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sio_t s = link_to(peer.slave());
    sio_open(&s);
    close(fd);
    char buf[16];
    EXPECT_EQ(sio_read(&s, buf, sizeof buf), 0);
    sio_close(&s);
}

TEST(SioRead, ReturnsZeroAtOnceAndMinusOneAfterAHangUp)
{
    PtyPeer peer;
    sio_t s = link_to(peer.slave());
    sio_open(&s);
    char buf[16];
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(sio_read(&s, buf, sizeof buf), 0);
    EXPECT_LT(testutil::seconds_since(t0), 0.5); // 50 reads, not 50 waits

    peer.hang_up();
    EXPECT_EQ(sio_read(&s, buf, sizeof buf), -1);
    EXPECT_EQ(sio_write(&s, "x", 1), -1);
    sio_close(&s);
}

// A line whose other end has hung up reports only that condition; the wait
// sleeps through it rather than spinning, and keeps its length.
TEST(SioWaitInput, SleepsOnAHungUpLine)
{
    PtyPeer peer;
    sio_t s = link_to(peer.slave());
    sio_open(&s);
    peer.hang_up();
    auto thread_cpu_s = [] {
        struct rusage u = {};
        getrusage(RUSAGE_THREAD, &u);
        return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    double cpu = thread_cpu_s();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; i++)
        sio_wait_input(&s, 10);
    double wall = testutil::seconds_since(t0);
    cpu = thread_cpu_s() - cpu;
    EXPECT_GE(wall, 0.19);
    EXPECT_LT(cpu / wall, 0.25) << cpu << " s of CPU in " << wall << " s";
    sio_close(&s);
}

TEST(SioWrite, CompletesABlockLargerThanTheDeviceBuffers)
{
    PtyPeer peer;
    sio_t s = link_to(peer.slave());
    sio_open(&s);
    std::string block;
    for (int i = 0; i < 200000; i++)
        block += (char)('a' + i % 26);
    std::string got;
    std::thread reader([&] {
        while (got.size() < block.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            got += peer.received(50);
        }
    });
    EXPECT_EQ(sio_write(&s, block.data(), (int)block.size()), (int)block.size());
    reader.join();
    EXPECT_TRUE(got == block);
    sio_close(&s);
}

TEST(SioClose, ClosesOnceAndThenDoesNothing)
{
    sio_t never;
    sio_init(&never);
    sio_close(&never);
    EXPECT_EQ(never.comHandle, -1);

    PtyPeer peer;
    sio_t s = link_to(peer.slave());
    sio_open(&s);
    int fd = s.comHandle;
    // A pseudo-terminal has no modem lines: changing them is harmless.
    for (int v : {0, 1, 2, -1}) {
        sio_dtr_set(&s, v);
        sio_rts_set(&s, v);
    }
    sio_close(&s);
    EXPECT_EQ(s.comHandle, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // the descriptor is gone
    sio_close(&s);
    EXPECT_EQ(s.comHandle, -1);
}

// ---- The driver's low-latency flag ------------------------------------------

namespace {

// A USB serial driver as far as the low-latency flag goes: it keeps the
// flags word of TIOCGSERIAL and TIOCSSERIAL, may refuse the change, and
// reports every change on standard error (with write, as a signal handler
// may call it), so that a death test sees what a child left behind.
struct FakeSerialDriver {
    int flags = 0;
    bool refuses = false;
    int changes = 0;
};
FakeSerialDriver fake_driver;

int fake_serial_ioctl(int, unsigned long request, void *arg)
{
    auto *info = static_cast<struct serial_struct *>(arg);
    if (request == TIOCGSERIAL) {
        *info = {};
        info->flags = fake_driver.flags;
        return 0;
    }
    if (request != TIOCSSERIAL || fake_driver.refuses) {
        errno = request == TIOCSSERIAL ? EPERM : ENOTTY;
        return -1;
    }
    fake_driver.flags = info->flags;
    fake_driver.changes++;
    const char *line = (info->flags & ASYNC_LOW_LATENCY) ? "[driver: low latency on]\n" : "[driver: low latency off]\n";
    (void)!write(2, line, strlen(line));
    return 0;
}

// Runs the body with the fake driver in place of the real ioctl.
class SioLowLatency : public testing::Test {
protected:
    void SetUp() override
    {
        fake_driver = FakeSerialDriver();
        sio_serial_ioctl_set(fake_serial_ioctl);
    }
    void TearDown() override { sio_serial_ioctl_set(nullptr); }
};

std::string stderr_of_open(const std::string &port, int trace_level, sio_serial_ioctl_t driver)
{
    sio_serial_ioctl_set(driver);
    sio_t s = link_to(port);
    s.f_v = trace_level;
    testing::internal::CaptureStderr();
    sio_open(&s);
    sio_close(&s);
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST(SioLowLatencyRefused, IsSilentButForOneTraceLineAtTheLinksTraceLevel)
{
    // A pseudo-terminal takes no serial settings at all; the fake driver
    // reads them but refuses the change, as for an ordinary user.
    PtyPeer peer;
    FakeSerialDriver refusing;
    refusing.refuses = true;
    fake_driver = refusing;
    for (sio_serial_ioctl_t driver : {static_cast<sio_serial_ioctl_t>(nullptr), fake_serial_ioctl}) {
        SCOPED_TRACE(driver == nullptr ? "pseudo-terminal" : "driver refusing the change");
        // Level 1 (one -v) prints no link traces; the commands' traces
        // begin at 2, and so does this one.
        EXPECT_EQ(stderr_of_open(peer.slave(), 0, driver), "");
        EXPECT_EQ(stderr_of_open(peer.slave(), 1, driver), "");
        std::string trace = stderr_of_open(peer.slave(), 2, driver);
        EXPECT_TRUE(std::regex_match(
            trace, std::regex("sio_open: " + peer.slave() + " keeps its latency \\(no low-latency flag: [^\n]+\\)\n")))
            << trace;
    }
    sio_serial_ioctl_set(nullptr);
    EXPECT_EQ(fake_driver.flags, 0);
}

TEST_F(SioLowLatency, IsSetWhileThePortIsOpenAndPutBackAsFoundOnClose)
{
    PtyPeer peer;
    const int others = (int)(ASYNC_SPD_HI | ASYNC_SKIP_TEST); // the user's other flags stay
    for (int before : {others, others | (int)ASYNC_LOW_LATENCY}) {
        SCOPED_TRACE(before);
        fake_driver.flags = before;
        fake_driver.changes = 0;
        sio_t s = link_to(peer.slave());
        testing::internal::CaptureStderr();
        sio_open(&s);
        EXPECT_EQ(fake_driver.flags, others | ASYNC_LOW_LATENCY);
        sio_close(&s);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake_driver.flags, before);
        // A flag that was already set is never touched, so never cleared.
        EXPECT_EQ(fake_driver.changes, (before & ASYNC_LOW_LATENCY) ? 0 : 2);
    }
}

TEST_F(SioLowLatency, IsPutBackOnAFatalErrorAndOnTheHandledSignals)
{
    PtyPeer peer;
    auto open_then = [&](void (*end)()) {
        sio_t s = link_to(peer.slave());
        sio_open(&s);
        end();
    };
    const std::string set = "^\\[driver: low latency on\\]\n";
    const std::string undone = "\\[driver: low latency off\\]\n$";
    EXPECT_EXIT(open_then([] { nabort("stop"); }), testing::ExitedWithCode(1), set + "stop\n" + undone);
    EXPECT_EXIT(open_then([] { exit(0); }), testing::ExitedWithCode(0), set + undone);
    static int sig;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(s);
        sig = s;
        EXPECT_EXIT(open_then([] { raise(sig); }), testing::KilledBySignal(s), set + undone);
    }
}

// The port layer on POSIX: opens a serial device exclusively, puts the line
// into raw 8N2 mode at the link speed, and offers reads that never wait,
// writes that complete, and the DTR and RTS modem lines. What it changes on
// the device is put back as found when the process lets go of it.
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "nabort.h"
#include "sio-port.h"
#include "sio-posix.h"

namespace {

struct BaudEntry {
    int bps;
    speed_t code;
};

// Speeds that termios can express; any other is refused like a setting the
// device does not take.
const BaudEntry baud_table[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

bool sio_baud_code(int bps, speed_t *code)
{
    for (const BaudEntry &e : baud_table) {
        if (e.bps == bps) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

// Raw 8N2: no line discipline may change a byte in either direction, and a
// read returns at once with what has arrived. Flow control stays as it was.
void sio_make_raw(struct termios *tio)
{
    tio->c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK);
#ifdef IUCLC
    tio->c_iflag &= ~(tcflag_t)IUCLC;
#endif
    tio->c_oflag &= ~(tcflag_t)OPOST;
    tio->c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio->c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    tio->c_cflag |= CS8 | CSTOPB | CREAD | CLOCAL;
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
}

void sio_modem_line(sio_t *scont, int line, int val)
{
    if (scont->comHandle < 0)
        return;
    // A pseudo-terminal has no modem lines; the failure changes nothing.
    (void)ioctl(scont->comHandle, val ? TIOCMBIS : TIOCMBIC, &line);
}

// True when the other end of the line has gone (a hang-up).
bool sio_hung_up(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// What this process has changed on its port, to be given back on the way
// out by sio_release_port: by sio_close, at exit after a fatal error (which
// ends the process without sio_close), or on a terminating signal. A
// pseudo-terminal keeps its exclusive flag and its line settings after the
// last close, as long as its master lives, and a serial device keeps its
// settings for the next program, so each is put back as it was found.
// One port per process; a forked child's copy of its parent's record is
// not its own, and the child leaves that port alone.
struct PortHold {
    pid_t pid = -1;              // the process that made the changes below
    int fd = -1;                 // the port, -1 before it is open
    bool exclusive = false;      // we set the exclusive flag (TIOCEXCL)
    bool low_latency = false;    // we set the driver's low-latency flag
    bool settings_saved = false; // `settings` holds the line as found
    struct termios settings = {};
    char lock_path[PATH_MAX] = {}; // the lock file we made, or empty
};
PortHold sio_hold;

// Starts the record afresh for this process, dropping (not undoing) what a
// parent recorded before a fork.
void sio_hold_begin()
{
    if (sio_hold.pid != getpid()) {
        sio_hold = PortHold();
        sio_hold.pid = getpid();
    }
}

// ---- UUCP lock files --------------------------------------------------
// Serial programs that play fair also mark a port they hold with a file
// LCK..<device name> in the lock folder, holding their pid as ten
// characters and a line end. A lock whose process is alive makes the port
// busy; a stale one is removed. Without a lock folder that we can write,
// the port is used without a lock, as those programs do.
// The device name is its base name (LCK..3 for /dev/pts/3), which we
// write; some programs name a device in a subfolder of /dev by its path
// below /dev with '/' turned into '_' (LCK..pts_3), which we honour too.

const char *sio_lock_dir = "/run/lock";

// The holder's pid in a lock file: the text that the usual tools write, or
// a binary int as older ones did; 0 when it holds no pid. -1 when the file
// cannot be read.
long sio_lock_owner(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n < 0)
        return -1;
    buf[n] = '\0';
    int pid = 0;
    const char *end = buf;
    // Text is a number with blanks around it and nothing else: the bytes of
    // a binary pid may start like digits ("51\0\0" is 12597).
    if (ntScanInt(buf, &pid, &end) && end[strspn(end, " \t\r\n")] == '\0')
        return pid > 0 ? pid : 0;
    if (n == static_cast<ssize_t>(sizeof(int))) {
        memcpy(&pid, buf, sizeof pid);
        return pid > 0 ? pid : 0;
    }
    return 0;
}

// The name of process `pid` as the system shows it (Linux), or empty.
std::string sio_process_name(long pid)
{
    std::string name;
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
    if (f == nullptr)
        return name;
    char buf[64];
    if (fgets(buf, sizeof buf, f) != nullptr)
        name.assign(buf, strcspn(buf, "\n"));
    fclose(f);
    return name;
}

// Why the port is busy when the lock at `path` belongs to a live process
// (or cannot be read, so that it may); empty when it does not. A stale
// lock, also one without a pid, is removed.
std::string sio_lock_holder(const char *path)
{
    if (access(path, F_OK) != 0)
        return std::string();
    long pid = sio_lock_owner(path);
    if (pid < 0)
        return std::string("busy: lock file ") + path + " cannot be read";
    if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) {
        std::string name = sio_process_name(pid);
        return "busy: held by process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")") +
               ", lock file " + path;
    }
    unlink(path);
    return std::string();
}

// The other name of the lock of device `real` (a resolved path): its path
// below /dev with '/' turned into '_'; empty where that is the base name.
std::string sio_lock_path_form(const char *real)
{
    const char dev[] = "/dev/";
    if (strncmp(real, dev, sizeof dev - 1) != 0)
        return std::string();
    std::string below = real + sizeof dev - 1;
    if (below.find('/') == std::string::npos)
        return std::string();
    std::replace(below.begin(), below.end(), '/', '_');
    return std::string(sio_lock_dir) + "/LCK.." + below;
}

// Takes the lock of `device` (a stale one is replaced). When a live process
// holds it under either name, returns why the port is busy; else empty.
// The lock is written whole under another name and linked into place, so
// that no other program ever reads half a lock.
std::string sio_lock_take(const char *device)
{
    char real[PATH_MAX];
    if (sio_lock_dir == nullptr || realpath(device, real) == nullptr)
        return std::string(); // a missing device fails to open anyway
    const char *base = strrchr(real, '/');
    char lock[PATH_MAX], tmp[PATH_MAX], text[16];
    int len = snprintf(lock, sizeof lock, "%s/LCK..%s", sio_lock_dir, base != nullptr ? base + 1 : real);
    int tlen = snprintf(tmp, sizeof tmp, "%s/LTMP.%d", sio_lock_dir, static_cast<int>(getpid()));
    int textLen = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    if (len < 0 || len >= static_cast<int>(sizeof lock) || tlen < 0 || tlen >= static_cast<int>(sizeof tmp))
        return std::string();
    std::string other = sio_lock_path_form(real);
    std::string busy;
    for (int attempt = 0; attempt < 3; attempt++) {
        busy = sio_lock_holder(lock);
        if (busy.empty() && !other.empty())
            busy = sio_lock_holder(other.c_str());
        if (!busy.empty())
            return busy;
        int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return std::string(); // no lock folder that we can write
        bool written = write(fd, text, static_cast<size_t>(textLen)) == textLen;
        close(fd);
        int linked = written ? link(tmp, lock) : -1;
        int error = errno;
        unlink(tmp);
        if (linked == 0) {
            memcpy(sio_hold.lock_path, lock, static_cast<size_t>(len) + 1);
            return std::string();
        }
        if (!written || error != EEXIST)
            return std::string(); // a folder where no lock can be made
        // Another program made its lock in between: look at it again.
    }
    return "busy: another program keeps making its lock file " + std::string(lock);
}

// ---- End of UUCP lock files ----------------------------------------------

// ---- The driver's low-latency flag -----------------------------------------
// A USB serial adapter keeps a short reply until its latency timer runs out
// (16 ms on an FTDI chip); with the low-latency flag its driver passes it on
// within a millisecond. Every command waits for its reply, so the flag is
// set while we hold the port, where the driver takes it, and put back as we
// found it however the process ends, so that a user's own setting survives.

int sio_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}
sio_serial_ioctl_t sio_serial_ioctl = sio_ioctl;

#if defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)

void sio_low_latency_set(sio_t *scont)
{
    int fd = scont->comHandle;
    struct serial_struct info = {};
    if (sio_serial_ioctl(fd, TIOCGSERIAL, &info) == 0) {
        if (info.flags & ASYNC_LOW_LATENCY)
            return; // already set: nothing of ours to undo
        info.flags |= ASYNC_LOW_LATENCY;
        if (sio_serial_ioctl(fd, TIOCSSERIAL, &info) == 0) {
            sio_hold.low_latency = true;
            return;
        }
    }
    // A pseudo-terminal or a driver without the flag: the line works as it
    // is. Said at the link's trace level, with the commands' traces.
    if (scont->f_v > 1)
        fprintf(stderr, "sio_open: %s keeps its latency (no low-latency flag: %s)\n", scont->tty_name,
                strerror(errno));
}

// Only ioctl calls, so that a signal handler may call it.
void sio_low_latency_clear(int fd)
{
    struct serial_struct info = {};
    if (sio_serial_ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags &= ~ASYNC_LOW_LATENCY;
        (void)sio_serial_ioctl(fd, TIOCSSERIAL, &info);
    }
}

#else // a host without the flag

void sio_low_latency_set(sio_t *)
{
}

void sio_low_latency_clear(int)
{
}

#endif

// ---- End of the low-latency flag -------------------------------------------

// Gives back what this process changed on its port: the driver's flag, the
// line settings, the exclusive flag and the lock, each once. Only ioctl,
// tcsetattr, unlink, getpid and stores, so that a signal handler may call it.
void sio_release_port()
{
    PortHold &h = sio_hold;
    if (h.pid == getpid()) {
        if (h.low_latency)
            sio_low_latency_clear(h.fd);
        if (h.settings_saved)
            (void)tcsetattr(h.fd, TCSANOW, &h.settings);
        if (h.exclusive)
            (void)ioctl(h.fd, TIOCNXCL);
        if (h.lock_path[0] != '\0')
            unlink(h.lock_path);
    }
    h.fd = -1;
    h.low_latency = h.settings_saved = h.exclusive = false;
    h.lock_path[0] = '\0';
}

// Ctrl-C, kill or a closed terminal end the process without exit handlers:
// put the port back and remove the lock, then die of the same signal as before.
void sio_release_and_die(int sig)
{
    sio_release_port();
    signal(sig, SIG_DFL);
    raise(sig);
}

void sio_release_on_signals()
{
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : signals) {
        struct sigaction old;
        // A signal that the caller ignores (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction act = {};
            act.sa_handler = sio_release_and_die;
            sigemptyset(&act.sa_mask);
            sigaction(sig, &act, nullptr);
        }
    }
}

// From the first open on, what sio_hold records is given back however the
// process ends.
void sio_release_at_exit()
{
    static bool release_at_exit = false;
    if (!release_at_exit && atexit(sio_release_port) == 0) {
        release_at_exit = true;
        sio_release_on_signals();
    }
}

// Keeps the line settings as found, for sio_release_port. A port found
// hung up (speed 0) gets back its other settings but keeps ours: restoring
// speed 0 would drop DTR and RTS, which are left raised as after the open.
void sio_save_settings(const struct termios &found, speed_t ours)
{
    sio_hold.settings = found;
    if (cfgetospeed(&sio_hold.settings) == B0)
        (void)cfsetospeed(&sio_hold.settings, ours);
    if (cfgetispeed(&sio_hold.settings) == B0)
        (void)cfsetispeed(&sio_hold.settings, ours);
    sio_hold.settings_saved = true;
}

// The group that may open the device at `path`, when its mode lets the
// group read and write it; empty otherwise.
std::string sio_device_group(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return std::string();
    struct group *g = getgrgid(st.st_gid);
    return g != nullptr ? std::string(g->gr_name) : std::to_string(st.st_gid);
}

// Why open(2) refused the device `path` with `error`, in one line.
std::string sio_open_cause(const char *path, int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no such device";
    case EACCES:
    case EPERM: {
        std::string group = sio_device_group(path);
        return group.empty() ? "permission denied" : "permission denied: members of group \"" + group + "\" may open it";
    }
    case EBUSY:
        return "busy: another program has it open exclusively";
    default:
        return strerror(error);
    }
}

// The port does not open: the fatal message and its cause on a second line.
[[noreturn]] void sio_open_failed(const sio_t *scont, const std::string &cause)
{
    nabort("tty port \"%s\" not found.\n%s", scont->tty_name, cause.c_str());
}

} // namespace

void sio_lock_dir_set(const char *dir)
{
    sio_lock_dir = dir;
}

void sio_serial_ioctl_set(sio_serial_ioctl_t fn)
{
    sio_serial_ioctl = fn != nullptr ? fn : sio_ioctl;
}

void sio_open(sio_t *scont)
{
    sio_release_at_exit();
    sio_hold_begin();
    std::string busy = sio_lock_take(scont->tty_name);
    if (!busy.empty())
        sio_open_failed(scont, busy);
    scont->comHandle = open(scont->tty_name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (scont->comHandle < 0)
        sio_open_failed(scont, sio_open_cause(scont->tty_name, errno));
    sio_hold.fd = scont->comHandle;
    // TIOCEXCL keeps other users out but not root, so a lock on the device
    // tells a second ledtick that the port is taken. The lock comes first:
    // a port that another process holds keeps that holder's flag. Both are
    // meaningless on a device that is no terminal, which the settings below
    // refuse.
    if (flock(scont->comHandle, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        sio_open_failed(scont, "busy: another program holds a lock on the device");
    sio_hold.exclusive = ioctl(scont->comHandle, TIOCEXCL) == 0;

    struct termios tio;
    if (tcgetattr(scont->comHandle, &tio) != 0)
        nabort("error in GetCommState");
    speed_t code;
    if (!sio_baud_code(scont->tty_baud, &code))
        nabort("error in SetCommState");
    sio_save_settings(tio, code);
    sio_make_raw(&tio);
    if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0 ||
        tcsetattr(scont->comHandle, TCSANOW, &tio) != 0)
        nabort("error in SetCommState");
    // A freshly opened port starts with nothing received: bytes the device
    // kept from an earlier user of the line are not this run's replies.
    (void)tcflush(scont->comHandle, TCIFLUSH);
    sio_low_latency_set(scont);

    sio_dtr_set(scont, 1);
    sio_rts_set(scont, 1);
}

void sio_close(sio_t *scont)
{
    if (scont->comHandle < 0)
        return;
    if (scont->comHandle == sio_hold.fd)
        sio_release_port();
    close(scont->comHandle);
    scont->comHandle = -1;
}

int sio_write(sio_t *scont, const void *buf, int len)
{
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < len) {
        ssize_t n = write(scont->comHandle, p + done, (size_t)(len - done));
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // The device's buffer is full: wait until it takes more.
        struct pollfd pw = {scont->comHandle, POLLOUT, 0};
        if (poll(&pw, 1, -1) < 0 && errno != EINTR)
            return -1;
        if (pw.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            errno = EIO;
            return -1;
        }
    }
    return done;
}

int sio_read(sio_t *scont, void *buf, int len)
{
    for (;;) {
        ssize_t n = read(scont->comHandle, buf, (size_t)len);
        if (n > 0)
            return (int)n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // With VMIN 0 a hung-up line reads as empty too; tell them apart.
        if (sio_hung_up(scont->comHandle)) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
}

void sio_dtr_set(sio_t *scont, int val)
{
    sio_modem_line(scont, TIOCM_DTR, val);
}

void sio_rts_set(sio_t *scont, int val)
{
    sio_modem_line(scont, TIOCM_RTS, val);
}

// A port that reports an error condition (a hang-up, which also reads as
// ready) does not shorten the wait: it sleeps, so that a dead line costs no
// CPU and the callers' idle limits keep their length; their next read
// reports the failure.
void sio_wait_input(sio_t *scont, int ms)
{
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(end - clock::now()).count();
        if (left_us <= 0)
            return;
        long left = (long)((left_us + 999) / 1000); // poll counts whole milliseconds
        struct pollfd p = {scont->comHandle, POLLIN, 0};
        int r = poll(&p, 1, (int)left);
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            usleep((useconds_t)left_us);
            return;
        }
        if (r > 0)
            return; // bytes to read
        // r == 0: the time is up; r < 0 (a signal): wait the rest.
    }
}

// The port is polled for no event: poll reports its error conditions (a
// hang-up) whatever is asked, and bytes from the board wake nobody.
sio_watch_t sio_watch(sio_t *scont, int in_fd, int ms)
{
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int left = -1;
        if (ms >= 0) {
            auto rest = std::chrono::ceil<std::chrono::milliseconds>(end - clock::now()).count();
            left = rest > 0 ? (int)rest : 0;
        }
        struct pollfd p[2] = {{in_fd, POLLIN, 0}, {scont->comHandle, 0, 0}};
        int r = poll(p, 2, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return sio_watch_input; // the read that follows tells what is wrong
        if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            return sio_watch_hung_up;
        return r > 0 ? sio_watch_input : sio_watch_time_up;
    }
}

#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool pty_open(Pty *pty, std::string *err)
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        *err = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    const char *name = ptsname(fd);
    struct termios tio;
    if (name == nullptr || tcgetattr(fd, &tio) != 0) {
        *err = std::string("cannot set up the pseudo-terminal: ") + strerror(errno);
        close(fd);
        return false;
    }
    // Settings made through the master apply to the slave side.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &tio) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        *err = std::string("cannot set up the pseudo-terminal: ") + strerror(errno);
        close(fd);
        return false;
    }
    // Open and close the slave once: from then on the master reports a
    // hang-up whenever no client holds the port, which is how the I/O loop
    // tells that a client has come or gone.
    int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        *err = std::string("cannot open ") + name + ": " + strerror(errno);
        close(fd);
        return false;
    }
    close(slave);
    pty->master = fd;
    pty->slave_name = name;
    return true;
}

void pty_close(Pty *pty)
{
    if (pty->master >= 0)
        close(pty->master);
    pty->master = -1;
}

namespace {

// True when the master reports that no client holds the slave. Data still
// waiting to be read counts as a client that has not gone yet.
bool pty_master_hung_up(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN);
}

// The speeds that termios can set on a device.
bool pty_speed_code(int baud, speed_t *code)
{
    static const struct {
        int bps;
        speed_t code;
    } speeds[] = {{110, B110},     {300, B300},       {600, B600},       {1200, B1200},
                  {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
                  {38400, B38400}, {57600, B57600},   {115200, B115200}, {230400, B230400}};
    for (const auto &s : speeds) {
        if (s.bps == baud) {
            *code = s.code;
            return true;
        }
    }
    return false;
}

// Opens the device and sets the board's line: raw, 8 data bits, no parity,
// 2 stop bits, no flow control. CLOCAL stays off, so that on a cable that
// carries the modem lines the host's close (its DTR falling, our carrier
// with it) hangs the device up like the end of a pseudo-terminal.
int pty_device_fd(const std::string &path, int baud, std::string *err)
{
    speed_t code;
    if (!pty_speed_code(baud, &code)) {
        *err = "a serial device cannot run at " + std::to_string(baud) + " bits/s";
        return -1;
    }
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *err = "cannot open \"" + path + "\": " + strerror(errno);
        return -1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        *err = "\"" + path + "\" is no serial device";
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CLOCAL | CRTSCTS);
    tio.c_cflag |= CS8 | CSTOPB | CREAD | HUPCL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
        *err = "cannot set up \"" + path + "\": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool pty_open_device(Pty *pty, const std::string &path, int baud, std::string *err)
{
    int fd = pty_device_fd(path, baud, err);
    if (fd < 0)
        return false;
    pty->master = fd;
    pty->slave_name = path;
    pty->device = true;
    pty->device_baud = baud;
    return true;
}

bool pty_client_present(Pty *pty)
{
    if (!pty->device)
        return !pty_master_hung_up(pty->master);
    if (pty->master < 0) {
        // After a hang-up: the device comes back when it can be opened again
        // (an adapter plugged in again, a pseudo-terminal made anew).
        std::string ignored;
        pty->master = pty_device_fd(pty->slave_name, pty->device_baud, &ignored);
    }
    return pty->master >= 0;
}

bool pty_client_gone(Pty *pty, short revents)
{
    if (!pty->device)
        return (revents & POLLHUP) && pty_master_hung_up(pty->master);
    // A hung-up device stays readable (as empty) for good: close it.
    if (!(revents & (POLLHUP | POLLERR | POLLNVAL)))
        return false;
    pty_close(pty);
    return true;
}

bool pty_make_link(const Pty &pty, const std::string &link_path, std::string *err)
{
    std::string tmp = link_path + ".tmp" + std::to_string(getpid());
    unlink(tmp.c_str());
    if (symlink(pty.slave_name.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link_path.c_str()) != 0) {
        *err = "cannot make the link \"" + link_path + "\": " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

void pty_remove_link(const Pty &pty, const std::string &link_path)
{
    char target[4096];
    ssize_t n = readlink(link_path.c_str(), target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = '\0';
    if (pty.slave_name == target)
        unlink(link_path.c_str());
}

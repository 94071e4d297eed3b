// The port layer on Windows: opens a COM port exclusively through the Win32
// communications calls, sets 8N2 at the link speed, and offers reads that
// never wait, writes that complete, and the DTR and RTS modem lines. The
// settings it changes are put back as found when the process lets go.
#include <windows.h>

#include <io.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "nabort.h"
#include "sio-port.h"

namespace {

// Reads return at once with what has arrived; writes have no time-out.
const COMMTIMEOUTS sio_immediate = {MAXDWORD, 0, 0, 0, 0};

// A byte that sio_wait_input took from the port while waiting; sio_read
// delivers it before anything else.
struct HeldByte {
    HANDLE port = INVALID_HANDLE_VALUE;
    unsigned char byte = 0;
};
HeldByte sio_held;

// Windows opens COM1 to COM9 by their names, but COM10 and above only as
// \\.\COM10; the device form works for all of them.
std::string sio_device_path(const char *name)
{
    bool com_port = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                    (name[2] == 'M' || name[2] == 'm') && isdigit(static_cast<unsigned char>(name[3]));
    for (const char *p = name + 3; com_port && *p != '\0'; p++)
        com_port = isdigit(static_cast<unsigned char>(*p)) != 0;
    return com_port ? std::string("\\\\.\\") + name : std::string(name);
}

// The port's settings as sio_open found them, put back by sio_release_port
// on the way out: by sio_close, at exit after a fatal error (which ends the
// process without sio_close), and on Ctrl-C, Ctrl-Break or the console's
// close, so that the next program on the port finds them as we did.
struct PortHold {
    HANDLE port = INVALID_HANDLE_VALUE; // the port whose settings we changed
    DCB found = {};
};
PortHold sio_hold;

// Gives the settings back once, whoever comes first: the main thread's close
// or exit, or the thread of a console event. DTR and RTS stay raised as the
// open left them, whatever the control modes in the settings do to them.
void sio_release_port()
{
    HANDLE port = InterlockedExchangePointer(&sio_hold.port, INVALID_HANDLE_VALUE);
    if (port == INVALID_HANDLE_VALUE)
        return;
    DCB found = sio_hold.found;
    (void)SetCommState(port, &found);
    (void)EscapeCommFunction(port, SETDTR);
    (void)EscapeCommFunction(port, SETRTS);
}

// A console event ends the process without exit handlers: give the port
// back, then let the next handler (the default one ends the process) run.
BOOL WINAPI sio_release_on_console_event(DWORD)
{
    sio_release_port();
    return FALSE;
}

void sio_hold_settings(HANDLE port, const DCB &found)
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit(sio_release_port);
        SetConsoleCtrlHandler(sio_release_on_console_event, TRUE);
    }
    sio_hold.found = found;
    InterlockedExchangePointer(&sio_hold.port, port);
}

// Why CreateFileA refused the port, from its error code, in one line.
std::string sio_open_cause(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such device";
    // A COM port that another program holds refuses a second open so.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "busy: another program has it open";
    default:
        break;
    }
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        n--;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(error);
}

// The port does not open: the fatal message and its cause on a second line.
[[noreturn]] void sio_open_failed(const sio_t *scont, const std::string &cause)
{
    nabort("tty port \"%s\" not found.\n%s", scont->tty_name, cause.c_str());
}

// Share mode 0 keeps a second program off the port. A named mutex per port
// tells a second ledtick the same where a driver does not enforce sharing
// (Wine's serial ports do not); it goes when the process ends.
bool sio_claim_port(const std::string &path)
{
    std::string name = "Local\\ledtick-port-";
    for (char c : path)
        name += c == '\\' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return true; // no mutex: the share mode alone decides
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    return true; // held until the process ends
}

// The errors with which a driver refuses a line that has gone: a pulled USB
// adapter, or under Wine a line whose other end has hung up
// (ERROR_NOT_READY). A driver that merely lacks a call answers otherwise.
bool sio_gone_error(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_NOT_READY:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_HANDLE:
        return true;
    default:
        return false;
    }
}

// False once the line has gone; else true, with the count of bytes waiting
// to be read in `*queued` (unless null; 0 where the driver does not tell).
bool sio_line_state(HANDLE port, DWORD *queued)
{
    DWORD errors = 0;
    COMSTAT status = {};
    bool known = ClearCommError(port, &errors, &status) != 0;
    if (!known && sio_gone_error(GetLastError()))
        return false;
    if (queued != nullptr)
        *queued = known ? status.cbInQue : 0;
    return true;
}

void sio_escape(sio_t *scont, DWORD function)
{
    if (scont->comHandle == INVALID_HANDLE_VALUE)
        return;
    // A port without modem lines refuses; nothing else changes.
    (void)EscapeCommFunction(scont->comHandle, function);
}

// True when a read from `in` would not wait: a pipe with bytes or without a
// writer, a console with input events (a key that gives no character among
// them), a disk file always. A pipe that cannot be looked into (under Wine,
// one from the Unix side fails with ERROR_NOT_SUPPORTED) counts as ready
// too: the read then waits for input as it would without the watch.
bool sio_input_ready(HANDLE in)
{
    switch (GetFileType(in)) {
    case FILE_TYPE_PIPE: {
        DWORD avail = 0;
        return !PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr) || avail > 0;
    }
    case FILE_TYPE_CHAR:
        return WaitForSingleObject(in, 0) == WAIT_OBJECT_0;
    default:
        return true;
    }
}

} // namespace

void sio_open(sio_t *scont)
{
    // Share mode 0: no other program may open the port while we hold it.
    std::string path = sio_device_path(scont->tty_name);
    scont->comHandle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (scont->comHandle == INVALID_HANDLE_VALUE)
        sio_open_failed(scont, sio_open_cause(GetLastError()));
    if (!sio_claim_port(path))
        sio_open_failed(scont, "busy: another ledtick has it open");

    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(scont->comHandle, &dcb))
        nabort("error in GetCommState");
    sio_hold_settings(scont->comHandle, dcb);
    dcb.BaudRate = static_cast<DWORD>(scont->tty_baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    if (!SetCommState(scont->comHandle, &dcb))
        nabort("error in SetCommState");
    COMMTIMEOUTS timeouts = sio_immediate;
    (void)SetCommTimeouts(scont->comHandle, &timeouts);
    // A freshly opened port starts with nothing received: bytes the device
    // kept from an earlier user of the line are not this run's replies.
    (void)PurgeComm(scont->comHandle, PURGE_RXCLEAR);

    sio_dtr_set(scont, 1);
    sio_rts_set(scont, 1);
}

void sio_close(sio_t *scont)
{
    if (scont->comHandle == INVALID_HANDLE_VALUE)
        return;
    if (sio_held.port == scont->comHandle)
        sio_held.port = INVALID_HANDLE_VALUE;
    if (sio_hold.port == scont->comHandle)
        sio_release_port();
    (void)CloseHandle(scont->comHandle);
    scont->comHandle = INVALID_HANDLE_VALUE;
}

int sio_write(sio_t *scont, const void *buf, int len)
{
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < len) {
        DWORD n = 0;
        if (!WriteFile(scont->comHandle, p + done, static_cast<DWORD>(len - done), &n, nullptr) || n == 0) {
            errno = EIO; // for the callers' perror
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int sio_read(sio_t *scont, void *buf, int len)
{
    unsigned char *p = static_cast<unsigned char *>(buf);
    int held = 0;
    if (sio_held.port == scont->comHandle && len > 0) {
        p[0] = sio_held.byte;
        sio_held.port = INVALID_HANDLE_VALUE;
        held = 1;
        if (len == 1)
            return 1;
    }
    DWORD n = 0;
    // A pulled adapter fails the read (ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,
    // ERROR_OPERATION_ABORTED, ...); a line whose other end hung up may read
    // as empty instead, and only its state tells.
    bool failed = !ReadFile(scont->comHandle, p + held, static_cast<DWORD>(len - held), &n, nullptr) ||
                  (n == 0 && !sio_line_state(scont->comHandle, nullptr));
    if (failed) {
        if (held)
            return held; // the failure shows at the next read
        errno = EIO; // for the callers' perror
        return -1;
    }
    return held + static_cast<int>(n);
}

void sio_dtr_set(sio_t *scont, int val)
{
    sio_escape(scont, val ? SETDTR : CLRDTR);
}

void sio_rts_set(sio_t *scont, int val)
{
    sio_escape(scont, val ? SETRTS : CLRRTS);
}

// A read with ReadIntervalTimeout and ReadTotalTimeoutMultiplier at MAXDWORD
// and a constant returns as soon as a byte arrives, or empty after the
// constant. The wait reads at most one byte that way and keeps it for
// sio_read; every other read stays immediate.
// Whenever the line gives nothing the rest of the pause is a sleep: a driver
// that ends such a read early without a byte or refuses the time-outs, and
// a dead line, which is not read at all (Wine spins through a timed read on
// a line whose other end has hung up). So the callers' idle limits keep
// their length and a failing line costs no CPU; their next read reports it.
void sio_wait_input(sio_t *scont, int ms)
{
    if (sio_held.port == scont->comHandle)
        return;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    DWORD queued = 0;
    bool alive = sio_line_state(scont->comHandle, &queued);
    if (alive && queued > 0)
        return;
    COMMTIMEOUTS wait = {MAXDWORD, MAXDWORD, static_cast<DWORD>(ms), 0, 0};
    if (alive && SetCommTimeouts(scont->comHandle, &wait)) {
        DWORD n = 0;
        unsigned char byte;
        bool got = ReadFile(scont->comHandle, &byte, 1, &n, nullptr) && n == 1;
        COMMTIMEOUTS immediate = sio_immediate;
        (void)SetCommTimeouts(scont->comHandle, &immediate);
        if (got) {
            sio_held.port = scont->comHandle;
            sio_held.byte = byte;
            return;
        }
    }
    // Sleep takes whole milliseconds: round up, so that no pause is short.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() > 0)
        Sleep(static_cast<DWORD>(left.count()));
}

// Windows has no wait on a pipe and a COM port together: both are looked at
// every 50 ms.
sio_watch_t sio_watch(sio_t *scont, int in_fd, int ms)
{
    const DWORD step_ms = 50;
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(in_fd));
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        if (!sio_line_state(scont->comHandle, nullptr))
            return sio_watch_hung_up;
        if (in == INVALID_HANDLE_VALUE || sio_input_ready(in))
            return sio_watch_input;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (ms >= 0 && left <= 0)
            return sio_watch_time_up;
        Sleep(ms >= 0 && left < (long long)step_ms ? static_cast<DWORD>(left) : step_ms);
    }
}

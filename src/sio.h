// The serial link to the LED controller board: the port layer (sio-posix
// or sio-win, one per host) and the line-based command exchange (sio).
#pragma once

#include <cstdint>

#include "nabort.h"

// The host's handle of an open port, and its value while the port is
// closed: a Win32 HANDLE and INVALID_HANDLE_VALUE on Windows, a file
// descriptor and -1 elsewhere.
#ifdef _WIN32
typedef void *sio_handle_t;
inline const sio_handle_t sio_no_handle = reinterpret_cast<sio_handle_t>(static_cast<intptr_t>(-1));
#else
typedef int sio_handle_t;
inline const sio_handle_t sio_no_handle = -1;
#endif

struct sio_t {
    const char *tty_name;   // device name of the port
    int tty_baud;           // line speed in bits per second
    sio_handle_t comHandle; // handle of the open port, sio_no_handle while closed
    int f_v;                // link trace level
};

// Defaults: "COM1", 19200 baud, closed, trace level 0. Opens nothing.
void sio_init(sio_t *scont);

// Port layer. Every failure of sio_open is fatal.
void sio_open(sio_t *scont);
void sio_close(sio_t *scont);
int sio_write(sio_t *scont, const void *buf, int len);
int sio_read(sio_t *scont, void *buf, int len);
void sio_rts_set(sio_t *scont, int val);
void sio_dtr_set(sio_t *scont, int val);
// POSIX: the folder of the UUCP lock files (LCK..<device>) that sio_open
// honours and writes, /run/lock unless a test names its own; null for none.
void sio_lock_dir_set(const char *dir);
// POSIX: the call through which the port layer reads and writes the
// driver's serial settings (TIOCGSERIAL, TIOCSSERIAL) for its low-latency
// flag: ioctl, unless a test puts a driver of its own here; null for ioctl.
typedef int (*sio_serial_ioctl_t)(int fd, unsigned long request, void *arg);
void sio_serial_ioctl_set(sio_serial_ioctl_t fn);
// Waits up to `ms` milliseconds and returns as soon as the port has bytes to
// read. It reads nothing that sio_read would not deliver next.
void sio_wait_input(sio_t *scont, int ms);

// What sio_watch saw first.
enum sio_watch_t {
    sio_watch_input,   // the descriptor has something to read: bytes, or its end
    sio_watch_time_up, // nothing within the time
    sio_watch_hung_up, // the port's line has gone (a hang-up, a pulled adapter)
};
// Waits up to `ms` milliseconds (without limit when `ms` is negative) until
// the file descriptor `in_fd` has something to read or the port's line has
// gone, whichever comes first; a line that has gone wins. Reads nothing from
// either: bytes that the board sends unasked stay for the next reply.
sio_watch_t sio_watch(sio_t *scont, int in_fd, int ms);

// Command exchange.

// Ends the run as a failed read from the port does: the system's reason for
// "sio_gets", then "io error".
[[noreturn]] void sio_io_error();

// The longest command text that the board takes (its 128-byte command buffer
// with the terminating NUL). Callers build their commands within it; a
// longer one is a programming error, which ends the run.
const int sio_cmd_max = 127;

char *sio_cmd(sio_t *scont, const char *cmd_fmt, ...) __attribute__((format(NT_PRINTF_FORMAT, 2, 3)));
char *sio_gets(sio_t *scont, char *buf, int buflen);
void sio_puts(sio_t *scont, const char *str);
void sio_sync(sio_t *scont);
void sio_input_purge(sio_t *scont);
int sio_getc0(sio_t *scont, unsigned char *pC);
int sio_getc(sio_t *scont);
void sio_putc(sio_t *scont, int c);
void sio_putc_e(sio_t *scont, int c);

// Layer 5 (port, host services): uses only layers 5 and 6.
// The port layer of the serial link to the board: one implementation per
// host (sio-posix, sio-win) opens the port and moves raw bytes.
#pragma once

#include <cstdint>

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
inline void sio_init(sio_t *scont)
{
    scont->tty_name = "COM1";
    scont->tty_baud = 19200;
    scont->comHandle = sio_no_handle;
    scont->f_v = 0;
}

// Every failure of sio_open is fatal: "tty port "NAME" not found." and a
// line with the cause when the port does not open. The port's settings are
// put back as they were found by sio_close, and also when the process ends
// without it (a fatal error, a terminating signal).
void sio_open(sio_t *scont);
void sio_close(sio_t *scont);
int sio_write(sio_t *scont, const void *buf, int len);
int sio_read(sio_t *scont, void *buf, int len);
void sio_rts_set(sio_t *scont, int val);
void sio_dtr_set(sio_t *scont, int val);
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

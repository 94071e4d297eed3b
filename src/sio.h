// Layer 4 (exchange, fonts): uses only layers 4 to 6.
// The command exchange with the LED controller board: text commands out,
// reply lines back, on top of the host's port layer (sio-port.h).
#pragma once

#include "nabort.h"
#include "sio-port.h"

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

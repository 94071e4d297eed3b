// Layer 4 (exchange, fonts): uses only layers 4 to 6.
// The command exchange with the LED controller board: text commands out,
// reply lines back, on top of the host's port layer (sio-port.h).
#pragma once

#include "nabort.h"
#include "sio-port.h"

// Command exchange.

// The longest command text that the board takes (its 128-byte command buffer
// with the terminating NUL). Callers build their commands within it; a
// longer one is a programming error, which ends the run.
const int sio_cmd_max = 127;

char *sio_cmd(sio_t *scont, const char *cmd_fmt, ...) __attribute__((format(NT_PRINTF_FORMAT, 2, 3)));

// Reading the data line that sio_cmd returns: "D" and its fields, such as
// "D 42" or "D exist:1 size:256". sio_reply_fields gives the text after the
// "D", or null when the line is no data line (empty: the reply had none).
const char *sio_reply_fields(const char *line);
enum sio_field_t { SIO_FIELD_END = -1, SIO_FIELD_OTHER = 0, SIO_FIELD_INT = 1 };
// Reads the next field at *p: after any blanks, `label` ("" for none) and a
// number that fits in an int, as a scan of " label%d" does but without
// letting a large number wrap around. SIO_FIELD_INT: the number is in
// *value and *p moves past it. SIO_FIELD_END: only blanks are left.
// SIO_FIELD_OTHER: anything else.
sio_field_t sio_reply_int(const char **p, const char *label, int *value);
char *sio_gets(sio_t *scont, char *buf, int buflen);
void sio_puts(sio_t *scont, const char *str);
void sio_sync(sio_t *scont);
void sio_input_purge(sio_t *scont);
int sio_getc0(sio_t *scont, unsigned char *pC);
int sio_getc(sio_t *scont);
void sio_putc(sio_t *scont, int c);
void sio_putc_e(sio_t *scont, int c);

// The command exchange with the board, on top of the port layer: commands
// go out as text and a carriage return, replies come back as lines ended by
// a line feed, the last of them beginning with "Ok".
#include "sio.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host.h"
#include "nabort.h"

namespace {

const int sio_buf_size = 1024;
const int sio_idle_polls = 100;  // empty polls before a reply times out
const int sio_quiet_polls = 10;  // quiet polls that end an input purge
const int sio_pause_ms = 10;
// A reply line (or a piece of a longer one) and its terminator.
const int sio_line_size = 128;
// sio_getc tries sio_getc0 this many times in a batch, with a pause after
// each batch that brought no byte, before it gives up.
const int sio_getc_batches = 200;
const int sio_getc_tries = 100;
const int sio_getc_pause_ms = 1;
// The handshake's reply is known by its first five characters.
const char sio_sync_reply[] = "D SYNC";
const int sio_sync_match = 5;

// Bytes read from the port and not yet delivered as lines. They outlive
// every exchange: what follows an "Ok" line belongs to the next reply.
char sio_buf[sio_buf_size];
int si = 0;

// The data line of the latest exchange.
char res[sio_line_size];

// Moves the first n held bytes into buf, terminated, and keeps the rest.
char *sio_deliver(char *buf, int n)
{
    memcpy(buf, sio_buf, (size_t)n);
    buf[n] = '\0';
    memmove(sio_buf, sio_buf + n, (size_t)(si - n));
    si -= n;
    return buf;
}

// Delivers a held line (up to `room` bytes of it) or `room` held bytes of
// a longer one; null when neither is held yet.
char *sio_take_held(char *buf, int room)
{
    if (si > 0) {
        const void *lf = memchr(sio_buf, '\n', (size_t)si);
        if (lf != nullptr) {
            int n = (int)(static_cast<const char *>(lf) - sio_buf) + 1;
            return sio_deliver(buf, n < room ? n : room);
        }
    }
    if (si >= room)
        return sio_deliver(buf, room);
    return nullptr;
}

bool starts_with(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

} // namespace

char *sio_gets(sio_t *scont, char *buf, int buflen)
{
    // Callers pass 2 to 1024; keep whatever else they pass inside both buffers.
    if (buflen < 2)
        return nullptr;
    int room = buflen - 1 < sio_buf_size - 1 ? buflen - 1 : sio_buf_size - 1;

    char *line = sio_take_held(buf, room);
    if (line != nullptr)
        return line;
    for (int polls = 0; polls < sio_idle_polls; polls++) {
        int n = sio_read(scont, sio_buf + si, sio_buf_size - 1 - si);
        if (n > 0) {
            polls = 0;
            si += n;
            line = sio_take_held(buf, room);
            if (line != nullptr)
                return line;
        } else if (n == 0) {
            sio_wait_input(scont, sio_pause_ms);
        } else {
            sio_io_error();
        }
    }
    return nullptr;
}

void sio_io_error()
{
    perror("sio_gets");
    nabort("io error\n");
}

void sio_puts(sio_t *scont, const char *str)
{
    // A failed write shows up as the reply's time-out.
    (void)sio_write(scont, str, (int)strlen(str));
}

char *sio_cmd(sio_t *scont, const char *cmd_fmt, ...)
{
    char cmd[sio_cmd_max + 1];
    va_list ap;
    va_start(ap, cmd_fmt);
    int len = vsnprintf(cmd, sizeof cmd, cmd_fmt, ap);
    va_end(ap);
    // Cut short, the command would do something else on the board.
    if (len < 0 || len > sio_cmd_max)
        nabort("sio_cmd: command longer than %d characters: \"%s...\"\n", sio_cmd_max, cmd);

    if (scont->f_v > 1)
        fprintf(stderr, "cmd:%s\n", cmd);
    sio_puts(scont, cmd);
    sio_puts(scont, "\r");

    res[0] = '\0';
    char line[sio_line_size];
    for (;;) {
        if (sio_gets(scont, line, sizeof line) == nullptr)
            nabort("response timeout to \"%s\"\n", cmd);
        if (starts_with(line, "D ")) {
            memcpy(res, line, strlen(line) + 1);
        } else if (line[0] == 'E' || line[0] == 'V') {
            if (scont->f_v > 1)
                fprintf(stderr, "H8 mes:%s", line);
        } else if (starts_with(line, "Ok")) {
            return res;
        }
    }
}

void sio_input_purge(sio_t *scont)
{
    char scratch[sio_line_size];
    int quiet = 0;
    while (quiet < sio_quiet_polls) {
        int n = sio_read(scont, scratch, sizeof scratch);
        if (n < 0)
            nabort("sio_input_purge:Error In sio_read");
        if (n > 0)
            quiet = 0;
        sio_wait_input(scont, sio_pause_ms);
        quiet++;
    }
}

void sio_sync(sio_t *scont)
{
    sio_puts(scont, "\r");
    host_sleep_ms(sio_pause_ms);
    sio_puts(scont, "echo 0\r");
    sio_input_purge(scont);
    sio_puts(scont, "sync\r");

    char line[sio_line_size];
    do {
        if (sio_gets(scont, line, sizeof line) == nullptr)
            nabort("connection with PIXMON failed.");
    } while (strncmp(line, sio_sync_reply, sio_sync_match) != 0);
    do {
        if (sio_gets(scont, line, sizeof line) == nullptr)
            nabort("PIXMON bad response.");
    } while (!starts_with(line, "Ok"));
}

int sio_getc0(sio_t *scont, unsigned char *pC)
{
    unsigned char got[10];
    int n = sio_read(scont, got, sizeof got);
    if (n < 0)
        nabort("sio_getc0: error in sio_read\n");
    if (n == 0)
        return 0;
    *pC = got[0];
    return 1;
}

int sio_getc(sio_t *scont)
{
    for (int batch = 0; batch < sio_getc_batches; batch++) {
        for (int attempt = 0; attempt < sio_getc_tries; attempt++) {
            unsigned char c;
            if (sio_getc0(scont, &c))
                return c;
        }
        host_sleep_ms(sio_getc_pause_ms);
    }
    nabort("sio_getc: timeout\n");
}

void sio_putc(sio_t *scont, int c)
{
    unsigned char byte = (unsigned char)(c & 0xff);
    if (sio_write(scont, &byte, 1) < 0) {
        perror("sio_putc");
        nabort("io error");
    }
}

void sio_putc_e(sio_t *scont, int c)
{
    int sent = c & 0xff;
    sio_putc(scont, sent);
    int received = sio_getc(scont);
    if (received != sent)
        nabort("sio_putc_e: transmit %02x, recieve %02x\n", sent, received);
}

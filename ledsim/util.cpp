/*
 * Parses decimal integers and hex column words, renders bytes readably for logs, and writes whole
 * buffers to descriptors; the parsers return false and leave *value alone on any bad input.
 */
#include "util.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

bool util_parse_long(const std::string &text, long lo, long hi, long *value)
{
    // Only a leading minus is allowed: no plus sign, spaces or empty text, and "-" alone fails.
    size_t digits_at = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits_at)
        return false;
    for (size_t i = digits_at; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // Cleared so that an overflow (ERANGE) shows even when the clamped value lies in range.
    errno = 0;
    long v = strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

bool util_parse_int(const std::string &text, int lo, int hi, int *value)
{
    long v;
    if (!util_parse_long(text, lo, hi, &v))
        return false;
    *value = (int)v;
    return true;
}

bool util_parse_word(const std::string &text, uint16_t *word)
{
    // One to four hex digits with no prefix, so that any value fits in 16 bits; "ffff" gives
    // 65535.
    if (text.empty() || text.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + (unsigned)d;
    }
    *word = (uint16_t)v;
    return true;
}

std::string util_printable(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // Printable ASCII is kept, and every other byte becomes \xNN; a carriage return shows as
        // \x0d.
        if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

bool util_write_all(int fd, const std::string &bytes, size_t *done)
{
    size_t written = 0;
    bool ok = true;
    // Loops over short writes and retries on EINTR. A zero write or any other error stops it with
    // errno from write(), and *done tells the caller how much has gone out.
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ok = false;
            break;
        }
    }
    if (done != nullptr)
        *done = written;
    return ok;
}

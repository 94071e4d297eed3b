// Small helpers that several parts of ledsim share: the strict number
// parsers for what comes from outside (options, board commands, the EEPROM
// file, fault values), readable bytes for messages and the log, and
// writing all of a buffer to a file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A decimal number, the whole text: digits with an optional leading '-',
// nothing else (no blanks, no '+'), within [lo, hi].
bool util_parse_long(const std::string &text, long lo, long hi, long *value);
bool util_parse_int(const std::string &text, int lo, int hi, int *value);

// A column word: one to four hexadecimal digits, nothing else.
bool util_parse_word(const std::string &text, uint16_t *word);

// `bytes` with every byte that is not printable ASCII shown as \xNN, so
// that a message or a log line stays one readable line.
std::string util_printable(const std::string &bytes);

// Writes all of `bytes` to `fd`, again after EINTR. False at the first
// other failure, with errno telling why; *done (when given) is the count
// of bytes written.
bool util_write_all(int fd, const std::string &bytes, size_t *done = nullptr);

// Layer 6 (the bottom): uses no other module.
// Fatal errors and memory for every module of ledtick.
#pragma once

#include <cstddef>

// The archetype of the printf-style format checks. mingw-w64, whose printf
// is the C99 one (%zu, %lld) with __USE_MINGW_ANSI_STDIO, names it
// __MINGW_PRINTF_FORMAT; plain "printf" there would mean Microsoft's.
#ifdef __MINGW_PRINTF_FORMAT
#define NT_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define NT_PRINTF_FORMAT printf
#endif

// Writes the formatted message and one line end to standard error and ends
// the process with status 1. Output streams are flushed by the normal exit.
[[noreturn]] void nabort(const char *fmt, ...) __attribute__((format(NT_PRINTF_FORMAT, 1, 2)));

// A new block of `size` bytes; never returns null (a failure is fatal).
void *ntMalloc(int size);
// A copy of `str` in a block from ntMalloc.
char *ntStringNew(const char *str);
// Releases a block from ntMalloc.
void ntFree(void *block);

// Reads a decimal int from the start of `str` the way a "%d" scan does:
// leading whitespace, an optional sign, at least one digit, and anything
// after the digits ignored. Returns 0 when there is no number or when it
// does not fit in an int, else 1 with the number in *value and, when `end`
// is not null, the position after its last digit in *end.
int ntScanInt(const char *str, int *value, const char **end = nullptr);

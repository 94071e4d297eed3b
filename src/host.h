// Layer 5 (port, host services): uses only layers 5 and 6.
// Host services: what differs between the hosts besides the serial port.
// Each host has its own implementation of every routine here:
// host-posix.cpp, host-win.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The folder of the home run-control file: $HOME; on Windows, where HOME is
// rarely set, %USERPROFILE% when it is not. Null when there is none.
const char *host_home_dir();

// The words of the command line as Unicode text (UTF-8), argc of them and a
// null entry, in the order in which main received them, when the host keeps
// them so: on Windows, the wide command line converted, so that words typed
// in a console of any code page arrive whole. Null when the words are only
// bytes (POSIX: they are as the terminal wrote them, in whatever encoding).
// Call it before getopt reorders argv.
char **host_unicode_args(int argc, char **argv);

// Convert one complete UTF-8 sequence of `len` bytes (1 to 4) to EUC-JP or
// to Shift JIS: they return the number of bytes stored in out (1, or 2 for
// JIS X 0208 and, in EUC-JP, for 0x8E with a half-width katakana), or 0 when
// the character has no form in that encoding or the sequence is malformed
// (overlong, a surrogate).
// To EUC-JP every host gives the same result for the same sequence.
int host_utf8_to_euc(const unsigned char *seq, int len, unsigned char out[2]);
// Shift JIS is the Windows form (code page 932), with the extensions that
// Japanese Windows puts in it; the yen sign and the overline become 0x5C and
// 0x7E, as in EUC-JP.
int host_utf8_to_sjis(const unsigned char *seq, int len, unsigned char out[2]);

// True when a file name does not depend on the working directory.
bool host_path_is_absolute(const char *path);

// The working directory, or an empty string when the host cannot tell it.
std::string host_current_dir();

// Waits `ms` milliseconds.
void host_sleep_ms(int ms);

// ---- Files ------------------------------------------------------------------
// The folder of the system's PCF fonts, where a font named without a folder
// is also looked for: the folder of ledtick.exe on Windows, where the fonts
// come beside the program; elsewhere a build setting
// (LEDTICK_FONT_SYSTEM_DIR, Debian's /usr/share/fonts/X11/misc by default).
const char *host_font_system_dir();

// Opens `path` read-only, in binary, without waiting for anything (a FIFO
// without a writer included). Returns the descriptor, or -1.
int host_file_open(const char *path);

enum host_file_kind_t { HOST_FILE_REGULAR, HOST_FILE_DIRECTORY, HOST_FILE_OTHER };
// The kind of the open file and its size as stored; -1 when the descriptor
// cannot be examined.
int host_file_kind(int fd, int64_t *size);

// Closes a descriptor from host_file_open.
void host_file_close(int fd);

// Reads up to `size` bytes from the descriptor into buf. Returns the count
// read, 0 at the end of the file, or -1 with the reason in `why`.
long host_file_read(int fd, unsigned char *buf, size_t size, std::string *why);

// Opens a text file for reading only when it is a regular file: a folder, a
// FIFO or a device counts as a file that does not open, and opening never
// waits. Returns the stream, or null.
FILE *host_file_open_regular(const char *path);

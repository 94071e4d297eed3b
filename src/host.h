// Host services: what differs between the hosts besides the serial port and
// the reading of font files. Each host has its own implementation of every
// routine here: host-posix.cpp, host-win.cpp.
#pragma once

// The folder of the home run-control file: $HOME; on Windows, where HOME is
// rarely set, %USERPROFILE% when it is not. Null when there is none.
const char *host_home_dir();

// The words of the command line in UTF-8, argc of them and a null entry, in
// the order in which main received them: the words themselves on POSIX, the
// wide command line converted on Windows (so that words typed in a console
// of any code page arrive whole). Call it before getopt reorders argv.
char **host_utf8_args(int argc, char **argv);

// Converts one complete UTF-8 sequence of `len` bytes (1 to 4) to EUC-JP:
// returns the number of bytes stored in out (1, or 2 for JIS X 0208 and for
// 0x8E with a half-width katakana), or 0 when the character has no JIS X
// 0201 or JIS X 0208 form or the sequence is malformed (overlong, a
// surrogate). Every host gives the same result for the same sequence.
int host_utf8_to_euc(const unsigned char *seq, int len, unsigned char out[2]);

// True when a file name does not depend on the working directory.
bool host_path_is_absolute(const char *path);

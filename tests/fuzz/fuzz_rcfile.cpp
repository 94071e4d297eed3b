// libFuzzer target: the fuzz input is a run-control file, read into a fresh
// context record. A fatal error is an expected outcome when its message
// names the file; the file is then closed here, since the reader's own
// fclose is skipped (fdopen, which the reader's opener ends with, and fclose
// are wrapped at link time to see it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "rcfile.h"
#include "version.h"

namespace {

std::string rc_path;
FILE *open_file = nullptr;

// A string setting holds one value: at most 255 bytes, no whitespace.
void check_value(const char *value)
{
    if (value == nullptr)
        return;
    size_t len = strlen(value);
    if (len > 255)
        abort();
    for (size_t i = 0; i < len; i++)
        if (strchr(" \t\n\v\f\r", value[i]) != nullptr)
            abort();
}

} // namespace

extern "C" FILE *__real_fdopen(int fd, const char *mode);
extern "C" int __real_fclose(FILE *fp);

extern "C" FILE *__wrap_fdopen(int fd, const char *mode)
{
    open_file = __real_fdopen(fd, mode);
    return open_file;
}

extern "C" int __wrap_fclose(FILE *fp)
{
    if (fp == open_file)
        open_file = nullptr;
    return __real_fclose(fp);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/fuzz_rcfile-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    rc_path = std::string(dir) + "/.ledtickrc";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *out = fopen(rc_path.c_str(), "wb");
    if (out == nullptr || fwrite(data, 1, size, out) != size || fclose(out) != 0)
        abort();

    lcont_t lcont;
    memset(&lcont, 0, sizeof lcont);
    f_v = 0;
    fuzz_begin_input();
    try {
        // Relative to the folder, as the program reads the file of the
        // current directory.
        std::string dir = rc_path.substr(0, rc_path.rfind('/'));
        if (read_rcfile(&lcont, dir.c_str(), ".ledtickrc") != 1)
            abort();
        check_value(lcont.font_dir);
        check_value(lcont.font1_name);
        check_value(lcont.font2_name);
        check_value(lcont.font3_name);
        check_value(lcont.scont.tty_name);
        if (lcont.encoding != Enc_EUC && lcont.encoding != Enc_SJIS && lcont.encoding != Enc_UTF8)
            abort();
    } catch (const FuzzAbort &e) {
        if (strstr(e.what(), rc_path.c_str()) == nullptr)
            abort(); // every error inside the file names it
        if (open_file != nullptr)
            __real_fclose(open_file);
        open_file = nullptr;
    }
    fuzz_end_input();
    return 0;
}

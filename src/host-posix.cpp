// Host services on POSIX: the environment, the command line as it comes,
// the C library's iconv, and POSIX file calls.
#include "host.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "nabort.h"

const char *host_home_dir()
{
    return getenv("HOME");
}

char **host_unicode_args(int, char **)
{
    return nullptr;
}

namespace {

// Converts one complete UTF-8 sequence with `cd`, opened from UTF-8 to
// `charset` at the first call. iconv refuses a character without a form
// there; a three-byte result (JIS X 0212 in EUC-JP) has no glyph in a JIS X
// 0208 font either.
int host_utf8_convert(iconv_t &cd, const char *charset, const unsigned char *seq, int len, unsigned char out[2])
{
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        cd = iconv_open(charset, "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1))
            nabort("cannot convert UTF-8 to %s: %s", charset, strerror(errno));
    }
    char in[4];
    char buf[8];
    memcpy(in, seq, static_cast<size_t>(len));
    char *inp = in;
    char *outp = buf;
    size_t inleft = static_cast<size_t>(len);
    size_t outleft = sizeof buf;
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    int n = static_cast<int>(outp - buf);
    if (r == static_cast<size_t>(-1) || inleft != 0 || n < 1 || n > 2)
        return 0;
    memcpy(out, buf, static_cast<size_t>(n));
    return n;
}

} // namespace

int host_utf8_to_euc(const unsigned char *seq, int len, unsigned char out[2])
{
    static iconv_t cd = reinterpret_cast<iconv_t>(-1);
    return host_utf8_convert(cd, "EUC-JP", seq, len, out);
}

int host_utf8_to_sjis(const unsigned char *seq, int len, unsigned char out[2])
{
    static iconv_t cd = reinterpret_cast<iconv_t>(-1);
    return host_utf8_convert(cd, "CP932", seq, len, out);
}

bool host_path_is_absolute(const char *path)
{
    return path[0] == '/';
}

std::string host_current_dir()
{
    std::vector<char> buf(256);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE)
            return "";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

void host_sleep_ms(int ms)
{
    timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

#ifndef LEDTICK_FONT_SYSTEM_DIR
#error "LEDTICK_FONT_SYSTEM_DIR must name the system's PCF font folder"
#endif
const char *host_font_system_dir()
{
    return LEDTICK_FONT_SYSTEM_DIR;
}

int host_file_open(const char *path)
{
    // Without O_NONBLOCK a FIFO would wait for a writer. It has no effect on
    // the reading of a regular file.
    return open(path, O_RDONLY | O_NONBLOCK);
}

void host_file_close(int fd)
{
    close(fd);
}

int host_file_kind(int fd, int64_t *size)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return -1;
    *size = st.st_size;
    if (S_ISDIR(st.st_mode))
        return HOST_FILE_DIRECTORY;
    return S_ISREG(st.st_mode) ? HOST_FILE_REGULAR : HOST_FILE_OTHER;
}

long host_file_read(int fd, unsigned char *buf, size_t size, std::string *why)
{
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR) {
            *why = strerror(errno);
            return -1;
        }
    }
}

FILE *host_file_open_regular(const char *path)
{
    int fd = host_file_open(path);
    if (fd < 0)
        return nullptr;
    int64_t size;
    FILE *fp = host_file_kind(fd, &size) == HOST_FILE_REGULAR ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr)
        host_file_close(fd);
    return fp;
}

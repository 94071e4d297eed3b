// Host services on POSIX: the environment, the command line as it comes,
// and the C library's iconv.
#include "host.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "nabort.h"

const char *host_home_dir()
{
    return getenv("HOME");
}

char **host_utf8_args(int argc, char **argv)
{
    char **words = static_cast<char **>(ntMalloc(static_cast<int>(sizeof(char *)) * (argc + 1)));
    for (int i = 0; i <= argc; i++)
        words[i] = argv[i];
    return words;
}

int host_utf8_to_euc(const unsigned char *seq, int len, unsigned char out[2])
{
    static iconv_t cd = reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        cd = iconv_open("EUC-JP", "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1))
            nabort("cannot convert UTF-8 to EUC-JP: %s", strerror(errno));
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
    // iconv refuses a character without an EUC-JP form; a JIS X 0212 code
    // (three bytes) has no glyph in a JIS X 0208 font.
    if (r == static_cast<size_t>(-1) || inleft != 0 || n < 1 || n > 2)
        return 0;
    memcpy(out, buf, static_cast<size_t>(n));
    return n;
}

bool host_path_is_absolute(const char *path)
{
    return path[0] == '/';
}

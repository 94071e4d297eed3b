// Host services on Windows: the environment, the wide command line, and the
// Win32 code-page functions.
#include "host.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "nabort.h"

const char *host_home_dir()
{
    const char *home = getenv("HOME");
    return home != nullptr ? home : getenv("USERPROFILE");
}

namespace {

char *host_wide_to_utf8(const wchar_t *wide)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return nullptr;
    char *text = static_cast<char *>(ntMalloc(size));
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, size, nullptr, nullptr);
    return text;
}

} // namespace

char **host_utf8_args(int argc, char **argv)
{
    char **words = static_cast<char **>(ntMalloc(static_cast<int>(sizeof(char *)) * (argc + 1)));
    for (int i = 0; i <= argc; i++)
        words[i] = argv[i];
    // The C library splits the command line by the same rules; should the
    // counts still differ, the words stay as argv has them.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return words;
    if (count == argc) {
        for (int i = 0; i < argc; i++) {
            char *text = host_wide_to_utf8(wide[i]);
            if (text != nullptr)
                words[i] = text;
        }
    }
    LocalFree(wide);
    return words;
}

// Code page 20932 (EUC-JP) agrees with the C library's iconv of the Linux
// build on every code point of the Basic Multilingual Plane but these,
// which are corrected to what iconv gives:
// - U+0080 to U+009F (C1 controls) but U+008E and U+008F (the single
//   shifts): iconv gives the single byte, 20932 nothing;
// - U+00A5 (yen sign) and U+203E (overline): iconv gives 0x5C and 0x7E,
//   20932 nothing;
// - JIS X 0212: 20932 gives two bytes, the second below 0xA1; iconv three
//   (8F ...), which the JIS X 0208 font cannot draw either;
// - U+E000 to U+E3AB (private use): 20932 gives the user rows F5 to FE,
//   iconv nothing.
int host_utf8_to_euc(const unsigned char *seq, int len, unsigned char out[2])
{
    wchar_t wide[2];
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(seq), len,
                                    wide, 2);
    if (units != 1) // malformed, or outside the BMP: no JIS form either way
        return 0;
    unsigned cp = wide[0];
    if ((cp >= 0x80 && cp <= 0x9F && cp != 0x8E && cp != 0x8F) || cp == 0xA5 || cp == 0x203E) {
        out[0] = static_cast<unsigned char>(cp == 0xA5 ? 0x5C : cp == 0x203E ? 0x7E : cp);
        return 1;
    }
    unsigned char buf[4];
    BOOL used_default = FALSE;
    int n = WideCharToMultiByte(20932, WC_NO_BEST_FIT_CHARS, wide, 1, reinterpret_cast<char *>(buf), sizeof buf,
                                nullptr, &used_default);
    if (n < 1 || n > 2 || used_default)
        return 0;
    if (n == 2 && buf[0] != 0x8E && (buf[1] < 0xA1 || buf[0] > 0xF4))
        return 0;
    memcpy(out, buf, static_cast<size_t>(n));
    return n;
}

bool host_path_is_absolute(const char *path)
{
    if (path[0] == '/' || path[0] == '\\')
        return true;
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

// Host services on Windows: the environment, the wide command line, the
// Win32 code-page functions, and the C library's and Win32 file calls.
#include "host.h"

#include <windows.h>
#include <shellapi.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

char **host_unicode_args(int argc, char **)
{
    // The C library splits the command line by the same rules; should the
    // counts still differ, there is no Unicode form of argv's words.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return nullptr;
    char **words = nullptr;
    if (count == argc) {
        words = static_cast<char **>(ntMalloc(static_cast<int>(sizeof(char *)) * (argc + 1)));
        words[argc] = nullptr;
        for (int i = 0; i < argc; i++) {
            words[i] = host_wide_to_utf8(wide[i]);
            if (words[i] == nullptr) {
                ntFree(words);
                words = nullptr;
                break;
            }
        }
    }
    LocalFree(wide);
    return words;
}

namespace {

// The one UTF-16 unit of a complete UTF-8 sequence; false when the sequence
// is malformed or lies outside the BMP (no JIS form either way).
bool host_utf8_to_unit(const unsigned char *seq, int len, wchar_t *unit)
{
    wchar_t wide[2] = {0, 0};
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(seq), len,
                                    wide, 2);
    *unit = wide[0];
    return units == 1;
}

// JIS X 0201 Roman, which the ANK font draws, has the yen sign at 0x5C and
// the overline at 0x7E; the Windows code pages have no exact form of them.
int host_jis_roman(wchar_t unit, unsigned char out[2])
{
    if (unit != 0xA5 && unit != 0x203E)
        return 0;
    out[0] = unit == 0xA5 ? 0x5C : 0x7E;
    return 1;
}

// The unit in `code_page`, with no best-fit substitute; 0 when it has no
// form there or one longer than two bytes.
int host_unit_to_code_page(UINT code_page, wchar_t unit, unsigned char out[4])
{
    BOOL used_default = FALSE;
    int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, &unit, 1, reinterpret_cast<char *>(out), 4,
                                nullptr, &used_default);
    return n < 1 || n > 2 || used_default ? 0 : n;
}

} // namespace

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
    wchar_t unit;
    if (!host_utf8_to_unit(seq, len, &unit))
        return 0;
    if (unit >= 0x80 && unit <= 0x9F && unit != 0x8E && unit != 0x8F) {
        out[0] = static_cast<unsigned char>(unit);
        return 1;
    }
    if (host_jis_roman(unit, out) != 0)
        return 1;
    unsigned char buf[4];
    int n = host_unit_to_code_page(20932, unit, buf);
    if (n == 0 || (n == 2 && buf[0] != 0x8E && (buf[1] < 0xA1 || buf[0] > 0xF4)))
        return 0;
    memcpy(out, buf, static_cast<size_t>(n));
    return n;
}

int host_utf8_to_sjis(const unsigned char *seq, int len, unsigned char out[2])
{
    wchar_t unit;
    if (!host_utf8_to_unit(seq, len, &unit))
        return 0;
    if (host_jis_roman(unit, out) != 0)
        return 1;
    unsigned char buf[4];
    int n = host_unit_to_code_page(932, unit, buf);
    memcpy(out, buf, static_cast<size_t>(n));
    return n;
}

bool host_path_is_absolute(const char *path)
{
    if (path[0] == '/' || path[0] == '\\')
        return true;
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

std::string host_current_dir()
{
    std::vector<char> buf(256);
    while (_getcwd(buf.data(), static_cast<int>(buf.size())) == nullptr) {
        if (errno != ERANGE)
            return "";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

void host_sleep_ms(int ms)
{
    Sleep(static_cast<DWORD>(ms));
}

const char *host_font_system_dir()
{
    static char dir[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, dir, MAX_PATH);
    char *slash = n == 0 || n >= MAX_PATH ? nullptr : strrchr(dir, '\\');
    if (slash == nullptr)
        return ".";
    *slash = '\0';
    return dir;
}

int host_file_open(const char *path)
{
    return _open(path, _O_RDONLY | _O_BINARY);
}

void host_file_close(int fd)
{
    _close(fd);
}

int host_file_kind(int fd, int64_t *size)
{
    struct _stat64 st;
    if (_fstat64(fd, &st) < 0)
        return -1;
    *size = st.st_size;
    if ((st.st_mode & _S_IFMT) == _S_IFDIR)
        return HOST_FILE_DIRECTORY;
    return (st.st_mode & _S_IFMT) == _S_IFREG ? HOST_FILE_REGULAR : HOST_FILE_OTHER;
}

long host_file_read(int fd, unsigned char *buf, size_t size, std::string *why)
{
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    DWORD n = 0;
    if (h == INVALID_HANDLE_VALUE || !ReadFile(h, buf, chunk, &n, nullptr)) {
        *why = "error " + std::to_string(GetLastError());
        return -1;
    }
    return static_cast<long>(n);
}

FILE *host_file_open_regular(const char *path)
{
    // No open on Windows waits for a writer (a busy pipe fails at once), so
    // the C library's own open serves. Binary, as before: the run-control
    // reader takes CR for whitespace.
    FILE *fp = fopen(path, "rb");
    int64_t size;
    if (fp != nullptr && host_file_kind(_fileno(fp), &size) != HOST_FILE_REGULAR) {
        fclose(fp);
        fp = nullptr;
    }
    return fp;
}

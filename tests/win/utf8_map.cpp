// utf8_map: prints what the host's UTF-8 conversion makes of every code
// point of the Basic Multilingual Plane and of a set of malformed and
// out-of-plane sequences, one line each ("U+00A5 -" when the character has
// no JIS form, else the EUC-JP bytes). Built for both hosts, so that the
// Windows build's table can be compared line by line with the Linux one.
#include <cstdio>

#include "host.h"

namespace {

int utf8_encode(unsigned cp, unsigned char *out)
{
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
        out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

void print_result(const unsigned char *seq, int len)
{
    unsigned char euc[2];
    int n = host_utf8_to_euc(seq, len, euc);
    if (n == 0)
        printf(" -\n");
    else if (n == 1)
        printf(" %02X\n", euc[0]);
    else
        printf(" %02X%02X\n", euc[0], euc[1]);
}

} // namespace

int main()
{
    unsigned char seq[4];
    for (unsigned cp = 0; cp < 0x10000; cp++) {
        printf("U+%04X", cp);
        print_result(seq, utf8_encode(cp, seq));
    }
    // Outside the plane; the lone surrogates; overlong forms of "/" and of
    // U+3042.
    static const unsigned far[] = {0x10000, 0x1F600, 0x20B9F, 0x10FFFF};
    for (unsigned cp : far) {
        printf("U+%04X", cp);
        print_result(seq, utf8_encode(cp, seq));
    }
    static const unsigned char odd[][4] = {
        {0xED, 0xA0, 0x80}, {0xED, 0xBF, 0xBF}, {0xE0, 0x80, 0xAF}, {0xF0, 0x80, 0x80, 0xAF}, {0xF0, 0x83, 0x81, 0x82},
    };
    static const int odd_len[] = {3, 3, 3, 4, 4};
    for (int i = 0; i < 5; i++) {
        printf("bytes");
        for (int j = 0; j < odd_len[i]; j++)
            printf(" %02X", odd[i][j]);
        print_result(odd[i], odd_len[i]);
    }
    return 0;
}

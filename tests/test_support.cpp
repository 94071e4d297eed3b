// Fatal errors, memory routines, number scanning and the context defaults.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "ledtick.h"
#include "nabort.h"

TEST(Nabort, WritesMessageAndOneLineEndThenExitsOne)
{
    // EXPECT_EXIT runs the call in a child process and matches the regex against its standard
    // error; the anchors demand the whole output be the formatted text and exactly one line end.
    EXPECT_EXIT(nabort("%s not found", "x"), testing::ExitedWithCode(1), "^x not found\n$");
}

TEST(Nabort, MessageEndingInLineEndIsFollowedByAnEmptyLine)
{
    // A line end is appended even when the message already ends in one, so the expected text ends
    // in two.
    EXPECT_EXIT(nabort("Memory allocation failed. size=%d byte\n", 100), testing::ExitedWithCode(1),
                "^Memory allocation failed. size=100 byte\n\n$");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature; GCC's __SANITIZE_ADDRESS__ is checked
// beside it, and either one leaves out the allocation test.
#define LEDTICK_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(LEDTICK_ASAN)
// Whether a limit of the address space makes a larger malloc fail here.
// qemu-user takes setrlimit(RLIMIT_AS) and applies no limit, as the limit
// would bind the emulator's own memory.
bool address_space_limit_applies()
{
    // The probe runs in a child so that the address-space limit never binds the test process
    // itself.
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit lim = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &lim);
        // 512 MiB is twice the 256 MiB limit, so a null result shows the limit works; the child
        // reports that as status 0.
        _exit(malloc(512u << 20) == nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that exits 1 or dies by a signal counts as the limit not applying.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NtMalloc, FailureIsFatalWithTheSize)
{
    if (!address_space_limit_applies())
        GTEST_SKIP() << "malloc(512 MiB) succeeded under setrlimit(RLIMIT_AS, 256 MiB): the limit takes no effect "
                        "here (qemu-user applies none), so no allocation can be made to fail";
    // Runs inside EXPECT_EXIT's child, so the limit ends with that process.
    auto starve_and_allocate = [] {
        struct rlimit lim = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &lim);
        // 1 << 30 is 1073741824, four times the limit, and that exact size must appear in the
        // message.
        ntMalloc(1 << 30);
    };
    EXPECT_EXIT(starve_and_allocate(), testing::ExitedWithCode(1),
                "^Memory allocation failed. size=1073741824 byte\n\n$");
}
#endif

TEST(NtStringNew, CopiesIncludingTheEmptyString)
{
    char *empty = ntStringNew("");
    EXPECT_STREQ(empty, "");
    ntFree(empty);
    const char *src = "jiskan16.pcf";
    char *copy = ntStringNew(src);
    EXPECT_STREQ(copy, src);
    // A different pointer shows a fresh copy rather than the source returned.
    EXPECT_NE(copy, src);
    ntFree(copy);
}

TEST(NtScanInt, ReadsLikeAPercentDScanAndRefusesOverflow)
{
    // "3x" and "4#comment" succeed by stopping at the first non-digit; a sign followed by a space
    // fails, as do values one past INT_MAX or INT_MIN.
    struct Case {
        const char *text;
        int ok;
        int value;
    } cases[] = {
        {"4", 1, 4},          {"  12", 1, 12},        {"-5", 1, -5},        {"+7", 1, 7},
        {"3x", 1, 3},         {"4#comment", 1, 4},    {"\t\n 9 z", 1, 9},   {"2147483647", 1, INT_MAX},
        {"-2147483648", 1, INT_MIN},                  {"x3", 0, 0},         {"", 0, 0},
        {"-", 0, 0},          {"+ 1", 0, 0},          {"2147483648", 0, 0}, {"-2147483649", 0, 0},
        {"99999999999999999999", 0, 0},
    };
    for (const auto &c : cases) {
        int v = 0;
        EXPECT_EQ(ntScanInt(c.text, &v), c.ok) << '"' << c.text << '"';
        // The value is checked only on success.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(NtScanInt, EndsAfterTheLastDigit)
{
    const char *text = " -42 size:1";
    const char *end = nullptr;
    int v = 0;
    ASSERT_EQ(ntScanInt(text, &v, &end), 1);
    EXPECT_EQ(v, -42);
    // The leading space is at index 0 and "-42" fills 1 to 3, so the end lands at index 4.
    EXPECT_EQ(end, text + 4);
}

TEST(LcontInit, Defaults)
{
    lcont_t l;
    // Filling with 0x55 makes any field that lcont_init leaves unset show as nonzero instead of
    // passing by chance.
    memset(&l, 0x55, sizeof l);
    lcont_init(&l);
    EXPECT_EQ(l.cmdline_message_mode, 0);
    EXPECT_EQ(l.args, nullptr);
    EXPECT_STREQ(l.scont.tty_name, "COM1");
    EXPECT_EQ(l.scont.tty_baud, 19200);
    EXPECT_EQ(l.scont.comHandle, -1);
    EXPECT_EQ(l.scont.f_v, 0);
    EXPECT_EQ(l.char0, 0);
    EXPECT_EQ(l.no_out, 0);
    EXPECT_EQ(l.nol, 0);
    EXPECT_EQ(l.buf_left, 16);
    EXPECT_EQ(l.font_dir, nullptr);
    EXPECT_STREQ(l.font1_name, "8x16rk.pcf");
    EXPECT_STREQ(l.font2_name, "jiskan16.pcf");
    EXPECT_STREQ(l.font3_name, "unifont.pcf");
    EXPECT_EQ(l.encoding, Enc_SJIS);
    EXPECT_EQ(l.div, 4);
    EXPECT_EQ(l.cmodule, 1);
    EXPECT_EQ(l.bright, 10);
    for (int flag : {l.no_scroll, l.b_stdin, l.b_loop, l.b_rom_write, l.b_no_rcfile, l.b_vertical,
                     l.b_vertical_ank, l.b_led_reverse})
        EXPECT_EQ(flag, 0);
}

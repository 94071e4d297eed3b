// valgrind's memcheck over one run of each mode against ledsim: no invalid
// read or write, no use of an uninitialised value, no leaked block but those
// kept until exit by design (valgrind.supp), and the board gets every
// column. Skipped when valgrind is not installed and in a sanitizer build,
// whose runtime valgrind cannot host.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ledsim_harness.h"
#include "testutil.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEDTICK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LEDTICK_ASAN 1
#endif

namespace {

using testutil::LedSim;
using testutil::RunOptions;
using testutil::ScratchDir;

struct ModeRun {
    const char *name;
    std::vector<std::string> args; // after the port and font options
    std::string stdin_data;
    int status = 0; // a text file that does not open makes it 1
};

// Shift JIS: "漢字" and the half-width katakana "ｶﾅ", with a line break.
const std::string sjis_text = "LED \x8a\xbf\x8e\x9a\n\xb6\xc5 ok\n";

// Names the run in the test's name instead of its bytes.
void PrintTo(const ModeRun &mode, std::ostream *os)
{
    *os << mode.name;
}

class Memcheck : public testing::TestWithParam<ModeRun> {};

TEST_P(Memcheck, RunIsClean)
{
#ifdef LEDTICK_ASAN
    GTEST_SKIP() << "sanitizer build";
#endif
    std::string valgrind = testutil::find_program("valgrind");
    if (valgrind.empty())
        GTEST_SKIP() << "valgrind is not installed";

    const ModeRun &mode = GetParam();
    ScratchDir dir;
    dir.write("a.txt", sjis_text);
    dir.write("b.txt", "\n\nsecond file\n");
    LedSim sim({"--column-ms", "1"});
    std::string vg_log = dir.file("memcheck.log");
    std::vector<std::string> args = {"-q", "--error-exitcode=99", "--leak-check=full",
                                     "--show-leak-kinds=definite,indirect,possible",
                                     "--errors-for-leak-kinds=definite,indirect,possible",
                                     std::string("--suppressions=") + TESTS_DIR + "/valgrind.supp",
                                     "--log-file=" + vg_log, LEDTICK_BIN, "-Q", "-t", sim.link(),
                                     "-F", "/usr/share/fonts/X11/misc", "-a", "8x16rk.pcf.gz",
                                     "-k", "jiskan16.pcf.gz", "-d", "1"};
    args.insert(args.end(), mode.args.begin(), mode.args.end());
    RunOptions opt;
    opt.cwd = dir.path();
    opt.stdin_data = mode.stdin_data;
    opt.timeout_s = 240;
    auto r = testutil::run_program(valgrind, args, opt);
    ASSERT_EQ(sim.stop(), 0);

    // An error makes the status 99; the log then tells which.
    EXPECT_EQ(r.status, mode.status) << r.err << testutil::read_file(vg_log);
    auto summary = sim.summary();
    EXPECT_GT(summary.received, 0);
    EXPECT_EQ(summary.dropped, 0);
    EXPECT_EQ(summary.unanswered, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachMode, Memcheck,
    testing::Values(ModeRun{"Message", {"-c", "LED", "\x8a\xbf\x8e\x9a"}, ""},
                    ModeRun{"StandardInput", {"-s"}, sjis_text},
                    ModeRun{"EepromWrite", {"-w", "a.txt", "b.txt"}, ""},
                    ModeRun{"TextFiles", {"a.txt", "missing.txt", "b.txt"}, "", 1},
                    ModeRun{"NoScroll", {"-n", "a.txt"}, ""},
                    ModeRun{"PackedStandardInput", {"-p", "-s"}, sjis_text},
                    ModeRun{"PackedEepromWrite", {"-p", "-w", "a.txt", "b.txt"}, ""},
                    ModeRun{"VerticalUtf8", {"-T", "2", "-e", "utf8", "-c", "縦\xf0\x9f\x98\x80", "\xff\xc3\xa9"}, ""}),
    [](const testing::TestParamInfo<ModeRun> &info) { return std::string(info.param.name); });

} // namespace

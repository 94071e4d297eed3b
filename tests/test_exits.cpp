// What a run tells its user when something is wrong: the exit status and
// the exact standard error of the whole program against ledsim, for
// settings that can never be right, values that the board refuses, text
// files that do not open, an EEPROM too small for any text, the quiet
// level, the long options, and the encoding and font messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledsim_harness.h"
#include "testutil.h"

namespace {

using testutil::LedSim;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::ScratchDir;

const char kVersionLine[] = "ledtick Ver. 0.01-00 2005/08/02(Tue)\n";

// Replaces every "{dir}" in `text` by the scratch folder.
std::string with_dir(std::string text, const std::string &dir)
{
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

struct Case {
    std::vector<std::string> args; // after -Q, the port, Debian's fonts and -d 1; "{dir}" is the folder
    int status;
    std::string err;                  // exact; "{dir}" is the folder
    std::vector<std::string> sim = {}; // ledsim's options
    std::string out = "";
};

struct Outcome {
    RunResult run;
    std::string log; // ledsim's record of the exchange
};

class Exits : public testing::Test {
protected:
    void SetUp() override
    {
        dir.write("a.txt", "hello\n");
        dir.write("bad.pcf", "no font at all");
        dir.write("bright.rc", "bright = 11\n");
        dir.write("speed0.rc", "speed = 0\n");
        dir.write("cmodule.rc", "cmodule = -1\n");
        dir.write("slow.rc", "speed = 300\n");
        dir.write("enc.rc", "encoding = utf\n");
        dir.write("shift.rc", "encoding = Shift_JIS\n");
    }

    Outcome run(const Case &c)
    {
        std::vector<std::string> sim_opts = c.sim;
        sim_opts.insert(sim_opts.end(), {"--column-ms", "1"});
        LedSim sim(sim_opts);
        std::vector<std::string> args = {"-Q", "-t", sim.link(), "-a", testutil::misc_fonts + "/8x16rk.pcf.gz",
                                         "-k", testutil::misc_fonts + "/jiskan16.pcf.gz", "-d", "1"};
        for (const std::string &a : c.args)
            args.push_back(with_dir(a, dir.path()));
        RunOptions opt;
        opt.cwd = dir.path();
        opt.timeout_s = 30;
        Outcome o;
        o.run = testutil::run_program(LEDTICK_BIN, args, opt);
        EXPECT_EQ(sim.stop(), 0);
        o.log = sim.log();
        return o;
    }

    void check(const Case &c)
    {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        Outcome o = run(c);
        EXPECT_FALSE(o.run.timed_out) << what;
        EXPECT_EQ(o.run.status, c.status) << what;
        EXPECT_EQ(o.run.err, with_dir(c.err, dir.path())) << what;
        EXPECT_EQ(o.run.out, c.out) << what;
    }

    ScratchDir dir;
};

TEST_F(Exits, StatusesAndSettings)
{
    const std::string usage_end = "    -V                show version and exit\n\n";
    const Case cases[] = {
        // A text file that does not open: the others are shown, status 1.
        {{"nosuch.txt", "a.txt"}, 1, "file \"nosuch.txt\" not found.\n"},
        {{"-w", "nosuch.txt", "a.txt"}, 1,
         "256 Kbit eeprom found.\nfile \"nosuch.txt\" not found.\nfile \"nosuch.txt\" not found.\n"},
        // Numbers that can never be right, refused before the port opens.
        {{"-b", "11", "-c", "x"}, 1, "Bad -b value \"11\", it should be from 0 to 10\n"},
        {{"-b", "-1", "-c", "x"}, 1, "Bad -b value \"-1\", it should be from 0 to 10\n"},
        {{"-d", "0", "-c", "x"}, 1, "Bad -d value \"0\", it should be 1 or more\n"},
        {{"-M", "0", "-c", "x"}, 1, "Bad -M value \"0\", it should be 1 or more\n"},
        {{"-M", "-3", "-c", "x"}, 1, "Bad -M value \"-3\", it should be 1 or more\n"},
        {{"-f", "bright.rc", "-c", "x"}, 1, "./bright.rc:1 Bad bright value:\"11\" found, it should be from 0 to 10\n"},
        {{"-f", "speed0.rc", "-c", "x"}, 1, "./speed0.rc:1 Bad speed value:\"0\" found, it should be 1 or more\n"},
        {{"-f", "cmodule.rc", "-c", "x"}, 1,
         "./cmodule.rc:1 Bad cmodule value:\"-1\" found, it should be 1 or more\n"},
        // Values that the board refuses: a warning at every level, the run goes on.
        {{"-d", "300", "-c", "x"}, 0,
         "warning: the board refused -d 300: E bad argument: set scmode_div needs a number from 1 to 255\n"},
        {{"-q", "-M", "100", "-c", "x"}, 0,
         "warning: the board refused -M 100: E bad argument: set cmodule needs a number from 1 to 64\n"},
        {{"-f", "slow.rc", "-c", "x"}, 0,
         "warning: the board refused speed = 300 (./slow.rc:1): E bad argument: set scmode_div needs a number "
         "from 1 to 255\n"},
        // A lone -q is quieter: no version line, no progress lines.
        {{"-q", "-w", "a.txt"}, 0, "256 Kbit eeprom found.\n"},
        // An EEPROM that cannot hold any text is not formatted.
        {{"-w", "a.txt"},
         1,
         "1 Kbit eeprom found.\n1 Kbit eeprom is too small for any text (it takes 3 Kbit or more)\n",
         {"--eeprom-kbit", "1"}},
        {{"--help"}, 1, "usage"},
        {{"--version"}, 0, "", {}, kVersionLine},
    };
    for (const Case &c : cases) {
        if (c.err != "usage") {
            check(c);
            continue;
        }
        Outcome o = run(c);
        EXPECT_EQ(o.run.status, 1);
        EXPECT_EQ(o.run.err.rfind("Usage1: ledtick [options] text_file ...\n", 0), 0u) << o.run.err;
        EXPECT_EQ(o.run.err.substr(o.run.err.size() - usage_end.size()), usage_end);
    }
    // Nothing was formatted on the small EEPROM: the write stops at the check.
    Outcome small = run({{"-w", "a.txt"}, 1, "", {"--eeprom-kbit", "1"}});
    EXPECT_EQ(small.log.find("rom_format"), std::string::npos) << small.log;
}

TEST_F(Exits, MessagesNameTheCause)
{
    const Case cases[] = {
        // utf8 joins the list of encodings; the old words stay.
        {{"-e", "utf", "-c", "x"}, 1, "bad -e argment \"utf\", shoud be sjis, euc or utf8\n\n"},
        {{"-f", "enc.rc", "-c", "x"}, 1,
         "./enc.rc:1 Unknown encoding value:\"utf\" found. it should be euc|sjis|utf8\n"},
        // The option and the key take the same names.
        {{"-e", "Shift_JIS", "-c", "x"}, 0, ""},
        {{"-f", "shift.rc", "-e", "utf-8", "-c", "x"}, 0, ""},
        // A font that does not load: which font, and the paths tried.
        {{"-a", "{dir}/nosuch.pcf", "-c", "x"}, 1,
         "{dir}/nosuch.pcf not found.\nANK font: tried {dir}/nosuch.pcf, {dir}/nosuch.pcf.gz\n"},
        {{"-a", "{dir}/bad.pcf", "-c", "x"}, 1,
         "unknown file format: only pcf supported.\nANK font: tried {dir}/bad.pcf\n"},
        {{"-k", "{dir}/nosuch.pcf", "-c", "\x82\xa0"}, 1,
         "{dir}/nosuch.pcf not found.\nKanji font: tried {dir}/nosuch.pcf, {dir}/nosuch.pcf.gz\n"},
        {{"-u", "{dir}/bad.pcf", "-e", "utf8", "-c", "\xC3\xA9"}, 1,
         "unknown file format: only pcf supported.\nUnicode font: tried {dir}/bad.pcf\n"},
    };
    for (const Case &c : cases)
        check(c);
}

// At a slow speed a text scrolls for longer than the ten seconds that the
// wait for its end used to allow; the run now ends once the board says the
// scroll has ended. About twelve seconds: 48 columns at 5 x 50 ms.
TEST_F(Exits, WaitsForTheEndOfASlowScroll)
{
    LedSim sim({"--column-ms", "50"});
    RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_s = 60;
    std::string ank = testutil::misc_fonts + "/8x16rk.pcf.gz";
    RunResult r = testutil::run_program(LEDTICK_BIN, {"-Q", "-t", sim.link(), "-a", ank, "-d", "5", "-c", "ab"}, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim.stop(), 0);
    std::string log = sim.log();
    size_t last = log.rfind("< sc_mode");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(log.find("> D 1", last), std::string::npos) << "the last poll saw the scroll still running";
}

} // namespace

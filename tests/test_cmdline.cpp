// The command line: option effects (in-process) and every way the program
// exits while parsing (as a subprocess, with HOME and cwd in a scratch folder).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ledtick.h"
#include "testutil.h"
#include "version.h"

using testutil::RunResult;
using testutil::ScratchDir;

namespace {

// Compared byte for byte with the tail of standard error in UsageExits, so any change to the
// program's usage text must be made here too.
const char kUsage[] =
    "Usage1: ledtick [options] text_file ...\n"
    "Usage2: ledtick [options] -c message ...\n"
    "Usage3: ledtick [options] -s                # input from stdin\n"
    "Usage4: ledtick [options] -w text_file ...  # write into eeprom\n"
    "  options\n"
    "    -a ank_font       set ANK font file(pcf)\n"
    "    -b bright         set LED brightness (0-10)\n"
    "    -d speed          set scroll speed (1=fastest)\n"
    "    -e sjis|euc|utf8  input kanji code\n"
    "    -f rcfile         read rc file\n"
    "    -g columns        blank columns where a line ends (0-4096)\n"
    "    -F fontdir        set font direcotry\n"
    "    -h                show this\n"
    "    -i idle           with -s, the sign while input pauses: stay|blank|repeat\n"
    "    -k kanji_font     set Kanji font file(pcf)\n"
    "    -l                loop message\n"
    "    -n                no scroll\n"
    "    -M number         set number of LED module\n"
    "    -q                quit mode\n"
    "    -Q                do not read rcfile \n"
    "    -R                set LED reverse\n"
    "    -t tty            set tty device\n"
    "    -T 0|1|2          vertical mode (0:none 1:kanji 2:kanji+ank)\n"
    "    -u unicode_font   set Unicode font file(pcf)\n"
    "    -v                verbose mode\n"
    "    -V                show version and exit\n"
    "\n";

// The exact standard output of -V; sizeof minus one gives its length where only a prefix of the
// output is compared.
const char kVersionLine[] = "ledtick Ver. 0.01-00 2005/08/02(Tue)\n";

// Parses `args` in-process; the argument strings live as long as the parse,
// since some fields point into the argument vector.
struct Parsed {
    // Owns the argument strings; argv holds pointers into their buffers, so words must not grow or
    // be reallocated once argv is built.
    std::vector<std::string> words;
    std::vector<char *> argv;
    lcont_t l;

    explicit Parsed(std::vector<std::string> args) : words(std::move(args))
    {
        // The program name goes in before any pointer is taken, since inserting at the front moves
        // every string and would leave earlier pointers dangling.
        words.insert(words.begin(), "ledtick");
        for (auto &w : words)
            argv.push_back(w.data());
        // argv[argc] is a null pointer, as a real main receives it; the argc passed below counts
        // only the strings.
        argv.push_back(nullptr);
        optind = 0; // full re-initialisation of getopt for every parse
        // -v and -q change this global level and it outlives the parse, so each Parsed starts from
        // zero.
        f_v = 0;
        lcont_init(&l);
        process_command_line(&l, static_cast<int>(words.size()), argv.data());
    }
};

TEST(Options, EachOptionSetsItsField)
{
    EXPECT_STREQ(Parsed({"-a", "ank.pcf", "f"}).l.font1_name, "ank.pcf");
    EXPECT_STREQ(Parsed({"-k", "kan.pcf", "f"}).l.font2_name, "kan.pcf");
    EXPECT_STREQ(Parsed({"-u", "uni.pcf", "f"}).l.font3_name, "uni.pcf");
    EXPECT_STREQ(Parsed({"-t", "/dev/ttyUSB0", "f"}).l.scont.tty_name, "/dev/ttyUSB0");
    EXPECT_EQ(Parsed({"-b", "7", "f"}).l.bright, 7);
    // An option letter with its argument joined, as in -b3, parses like the separate form.
    EXPECT_EQ(Parsed({"-b3", "f"}).l.bright, 3);
    // Number parsing skips leading blanks and stops at trailing text: " -2" gives -2 and "3x"
    // gives 3, while FatalOptionArguments shows "x3" and an empty string refused.
    EXPECT_EQ(Parsed({"-d", " -2", "f"}).l.div, -2);
    EXPECT_EQ(Parsed({"-M", "3x", "f"}).l.cmodule, 3);
    EXPECT_EQ(Parsed({"-c", "f"}).l.cmdline_message_mode, 1);
    EXPECT_EQ(Parsed({"-l", "f"}).l.b_loop, 1);
    EXPECT_EQ(Parsed({"-n", "f"}).l.no_scroll, 1);
    EXPECT_EQ(Parsed({"-R", "f"}).l.b_led_reverse, 1);
    EXPECT_EQ(Parsed({"-s"}).l.b_stdin, 1);
    EXPECT_EQ(Parsed({"-w", "f"}).l.b_rom_write, 1);
    EXPECT_EQ(Parsed({"-g", "0", "f"}).l.gap, 0);
    EXPECT_EQ(Parsed({"-g", "4096", "f"}).l.gap, 4096);
    EXPECT_EQ(Parsed({"-i", "Blank", "-s"}).l.idle, Idle_Blank);
    EXPECT_EQ(Parsed({"-i", "repeat", "-s"}).l.idle, Idle_Repeat);
    EXPECT_EQ(Parsed({"-i", "repeat", "-i", "stay", "-s"}).l.idle, Idle_Stay);

    Parsed fontdir({"-F", "/usr/share/fonts", "f"});
    EXPECT_STREQ(fontdir.l.font_dir, "/usr/share/fonts");
    // Compares pointers, not text: font_dir must differ from argv[2] while font1_name must equal
    // it, so a font name is only valid while its Parsed value lives.
    EXPECT_NE(fontdir.l.font_dir, fontdir.argv[2]) << "-F keeps a copy";
    Parsed font({"-a", "x", "f"});
    EXPECT_EQ(font.l.font1_name, font.argv[2]) << "-a points at the argument itself";
}

// Names match without regard to case, and utf8 is also accepted with a hyphen.
TEST(Options, EncodingIgnoresCase)
{
    struct {
        const char *arg;
        encoding_t enc;
    } cases[] = {{"sjis", Enc_SJIS}, {"SJIS", Enc_SJIS}, {"euc", Enc_EUC}, {"Euc", Enc_EUC},
                 {"utf8", Enc_UTF8}, {"UTF-8", Enc_UTF8}, {"Utf-8", Enc_UTF8}};
    for (const auto &c : cases)
        EXPECT_EQ(Parsed({"-e", c.arg, "f"}).l.encoding, c.enc) << c.arg;
}

TEST(Options, VerticalModes)
{
    struct {
        const char *arg;
        int kanji, ank;
    } cases[] = {{"0", 0, 0}, {"1", 1, 0}, {"2", 1, 1}};
    for (const auto &c : cases) {
        // -T 2 comes first so that each case shows a later -T clearing what it set; "0" after "2"
        // must reset b_vertical_ank too.
        Parsed p({"-T", "2", "-T", c.arg, "f"});
        EXPECT_EQ(p.l.b_vertical, c.kanji) << c.arg;
        EXPECT_EQ(p.l.b_vertical_ank, c.ank) << c.arg;
    }
}

TEST(Options, LastRepeatedOptionWinsAndVerbosityCounts)
{
    EXPECT_EQ(Parsed({"-d", "2", "-d", "5", "f"}).l.div, 5);
    EXPECT_STREQ(Parsed({"-a", "x", "-a", "y", "f"}).l.font1_name, "y");

    // global is f_v and link is the serial link's own level: -v raises both and -q lowers only the
    // global one, so -q -q -v gives -2 + 1 = -1 and link 1.
    struct {
        std::vector<std::string> args;
        int global, link;
    } cases[] = {
        {{"f"}, 0, 0},
        {{"-v", "f"}, 1, 1},
        {{"-v", "-v", "f"}, 2, 2},
        {{"-q", "f"}, -1, 0},
        {{"-v", "-q", "f"}, 0, 1},
        {{"-q", "-q", "-v", "f"}, -1, 1},
    };
    for (const auto &c : cases) {
        Parsed p(c.args);
        EXPECT_EQ(f_v, c.global);
        EXPECT_EQ(p.l.scont.f_v, c.link);
    }
    f_v = 0;
}

TEST(Options, OperandsStartAfterTheOptions)
{
    Parsed files({"-d", "1", "a.txt", "b.txt"});
    // args is a null-terminated list of the operands after the options; with none it is still a
    // list, holding only its terminator.
    ASSERT_NE(files.l.args, nullptr);
    EXPECT_STREQ(files.l.args[0], "a.txt");
    EXPECT_STREQ(files.l.args[1], "b.txt");
    EXPECT_EQ(files.l.args[2], nullptr);

    Parsed none({"-s"});
    ASSERT_NE(none.l.args, nullptr);
    EXPECT_EQ(none.l.args[0], nullptr);
}

TEST(Options, RcFileAppliesAtItsPlaceAmongTheOptions)
{
    // opts.rc is a relative name resolved from the working directory, so the test moves there and
    // moves back before checking.
    ScratchDir dir;
    dir.write("opts.rc", "speed = 3\n");
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The rc file takes effect where it stands: speed = 3 after -d 1 gives 3, and -d 1 after the
    // file gives 1.
    int before = Parsed({"-d", "1", "-f", "opts.rc", "f"}).l.div;
    int after = Parsed({"-f", "opts.rc", "-d", "1", "f"}).l.div;
    std::filesystem::current_path(old);
    EXPECT_EQ(before, 3);
    EXPECT_EQ(after, 1);
}

// Runs the real program with HOME and the working directory in separate
// scratch folders.
class Cli : public testing::Test {
protected:
    // Declared before home and work, which are initialised from dir.file in declaration order.
    ScratchDir dir;
    std::string home = dir.file("home");
    std::string work = dir.file("work");

    void SetUp() override
    {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(work);
    }

    RunResult run(const std::vector<std::string> &args)
    {
        testutil::RunOptions opt;
        opt.cwd = work;
        opt.home = home;
        opt.timeout_s = 20;
        return testutil::run_program(LEDTICK_BIN, args, opt);
    }
};

// Each case must end with status 1, nothing on standard output and the usage text as the last
// bytes of standard error; in the last case -d after an operand is still taken as an option and
// then misses its argument.
TEST_F(Cli, UsageExits)
{
    struct {
        std::vector<std::string> args;
        const char *diagnostic; // getopt's own words before the usage text
    } cases[] = {
        {{}, ""},
        {{"-h"}, ""},
        {{"-h", "file"}, ""},
        {{"-c"}, ""},
        {{"-w"}, ""},
        {{"-d", "1"}, ""},
        {{"-Q"}, ""},
        {{"-x", "file"}, "invalid option -- 'x'"},
        {{"file", "-d"}, "option requires an argument -- 'd'"},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        // Checked first because the substr below would otherwise start at an underflowed offset
        // and throw.
        ASSERT_GE(r.err.size(), sizeof kUsage - 1) << what;
        EXPECT_EQ(r.err.substr(r.err.size() - (sizeof kUsage - 1)), kUsage) << what;
        // getopt names the program as it was called.
        std::string before = r.err.substr(0, r.err.size() - (sizeof kUsage - 1));
        // getopt prefixes its diagnostic with argv[0], here the full LEDTICK_BIN path that
        // run_program starts.
        std::string diagnostic = *c.diagnostic ? std::string(LEDTICK_BIN) + ": " + c.diagnostic + "\n" : "";
        EXPECT_EQ(before, diagnostic) << what;
    }
}

TEST_F(Cli, VersionGoesToStandardOutputWithStatusZero)
{
    // -V wins over -v, over an operand and over options before it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-V"}, {"-v", "-V"}, {"-V", "file"}, {"-d", "3", "-V"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kVersionLine);
        EXPECT_EQ(r.err, "");
    }
}

// Each case ends with -V: a value the parser accepted would print the version and exit 0, so
// status 1 with the exact message proves the value itself was refused, including numbers outside
// int such as -2147483649 and -T values that only resemble 0, 1 or 2.
TEST_F(Cli, FatalOptionArguments)
{
    struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-M", "x3", "-V"}, "Bad number \"x3\"\n"},
        {{"-b", "", "-V"}, "Bad number \"\"\n"},
        {{"-d", "99999999999", "-V"}, "Bad number \"99999999999\"\n"},
        {{"-b", "-2147483649", "-V"}, "Bad number \"-2147483649\"\n"},
        {{"-e", "shift_jis", "-V"}, "bad -e argment \"shift_jis\", shoud be sjis or euc\n\n"},
        {{"-e", "jis", "-V"}, "bad -e argment \"jis\", shoud be sjis or euc\n\n"},
        {{"-T", "02", "-V"}, "vertical mode 02 not defined. it should be 0|1|2\n"},
        {{"-T", " 1", "-V"}, "vertical mode  1 not defined. it should be 0|1|2\n"},
        {{"-T", "3", "-V"}, "vertical mode 3 not defined. it should be 0|1|2\n"},
        {{"-g", "-1", "-V"}, "bad -g value \"-1\": it should be a number of columns from 0 to 4096\n"},
        {{"-g", "4097", "-V"}, "bad -g value \"4097\": it should be a number of columns from 0 to 4096\n"},
        {{"-g", "wide", "-V"}, "bad -g value \"wide\": it should be a number of columns from 0 to 4096\n"},
        {{"-i", "loop", "-V"}, "bad -i value \"loop\": it should be stay, blank or repeat\n"},
        {{"-f", "missing.rc", "-V"}, "missing.rc not found\n"},
        {{"-v", "-f", "missing.rc", "-V"}, "./missing.rc not exist\nmissing.rc not found\n"},
        {{"-q", "-f", "/nonexistent/x.rc", "-V"}, "/nonexistent/x.rc not exist\n/nonexistent/x.rc not found\n"},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
    }
}

TEST_F(Cli, RcFileThatIsNoRegularFileDoesNotOpen)
{
    // A directory would read as empty, a FIFO without a writer would wait.
    std::filesystem::create_directories(work + "/folder.rc");
    ASSERT_EQ(mkfifo((work + "/fifo.rc").c_str(), 0600), 0);
    for (std::string name : {"folder.rc", "fifo.rc", "/dev/null"}) {
        // With -v each rejected name is traced as not existing before the fatal message; a
        // relative name gets ./ in front of it in the trace only.
        RunResult r = run({"-v", "-f", name, "-V"});
        ASSERT_FALSE(r.timed_out) << name;
        EXPECT_EQ(r.status, 1) << name;
        std::string path = name[0] == '/' ? name : "./" + name;
        EXPECT_EQ(r.err, path + " not exist\n" + name + " not found\n");
    }
    // The default files are skipped as missing ones are.
    std::filesystem::create_directories(home + "/.ledtickrc");
    ASSERT_EQ(mkfifo((work + "/.ledtickrc").c_str(), 0600), 0);
    RunResult r = run({"-V"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kVersionLine);
}

// The read trace appears when the level is nonzero: -v gives 1 and -q alone gives -1, both traced,
// while no flag or -v -q gives 0 and prints nothing.
TEST_F(Cli, RcFileTraceAfterVerboseOrLoneQuiet)
{
    std::string abs = dir.write("work/abs.rc", "speed = 2\n");
    dir.write("work/rel.rc", "# nothing\n");
    EXPECT_EQ(run({"-v", "-f", "rel.rc", "-V"}).err, "read ./rel.rc\n");
    EXPECT_EQ(run({"-q", "-f", abs, "-V"}).err, "read " + abs + "\n");
    EXPECT_EQ(run({"-f", "rel.rc", "-V"}).err, "") << "level 0 prints no trace";
    EXPECT_EQ(run({"-v", "-q", "-f", "rel.rc", "-V"}).err, "");
}

TEST_F(Cli, QuietFirstArgumentOnlySkipsRunControlFiles)
{
    dir.write("work/.ledtickrc", "bogus = 1\n");
    // The program names the working directory's file by its resolved directory, so the expected
    // path is canonicalised as well.
    std::string path = std::filesystem::canonical(work).string() + "/.ledtickrc";
    std::string fatal = path + ":1 Unknown parameter \"bogus\" found.\n\n";

    // -Q as the very first argument skips the bogus file and -V succeeds; -Q later in the list, or
    // bundled as -sQ, still lets the file be read and its unknown parameter end the run.
    RunResult first = run({"-Q", "-V"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, kVersionLine);

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-V"}, {"-s", "-Q", "-V"}, {"-sQ", "-V"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, fatal) << args[0];
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cli, VersionLineBeforeAnythingElseWhenVerbose)
{
    for (const char *flag : {"-v", "-q"}) {
        // -v and -q each print the version line first; the missing tty ends the run, so only the
        // prefix of standard output is compared.
        RunResult r = run({flag, "-t", "/nonexistent/tty", "file"});
        EXPECT_EQ(r.out.substr(0, sizeof kVersionLine - 1), kVersionLine) << flag;
    }
    EXPECT_EQ(run({"-v", "-q", "-t", "/nonexistent/tty", "file"}).out, "");
}

TEST_F(Cli, DefaultRunControlFilesHomeThenCurrentDirectory)
{
    // Both files set speed; a bad value in the current directory's file is
    // reported with its path, after the home file was read without complaint.
    dir.write("home/.ledtickrc", "speed = 2\n");
    dir.write("work/.ledtickrc", "\n# comment\nspeed = fast\n");
    std::string path = std::filesystem::canonical(work).string() + "/.ledtickrc";
    RunResult r = run({"-V"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, path + ":3 Bad speed value:\"fast\" found, it shoud be integer\n");

    dir.write("work/.ledtickrc", "speed = 2\n");
    // Now the HOME file is the bad one and it alone is reported, under the HOME path as given, not
    // canonicalised.
    dir.write("home/.ledtickrc", "loop = 2\n");
    r = run({"-V"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, home + "/.ledtickrc:1 Bad loop value:\"2\" found, it shoud be 0|1|on|off|true|false\n");
}

} // namespace

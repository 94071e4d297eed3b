// ledtick as a whole fed with what a user should not give it: binary text in
// every encoding, NUL bytes, megabytes of input, fonts and ports that are no
// files of their kind, names of 4096 characters, broken run-control files,
// and a text file that goes away while the EEPROM is written. Each ends with
// a message naming what was wrong, or with a correct run; none crashes or
// hangs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <random>
#include <regex>
#include <sstream>

#include "ledsim_harness.h"
#include "testutil.h"

namespace {

using testutil::lines_of;

using testutil::LedSim;
using testutil::LedSimSummary;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::ScratchDir;

using testutil::misc_fonts;
const std::string ank_font = misc_fonts + "/8x16rk.pcf.gz";
const std::string kanji_font = misc_fonts + "/jiskan16.pcf.gz";

// Far above every wait of the program; only a hang comes near it.
const double hang_limit_s = 30;

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)byte(rng);
    return s;
}

size_t words_in(const std::string &line)
{
    std::istringstream in(line);
    std::string w;
    size_t n = 0;
    while (in >> w)
        n++;
    return n;
}

struct Outcome {
    RunResult run;
    LedSimSummary summary;
    std::vector<std::string> runs; // column words, one display run or EEPROM write a line
};

class BadInput : public testing::Test {
protected:
    RunOptions options(double limit_s = hang_limit_s)
    {
        RunOptions opt;
        opt.cwd = dir.path();
        opt.timeout_s = limit_s;
        return opt;
    }

    // ledtick with Debian's fonts and the fastest scroll against ledsim.
    Outcome run(const std::vector<std::string> &args, RunOptions opt, std::vector<std::string> sim = {})
    {
        sim.insert(sim.begin(), {"--column-ms", "1"});
        LedSim board(sim);
        std::vector<std::string> full = {"-Q", "-t", board.link(), "-a", ank_font, "-k", kanji_font, "-d", "1"};
        full.insert(full.end(), args.begin(), args.end());
        Outcome o;
        o.run = testutil::run_program(LEDTICK_BIN, full, opt);
        EXPECT_EQ(board.stop(), 0) << board.err();
        o.summary = board.summary();
        o.runs = lines_of(board.columns());
        return o;
    }
    Outcome run(const std::vector<std::string> &args) { return run(args, options()); }

    // ledtick without a board: for what ends before the port is used.
    RunResult run_alone(const std::vector<std::string> &args, RunOptions opt)
    {
        std::vector<std::string> full = {"-Q"};
        full.insert(full.end(), args.begin(), args.end());
        return testutil::run_program(LEDTICK_BIN, full, opt);
    }

    std::string fifo(const std::string &name)
    {
        std::string path = dir.file(name);
        if (mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        return path;
    }

    ScratchDir dir;
};

// Random bytes as a text file in each encoding: shown whole, and the same
// columns as the EEPROM write of the same file makes.
TEST_F(BadInput, BinaryTextInEachEncoding)
{
    std::string text = dir.write("binary.txt", random_bytes(160, 1));
    for (const char *enc : {"sjis", "euc", "utf8"}) {
        SCOPED_TRACE(enc);
        Outcome shown = run({"-e", enc, text});
        ASSERT_FALSE(shown.run.timed_out);
        EXPECT_EQ(shown.run.status, 0) << shown.run.err;
        EXPECT_EQ(shown.run.err, "");
        EXPECT_EQ(shown.summary.dropped, 0);
        ASSERT_EQ(shown.runs.size(), 1u);
        EXPECT_GE(words_in(shown.runs[0]), 160u * 8 / 2); // at least one glyph of 8 per two bytes

        Outcome written = run({"-e", enc, "-w", text});
        EXPECT_EQ(written.run.status, 0) << written.run.err;
        EXPECT_EQ(written.run.err, "256 Kbit eeprom found.\n");
        EXPECT_EQ(written.summary.dropped, 0);
        ASSERT_FALSE(written.runs.empty());
        EXPECT_EQ(written.runs.back(), shown.runs[0]);
    }
}

// A NUL byte is a character like any other, in every mode that can carry it.
TEST_F(BadInput, NulBytes)
{
    const std::string text("A\0B", 3);
    std::string file = dir.write("nul.txt", text);
    for (const char *enc : {"sjis", "euc", "utf8"}) {
        SCOPED_TRACE(enc);
        Outcome from_file = run({"-e", enc, file});
        RunOptions opt = options();
        opt.stdin_data = text;
        Outcome from_stdin = run({"-e", enc, "-s"}, opt);
        for (const Outcome *o : {&from_file, &from_stdin}) {
            EXPECT_EQ(o->run.status, 0) << o->run.err;
            EXPECT_EQ(o->run.err, "");
            EXPECT_EQ(o->summary.dropped, 0);
            ASSERT_EQ(o->runs.size(), 1u);
            EXPECT_EQ(words_in(o->runs[0]), 3u * 8); // three glyphs of the 8-dot font
        }
    }
}

TEST_F(BadInput, MegabytesOfInput)
{
    const size_t mb3 = 3 << 20;
    // Without scrolling, standard input is read only until the picture is full.
    {
        RunOptions opt = options();
        opt.stdin_path = dir.write("big.bin", random_bytes(mb3, 2));
        Outcome o = run({"-n", "-s"}, opt);
        ASSERT_FALSE(o.run.timed_out);
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_EQ(o.run.err, "");
        ASSERT_EQ(o.runs.size(), 1u);
        EXPECT_GT(words_in(o.runs[0]), 0u);
        EXPECT_LE(words_in(o.runs[0]), 32u + 16u); // one module and the glyph that overflowed it
    }
    // Megabytes that draw almost nothing are read to their end.
    {
        RunOptions opt = options();
        opt.stdin_path = dir.write("returns.txt", std::string(mb3, '\r') + "A");
        Outcome o = run({"-s"}, opt);
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_EQ(o.summary.dropped, 0);
        ASSERT_EQ(o.runs.size(), 1u);
        EXPECT_EQ(words_in(o.runs[0]), 8u);
    }
    // The EEPROM's counting pass goes through every byte in each encoding,
    // then refuses the text as too long before anything is written.
    std::string big = dir.write("big.txt", random_bytes(mb3, 3));
    for (const char *enc : {"sjis", "euc", "utf8"}) {
        SCOPED_TRACE(enc);
        Outcome o = run({"-e", enc, "-w", big}, options(), {"--eeprom-kbit", "1"});
        ASSERT_FALSE(o.run.timed_out);
        EXPECT_EQ(o.run.status, 1);
        std::smatch m;
        static const std::regex too_long("1 Kbit eeprom found\\.\nToo long text \\(([0-9]+) lines\\), "
                                         "capacity is -64 lines\n\n");
        ASSERT_TRUE(std::regex_match(o.run.err, m, too_long)) << o.run.err;
        EXPECT_GE(std::stol(m[1]), (long)(mb3 / 4 * 8)); // a glyph of 8 or more per byte or two, most bytes kept
        EXPECT_EQ(o.summary.received, 0);
    }
}

// Font files that are no font files, named through -a; the first character
// opens them.
TEST_F(BadInput, FontPathsThatAreNoFontFiles)
{
    std::string folder = dir.file("a-folder");
    std::filesystem::create_directory(folder);
    std::string pipe = fifo("font.fifo");
    std::string long_name = dir.path() + "/" + std::string(4096, 'f');
    const std::pair<std::string, std::string> cases[] = {
        {folder, folder + " not found.\n"},
        {"/dev/null", "too small file.\n"},
        {pipe, "too small file.\n"},
        {long_name, long_name + " not found.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first.substr(0, 80));
        Outcome o = run({"-a", c.first, "-c", "A"});
        ASSERT_FALSE(o.run.timed_out) << "hangs";
        EXPECT_EQ(o.run.status, 1);
        EXPECT_EQ(o.run.err, c.second);
    }
}

TEST_F(BadInput, PortsThatAreNoSerialPorts)
{
    std::string folder = dir.file("a-folder");
    std::filesystem::create_directory(folder);
    std::string pipe = fifo("port.fifo");
    std::string long_name = std::string(4096, 'p');
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/null", "error in GetCommState\n"},
        {pipe, "error in GetCommState\n"},
        {folder, "tty port \"" + folder + "\" not found.\n" + strerror(EISDIR) + "\n"},
        {long_name, "tty port \"" + long_name + "\" not found.\n" + strerror(ENAMETOOLONG) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first.substr(0, 80));
        RunResult r = run_alone({"-t", c.first, "-a", ank_font, "-c", "A"}, options());
        ASSERT_FALSE(r.timed_out) << "hangs";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.second);
    }
}

// Run-control files read from HOME and through -f: each bad one is named in
// its message, with the number of the line (or 255-byte piece) at fault.
TEST_F(BadInput, RunControlFilesWithBinaryDataAndLongLines)
{
    const std::string nul_line("bright = 5\0 = = =\n", 18);
    struct Case {
        const char *name;
        std::string content;
        std::string message_after_path; // empty: only the path is checked
    } cases[] = {
        {"binary", random_bytes(4000, 4), ""},
        {"long-comment", "# " + std::string(5000, 'c') + "\n", ":2 \n\n"},
        {"long-value", "tty = /dev/" + std::string(1000, 'x') + "\n", ":2 \n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir home;
        std::string in_home = home.write(".ledtickrc", c.content);
        std::string named = dir.write(std::string(c.name) + ".rc", c.content);
        RunOptions opt = options();
        opt.home = home.path();
        // From HOME (no -Q), then through -f; the path as the message names it.
        std::vector<std::pair<RunResult, std::string>> runs;
        runs.push_back({testutil::run_program(LEDTICK_BIN, {"-c", "A"}, opt), in_home});
        runs.push_back({run_alone({"-f", named, "-c", "A"}, opt), named});
        for (const auto &[r, path] : runs) {
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(path + ":"), std::string::npos) << r.err;
            if (!c.message_after_path.empty()) {
                EXPECT_EQ(r.err, "Syntax error at " + path + c.message_after_path);
            }
        }
    }
    // A NUL byte ends the line's text: the setting before it counts.
    std::string named = dir.write("nul.rc", nul_line + "tty = " + dir.file("no-port") + "\n");
    RunResult r = run_alone({"-f", named, "-c", "A"}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tty port \"" + dir.file("no-port") + "\" not found.\nno such device\n");
}

// Opening a FIFO for writing waits for its reader; gives up after `limit_s`.
int open_writer(const std::string &path, double limit_s)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
    for (;;) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void feed(int fd, const std::string &text)
{
    ASSERT_GE(fd, 0) << "ledtick never opened the FIFO";
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
}

// A directory among the text files opens on POSIX but reads nothing: it is
// reported and skipped like a missing file, in both modes that read files.
TEST_F(BadInput, TextOperandThatIsADirectory)
{
    std::string folder = dir.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string text = dir.write("a.txt", "A");
    const std::string skipped = "file \"" + folder + "\" not found.\n";

    Outcome shown = run({folder, text});
    EXPECT_EQ(shown.run.status, 0);
    EXPECT_EQ(shown.run.err, skipped);
    ASSERT_EQ(shown.runs.size(), 1u);
    EXPECT_EQ(words_in(shown.runs[0]), 8u);

    Outcome written = run({"-w", folder});
    EXPECT_EQ(written.run.status, 1);
    EXPECT_EQ(written.run.err, "256 Kbit eeprom found.\n" + skipped + "No data found.\n\n");
}

// The EEPROM writer reads its files twice. A FIFO after the first file holds
// ledtick at the end of the counting pass while the first file is removed:
// the writing pass names the file it cannot open and writes the rest.
TEST_F(BadInput, TextFileThatDisappearsBetweenTheEepromPasses)
{
    std::string vanishing = dir.write("vanishing.txt", "AAAA");
    std::string pipe = fifo("rest.fifo");
    LedSim board({"--column-ms", "1"});
    std::vector<std::string> args = {"-Q", "-t", board.link(), "-a", ank_font, "-k", kanji_font, "-w", vanishing, pipe};
    auto ledtick = std::async(std::launch::async,
                              [&] { return testutil::run_program(LEDTICK_BIN, args, options()); });

    // The counting pass reads the FIFO once it is done with the first file:
    // remove that file only then, and before the pass can end.
    int counting = open_writer(pipe, hang_limit_s);
    unlink(vanishing.c_str());
    feed(counting, "BB");
    // The writing pass has begun once the EEPROM is formatted; only then is
    // the counting pass's reader of the FIFO surely gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (board.log().find("< rom_format") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    feed(open_writer(pipe, hang_limit_s), "BB"); // writing pass

    RunResult r = ledtick.get();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "256 Kbit eeprom found.\nfile \"" + vanishing + "\" not found.\n");
    board.stop();
    EXPECT_EQ(board.summary().dropped, 0);
    std::vector<std::string> runs = lines_of(board.columns());
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(words_in(runs.back()), 2u * 8); // "BB" alone
}

} // namespace

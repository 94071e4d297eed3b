// ledtick against ledsim when it runs for long: standard input as a live
// feed with pauses (what the sign shows between messages, a port that hangs
// up while the input waits), the gap where a line ends, and a board that is
// switched off and on in the middle of a text or while the input pauses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "glyph_words.h"
#include "guFont.h"
#include "ledsim_harness.h"
#include "testutil.h"

namespace {

using testutil::LedSim;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::ScratchDir;

using testutil::logged_commands;
using testutil::misc_fonts;
using testutil::split_words;

using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string>;

const std::string recovered =
    "the board has lost its settings (switched off and on?): setting it up again\n";
const std::string hang_up_message = std::string("sio_gets: ") + strerror(EIO) + "\nio error\n\n";

// The column words of ASCII text in Debian's ANK font, as ledsim writes them.
Words ank_words(const std::string &text)
{
    static GuFont *ank = guFontNew(misc_fonts.c_str(), "8x16rk.pcf.gz");
    Words v;
    for (unsigned char c : text) {
        Words w = testutil::glyph_words(ank, c);
        v.insert(v.end(), w.begin(), w.end());
    }
    return v;
}

Words blanks(size_t n)
{
    return Words(n, "0");
}

Words operator+(Words a, const Words &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The runs of ledsim's column file, one list of words each.
std::vector<Words> runs_of(const std::string &columns)
{
    std::vector<Words> runs;
    for (const std::string &line : testutil::lines_of(columns))
        runs.push_back(split_words(line));
    return runs;
}

// The time in ms of the first line of ledsim's log that matches `re`, at or
// after the line `from`; -1 when none does. `*at` gets the line's index.
long logged_ms(const std::string &log, const std::string &re, size_t from = 0, size_t *at = nullptr)
{
    std::vector<std::string> lines = testutil::lines_of(log);
    std::regex line_re("^ *([0-9]+) " + re + "$");
    for (size_t i = from; i < lines.size(); i++) {
        std::smatch m;
        if (std::regex_match(lines[i], m, line_re)) {
            if (at != nullptr)
                *at = i;
            return std::stol(m[1]);
        }
    }
    return -1;
}

// Waits up to `limit_s` for `done`; false on time-out.
bool wait_for(const std::function<bool()> &done, double limit_s = 10)
{
    auto end = Clock::now() + std::chrono::duration<double>(limit_s);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Live : public testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); } // a writer that outlives ledtick

    // ledtick with Debian's fonts at the fastest scroll, on `board`.
    Words ledtick_args(const LedSim &board, const Words &args)
    {
        Words full = {"-Q", "-t", board.link(), "-a", misc_fonts + "/8x16rk.pcf.gz",
                      "-k", misc_fonts + "/jiskan16.pcf.gz", "-d", "1"};
        return full + args;
    }

    RunResult run(const LedSim &board, const Words &args, const std::string &stdin_path = "")
    {
        RunOptions opt;
        opt.cwd = dir.path();
        opt.timeout_s = 30;
        opt.stdin_path = stdin_path;
        return testutil::run_program(LEDTICK_BIN, ledtick_args(board, args), opt);
    }

    // Runs ledtick -s on a FIFO while `feed` writes into it through the
    // descriptor it gets; the FIFO closes when `feed` returns.
    RunResult run_live(const LedSim &board, const Words &args, const std::function<void(int)> &feed)
    {
        std::string fifo = dir.file("in");
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        std::thread writer([&] {
            int fd = open(fifo.c_str(), O_WRONLY); // waits for ledtick
            feed(fd);
            close(fd);
        });
        RunResult r = run(board, args + Words{"-s"}, fifo);
        writer.join();
        return r;
    }

    ScratchDir dir;
};

void write_text(int fd, const std::string &text)
{
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
}

// The set-up commands and a new run follow the power cycle in the log.
void expect_set_up_again(const std::string &log)
{
    size_t cut = log.find("* power cycle (fault)");
    ASSERT_NE(cut, std::string::npos) << log;
    Words after = logged_commands(log.substr(cut));
    Words expected = {"echo 0", "set scmode_div 1", "lm_bright 10", "set cmodule 1", "set led_reverse 0",
                      "sc_clear", "sc_scroll"};
    EXPECT_NE(std::search(after.begin(), after.end(), expected.begin(), expected.end()), after.end()) << log;
}

// In the middle of a text the board goes dark and answers with no room once
// its still picture is full. ledtick notices, sets it up again and goes on
// with the very next columns in a new run: what went into the dead board is
// lost, nothing else, and nothing is sent twice.
TEST_F(Live, PowerCycleInTheMiddleOfATextGoesOnInANewRun)
{
    const std::string text = "a text that needs the flow control of a small buffer";
    // 5 set-up commands, sc_clear, sc_scroll, then 5 characters.
    LedSim board({"--column-ms", "1", "--buffer", "32", "--fault", "power-cycle-after:12"});
    RunResult r = run(board, {"-c", text});
    ASSERT_EQ(board.stop(), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, recovered);

    std::vector<Words> runs = runs_of(board.columns());
    ASSERT_EQ(runs.size(), 3u) << board.columns();
    EXPECT_EQ(runs[0] + runs[1] + runs[2], ank_words(text));
    EXPECT_LE(runs[1].size(), 32u) << "more than the power-on still picture went into the dead board";
    EXPECT_EQ(board.summary().dropped, 0);
    expect_set_up_again(board.log());

    std::string log = board.log();
    size_t at = 0;
    long off = logged_ms(log, "\\* power cycle \\(fault\\)", 0, &at);
    long again = logged_ms(log, "< echo 0", at);
    testing::Test::RecordProperty("noticed_after_ms", std::to_string(again - off));
    testing::Test::RecordProperty("columns_lost", std::to_string(runs[1].size()));
    EXPECT_LT(again - off, 10000) << "noticed only after " << again - off << " ms";
}

// Switched off and on while the feed pauses: the next line is shown whole,
// for the board is asked before it goes out.
TEST_F(Live, PowerCycleWhileTheInputPausesLosesNothingOfTheNextLine)
{
    struct Case {
        const char *idle;
        int commands; // set-up, run, "abcd" and, with blank, the blank columns after it
    } cases[] = {{"stay", 11}, {"blank", 13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idle);
        LedSim board({"--column-ms", "1", "--fault", "power-cycle-after:" + std::to_string(c.commands)});
        RunResult r = run_live(board, {"-i", c.idle}, [&board](int fd) {
            write_text(fd, "abcd\n");
            EXPECT_TRUE(wait_for([&board] { return board.log().find("power cycle") != std::string::npos; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            write_text(fd, "abcd\n");
        });
        ASSERT_EQ(board.stop(), 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, recovered);
        std::vector<Words> runs = runs_of(board.columns());
        ASSERT_GE(runs.size(), 2u) << board.columns();
        Words line = ank_words("abcd");
        ASSERT_GE(runs.back().size(), line.size()) << board.columns();
        EXPECT_EQ(Words(runs.back().begin(), runs.back().begin() + (long)line.size()), line);
        EXPECT_EQ(Words(runs[0].begin(), runs[0].begin() + (long)line.size()), line);
        expect_set_up_again(board.log());
    }
}

// The port goes while ledtick waits for input: the run ends at once, with
// the message of a failed read, although the input stays open. The writer
// sees the FIFO's reader go.
TEST_F(Live, HangUpWhileTheInputPausesEndsTheRunAtOnce)
{
    LedSim board({"--column-ms", "1"});
    double ended_after_s = -1;
    RunResult r = run_live(board, {}, [&](int fd) {
        write_text(fd, "abcd\n");
        EXPECT_TRUE(wait_for([&board] { return logged_commands(board.log()).size() >= 11; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto hung_up = Clock::now();
        board.stop(); // ledsim closes its side of the line
        bool reader_gone = wait_for([fd] {
            struct pollfd p = {fd, POLLOUT, 0};
            return poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0;
        }, 20);
        if (reader_gone)
            ended_after_s = std::chrono::duration<double>(Clock::now() - hung_up).count();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, hang_up_message);
    ASSERT_GE(ended_after_s, 0) << "ledtick went on waiting for input";
    testing::Test::RecordProperty("ended_after_ms", std::to_string((long)(ended_after_s * 1000)));
    EXPECT_LT(ended_after_s, 10) << "ended only when the input ended";
}

// Lines from a file: with a gap, blank columns where each line ends; an
// empty line still adds its blank. The counting pass of an EEPROM write
// counts them as well.
TEST_F(Live, GapWhereALineEnds)
{
    const std::string text = "ab\ncd\n\nef";
    Words a = ank_words("ab"), c = ank_words("cd"), e = ank_words(" ef");
    std::string rc = dir.write("gap.rc", "gap = 5\n");
    struct Case {
        const char *name;
        Words args;
        Words expected;
    } cases[] = {
        {"no gap", {"-s"}, a + c + e},
        {"-g 16", {"-g", "16", "-s"}, a + blanks(16) + c + blanks(16) + e},
        {"gap key", {"-f", rc, "-s"}, a + blanks(5) + c + blanks(5) + e},
        {"-g 16 into the EEPROM", {"-g", "16", "-w", dir.write("text.txt", text)},
         a + blanks(16) + c + blanks(16) + e},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LedSim board({"--column-ms", "1"});
        RunResult r = run(board, k.args, dir.write("stdin", text));
        ASSERT_EQ(board.stop(), 0);
        EXPECT_EQ(r.status, 0) << r.err;
        // The EEPROM's check of its size clears the display: a run of its own.
        std::vector<Words> runs = runs_of(board.columns());
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.back(), k.expected);
    }
}

// What the sign shows between two messages of a live feed: with stay the
// columns run on; with blank each message is followed by blank columns as
// wide as the sign (two modules here); with repeat each message comes again
// and again, each time followed by those blanks, until the next one comes.
TEST_F(Live, IdleSettingBetweenMessages)
{
    Words a = ank_words("ab"), c = ank_words("cd");
    Words tail = blanks(64);
    for (const char *idle : {"stay", "blank", "repeat"}) {
        SCOPED_TRACE(idle);
        LedSim board({"--column-ms", "1"});
        RunResult r = run_live(board, {"-M", "2", "-i", idle}, [](int fd) {
            write_text(fd, "ab\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            write_text(fd, "cd\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        });
        ASSERT_EQ(board.stop(), 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<Words> runs = runs_of(board.columns());
        ASSERT_EQ(runs.size(), 1u) << board.columns();
        const Words &got = runs[0];
        if (std::string(idle) == "stay") {
            EXPECT_EQ(got, a + c);
        } else if (std::string(idle) == "blank") {
            EXPECT_EQ(got, a + tail + c + tail);
        } else {
            // (a tail){k} (c tail){m}, k of 2 or more, m of 1 or more.
            size_t n = 0, k = 0, m = 0;
            Words at = a + tail, ct = c + tail;
            auto take = [&](const Words &w) {
                bool ok = got.size() - n >= w.size() && std::equal(w.begin(), w.end(), got.begin() + (long)n);
                n += ok ? w.size() : 0;
                return ok;
            };
            while (take(at))
                k++;
            while (take(ct))
                m++;
            EXPECT_EQ(n, got.size()) << "columns that are no whole repetition";
            EXPECT_GE(k, 2u);
            EXPECT_GE(m, 1u);
            testing::Test::RecordProperty("repetitions", std::to_string(k) + " + " + std::to_string(m));
        }
    }
}

} // namespace

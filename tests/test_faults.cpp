// ledtick against a board that misbehaves: one row per ledsim fault, with
// what the user must see. Either the run ends with one exact message and
// status 1 well within its bound, or it completes with the very columns a
// sound board gets and nothing dropped, or (where the flow control waits
// without limit) it waits without losing a word until stopped from outside.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include "ledsim_harness.h"
#include "pty_peer.h"
#include "testutil.h"

namespace {

using testutil::LedSim;
using testutil::LedSimSummary;
using testutil::PtyPeer;
using testutil::line_settings;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::ScratchDir;

using testutil::misc_fonts;

// What a lost line looks like: the read's error, then the fatal message.
const std::string hang_up_message = std::string("sio_gets: ") + strerror(EIO) + "\nio error\n\n";

// Far above every bound of the program (one second of silence per reply,
// ten seconds of end-of-scroll polls); only a hang comes near it.
const double hang_limit_s = 30;

enum class Expect {
    Message,           // status 1 and exactly `message` on standard error
    SameAsSoundBoard,  // status 0, the columns and messages of a sound board
    MessageOrSame,     // one of the two: the response time-out, or a sound run
    WaitsWithoutLoss,  // still waiting when stopped; at most `max_words` taken, none dropped
};

struct FaultCase {
    const char *name;
    std::vector<std::string> sim;  // ledsim options, the fault among them
    std::vector<std::string> args; // ledtick's arguments after the common ones
    Expect expect;
    std::string message = "";      // Message; for WaitsWithoutLoss, standard error so far
    long max_words = 0;            // WaitsWithoutLoss: the room the board has shown
};

std::ostream &operator<<(std::ostream &os, const FaultCase &c)
{
    return os << c.name;
}

const std::string long_text = "a text that needs the flow control of a small buffer";

const FaultCase cases[] = {
    // A board that does not finish its replies.
    {"NoOk", {"--fault", "no-ok"}, {"-c", "hello"}, Expect::Message, "response timeout to \"echo 0\"\n\n"},
    {"SilentAfterSetup", {"--fault", "silent-after:6"}, {"-c", "hello"}, Expect::Message,
     "response timeout to \"sc_scroll\"\n\n"},
    {"SlowerThanTheIdleLimit", {"--fault", "delay:2500"}, {"-c", "hello"}, Expect::Message,
     "response timeout to \"echo 0\"\n\n"},
    {"AllGarbage", {"--fault", "garbage:1000"}, {"-c", "hello"}, Expect::Message,
     "response timeout to \"echo 0\"\n\n"},
    {"SomeGarbage", {"--fault", "garbage:5"}, {"-c", "hello world"}, Expect::MessageOrSame},
    {"MuchGarbage", {"--fault", "garbage:50"}, {"-c", "hello world"}, Expect::MessageOrSame},
    {"DnoneForTheEepromCheck", {"--fault", "dnone"}, {"-w", "@text"}, Expect::Message,
     "Bad rom_chek response:D none\r\n\n\n"},

    // The line goes away: at the first command, while the flow control
    // waits, while the scroll runs out, and in the middle of an EEPROM write.
    {"HangUpAtOnce", {"--fault", "hangup-after:0"}, {"-c", "hello"}, Expect::Message, hang_up_message},
    {"HangUpWhileScrolling", {"--buffer", "32", "--fault", "hangup-after:20"}, {"-c", long_text},
     Expect::Message, hang_up_message},
    {"HangUpWhileWaitingForRoom", {"--buffer", "32", "--fault", "stall", "--fault", "hangup-after:15"},
     {"-c", long_text}, Expect::Message, hang_up_message},
    {"HangUpWhileTheScrollEnds", {"--column-ms", "50", "--fault", "hangup-after:10"}, {"-c", "A"},
     Expect::Message, hang_up_message},
    {"HangUpDuringAnEepromWrite", {"--fault", "hangup-after:10"}, {"-w", "@text"}, Expect::Message,
     "256 Kbit eeprom found.\n" + hang_up_message},

    // Replies that are odd but whole: the run is the same as with a sound board.
    {"Delay", {"--buffer", "32", "--fault", "delay:30"}, {"-c", long_text}, Expect::SameAsSoundBoard},
    {"Split", {"--buffer", "32", "--fault", "split"}, {"-c", long_text}, Expect::SameAsSoundBoard},
    {"Eflood", {"--buffer", "32", "--fault", "eflood"}, {"-c", long_text}, Expect::SameAsSoundBoard},
    {"EfloodEeprom", {"--fault", "eflood"}, {"-w", "@text"}, Expect::SameAsSoundBoard},
    {"LongLines", {"--buffer", "32", "--fault", "long-lines"}, {"-c", long_text}, Expect::SameAsSoundBoard},
    {"LongLinesEeprom", {"--fault", "long-lines"}, {"-w", "@text"}, Expect::SameAsSoundBoard},
    // "D none" never reports the scroll's end: the wait for it gives up
    // after its hundred polls and the run completes.
    {"DnoneOneCharacter", {"--fault", "dnone"}, {"-c", "h"}, Expect::SameAsSoundBoard},

    // The flow control waits as long as the board reports too little room:
    // a full buffer, or "D none" after the 16 columns assumed free at start.
    {"Stall", {"--buffer", "32", "--fault", "stall"}, {"-c", long_text}, Expect::WaitsWithoutLoss, "", 32},
    {"DnoneAfterData", {"--fault", "dnone"}, {"-c", "hello"}, Expect::WaitsWithoutLoss, "", 16},
    // An EEPROM write whose write buffer never drains: the polls between
    // data commands must report that buffer, or words are lost.
    {"StallEeprom", {"--buffer", "32", "--fault", "stall"}, {"-w", "@text"}, Expect::WaitsWithoutLoss,
     "256 Kbit eeprom found.\n", 32},
};

struct Outcome {
    RunResult result;
    LedSimSummary summary;
    std::string columns;
    std::string log;
    bool lock_left = false; // ledtick's lock file of the board's port outlived it
};

// A run that fails waits on the line, it does not spin: its CPU time stays
// well under its wall time.
void expect_no_busy_wait(const RunResult &res)
{
    double share = testutil::cpu_share(res);
    EXPECT_LT(share, 0.5) << res.cpu_s << " s of CPU in " << res.wall_s << " s";
    testing::Test::RecordProperty("cpu_share", std::to_string(share));
}

// Empty "sc_data" commands in ledsim's log: the flow control's polls.
long polls_in(const std::string &log)
{
    static const std::regex poll_line("^ *[0-9]+ < sc_data$");
    std::istringstream in(log);
    std::string line;
    long n = 0;
    while (std::getline(in, line))
        n += std::regex_match(line, poll_line) ? 1 : 0;
    return n;
}

class BoardFault : public testing::TestWithParam<FaultCase> {
protected:
    // ledtick with Debian's fonts and the fastest scroll against ledsim with
    // `sim` options; "@text" in the arguments names a small text file.
    Outcome run(std::vector<std::string> sim, const std::vector<std::string> &args, double limit_s)
    {
        sim.insert(sim.begin(), {"--column-ms", "1"});
        LedSim board(sim);
        std::vector<std::string> full = {"-Q", "-t", board.link(), "-a", misc_fonts + "/8x16rk.pcf.gz",
                                         "-k", misc_fonts + "/jiskan16.pcf.gz", "-d", "1"};
        for (const std::string &a : args)
            full.push_back(a == "@text" ? dir.write("text.txt", "EEPROM text\n") : a);
        RunOptions opt;
        opt.cwd = dir.path();
        opt.timeout_s = limit_s;
        Outcome r;
        r.result = testutil::run_program(LEDTICK_BIN, full, opt);
        std::string port = board.port();
        r.lock_left = access(("/run/lock/LCK.." + port.substr(port.rfind('/') + 1)).c_str(), F_OK) == 0;
        EXPECT_EQ(board.stop(), 0) << board.err();
        r.summary = board.summary();
        r.columns = board.columns();
        r.log = board.log();
        return r;
    }

    // The same run against a board without the fault.
    Outcome sound_run(const FaultCase &c)
    {
        std::vector<std::string> sim;
        for (size_t i = 0; i < c.sim.size(); i++) {
            if (c.sim[i] == "--fault")
                i++;
            else
                sim.push_back(c.sim[i]);
        }
        return run(sim, c.args, hang_limit_s);
    }

    ScratchDir dir;
};

TEST_P(BoardFault, UserSeesTheRightOutcome)
{
    const FaultCase &c = GetParam();
    bool waits = c.expect == Expect::WaitsWithoutLoss;
    // A waiting run is stopped after a few seconds: long enough for its
    // words and many polls, far from the bounds of the ending runs.
    Outcome r = run(c.sim, c.args, waits ? 5 : hang_limit_s);
    const RunResult &res = r.result;

    if (waits) {
        EXPECT_TRUE(res.timed_out) << "ended on its own: status " << res.status << ", " << res.err;
        EXPECT_EQ(res.err, c.message);
        EXPECT_GT(r.summary.received, 0);
        EXPECT_LE(r.summary.received, c.max_words);
        EXPECT_EQ(r.summary.dropped, 0);
        EXPECT_GE(polls_in(r.log), 1) << "no flow-control poll";
        return;
    }
    ASSERT_FALSE(res.timed_out) << "hangs: " << res.err;

    bool failed = res.status == 1;
    if (c.expect == Expect::Message) {
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, c.message);
        EXPECT_EQ(r.summary.dropped, 0);
        EXPECT_FALSE(r.lock_left) << "the lock file stayed";
        expect_no_busy_wait(res);
        return;
    }
    if (c.expect == Expect::MessageOrSame && failed) {
        static const std::regex timeout_message("response timeout to \"[^\"]*\"\n\n");
        EXPECT_TRUE(std::regex_match(res.err, timeout_message)) << res.err;
        EXPECT_EQ(r.summary.dropped, 0);
        testing::Test::RecordProperty("outcome", "message");
        return;
    }
    // A completed run: what a sound board gets, and nothing dropped.
    Outcome sound = sound_run(c);
    ASSERT_EQ(sound.result.status, 0) << sound.result.err;
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, sound.result.err);
    EXPECT_EQ(r.summary.dropped, 0);
    EXPECT_GT(r.summary.received, 0);
    EXPECT_EQ(r.columns, sound.columns);
    testing::Test::RecordProperty("outcome", "completed");
    testing::Test::RecordProperty("words", std::to_string(r.summary.received));
}

INSTANTIATE_TEST_SUITE_P(Faults, BoardFault, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// ---- The port that does not open -------------------------------------------

// A run that ends well, one that ends in a fatal error and one stopped from
// outside (SIGTERM) each leave the board's port with the settings it had.
TEST(Port, KeepsItsLineSettingsAfterARunHoweverItEnds)
{
    const struct {
        const char *what;
        std::vector<std::string> fault;
        int status;
    } runs[] = {
        {"sound board", {}, 0},
        {"fatal error", {"--fault", "no-ok"}, 1},
        {"stopped by a signal", {"--buffer", "32", "--fault", "stall"}, 128 + SIGTERM},
    };
    for (const auto &f : runs) {
        SCOPED_TRACE(f.what);
        std::vector<std::string> sim = {"--column-ms", "1"};
        sim.insert(sim.end(), f.fault.begin(), f.fault.end());
        LedSim board(sim);
        std::string before = line_settings(board.port());
        ASSERT_NE(before, "unreadable");
        ScratchDir dir;
        RunOptions opt;
        opt.cwd = dir.path();
        opt.timeout_s = 5; // the stalled run is stopped then, with SIGTERM
        RunResult r = testutil::run_program(LEDTICK_BIN,
                                            {"-Q", "-t", board.link(), "-a", misc_fonts + "/8x16rk.pcf.gz", "-k",
                                             misc_fonts + "/jiskan16.pcf.gz", "-d", "1", "-c", long_text},
                                            opt);
        EXPECT_EQ(r.status, f.status) << r.err;
        EXPECT_EQ(line_settings(board.port()), before);
        EXPECT_EQ(board.stop(), 0) << board.err();
    }
}

// Runs ledtick as user nobody, whom the port's permissions and exclusive
// flag keep out (root passes both); as ledtick alone for an ordinary user.
RunResult run_as_nobody(const std::vector<std::string> &args, const RunOptions &opt)
{
    if (geteuid() != 0)
        return testutil::run_program(LEDTICK_BIN, args, opt);
    std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups", LEDTICK_BIN};
    full.insert(full.end(), args.begin(), args.end());
    return testutil::run_program("/usr/bin/setpriv", full, opt);
}

// Every way in which the port fails to open: the same first line, then the
// cause.
TEST(Port, ThatDoesNotOpenNamesTheCause)
{
    ScratchDir dir;
    PtyPeer peer;
    const std::string &tty = peer.slave();
    struct stat st = {};
    ASSERT_EQ(stat(tty.c_str(), &st), 0);
    struct group *g = getgrgid(st.st_gid);
    const std::string group = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    // A live lock file of this test's process, under the name ledtick
    // writes, in the machine's lock folder, which ledtick always uses.
    const std::string lock = "/run/lock/LCK.." + tty.substr(tty.rfind('/') + 1);
    const std::string self = std::to_string(getpid());
    std::string self_name = testutil::read_file("/proc/self/comm");
    self_name.erase(self_name.find('\n'));

    struct Case {
        const char *what;
        std::string port;
        bool as_nobody;
        std::function<void(int fd)> hold; // what the test does to the port first
        std::string cause;
    } cases[] = {
        {"no such device", dir.file("no-such-tty"), false, nullptr, "no such device"},
        {"a group's port", tty, true, [&](int) { chmod(tty.c_str(), 0660); },
         "permission denied: members of group \"" + group + "\" may open it"},
        {"the owner's port", tty, true, [&](int) { chmod(tty.c_str(), 0600); }, "permission denied"},
        {"exclusive", tty, true,
         [&](int fd) {
             chmod(tty.c_str(), 0666);
             ioctl(fd, TIOCEXCL);
         },
         "busy: another program has it open exclusively"},
        {"locked device", tty, false, [](int fd) { flock(fd, LOCK_EX); },
         "busy: another program holds a lock on the device"},
        {"lock file", tty, false,
         [&](int) {
             int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             ASSERT_GE(fd, 0) << lock;
             std::string text = std::string(10 - self.size(), ' ') + self + "\n";
             ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
             close(fd);
         },
         "busy: held by process " + self + " (" + self_name + "), lock file " + lock},
    };
    unlink(lock.c_str()); // stale, from an earlier user of the number
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        if (c.hold)
            c.hold(fd);
        RunOptions opt;
        opt.cwd = dir.path();
        opt.timeout_s = 20;
        const std::vector<std::string> args = {"-Q", "-t", c.port, "-c", "A"};
        RunResult r = c.as_nobody ? run_as_nobody(args, opt) : testutil::run_program(LEDTICK_BIN, args, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tty port \"" + c.port + "\" not found.\n" + c.cause + "\n");
        ioctl(fd, TIOCNXCL);
        close(fd);
        unlink(lock.c_str());
    }
}

// Every kind that ledsim offers is described in its manual page and the README.
TEST(Faults, EveryKindIsDocumented)
{
    ScratchDir dir;
    RunOptions opt;
    opt.cwd = dir.path();
    RunResult help = testutil::run_program(LEDSIM_BIN, {"--help"}, opt);
    ASSERT_EQ(help.status, 0);
    std::string page = testutil::read_file(std::string(TESTS_DIR) + "/../man/ledsim.1");
    std::string readme = testutil::read_file(std::string(TESTS_DIR) + "/../README.md");
    // The kinds are the indented lines after "--fault KIND".
    static const std::regex kind_line("^ {20,}([a-z-]+)(:[A-Z]+)? ");
    std::istringstream in(help.out.substr(help.out.find("--fault")));
    std::string line;
    int kinds = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, kind_line))
            continue;
        std::string kind = m[1];
        std::string roff_kind = std::regex_replace(kind, std::regex("-"), "\\-");
        kinds++;
        EXPECT_NE(page.find(roff_kind), std::string::npos) << kind << " is missing in ledsim.1";
        EXPECT_NE(readme.find("`" + kind), std::string::npos) << kind << " is missing in README.md";
    }
    EXPECT_GE(kinds, 10);
}

TEST(Faults, BadValuesAreRefused)
{
    ScratchDir dir;
    RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_s = 10;
    const std::pair<std::string, std::string> bad[] = {
        {"garbage:1001", "use garbage:PERMILLE"},
        {"garbage", "use garbage:PERMILLE"},
        {"hangup-after:-1", "use hangup-after:N"},
        {"stall:1", "use stall without a value"},
    };
    for (const auto &b : bad) {
        RunResult r = testutil::run_program(LEDSIM_BIN, {"--fault", b.first}, opt);
        EXPECT_EQ(r.status, 1) << b.first;
        EXPECT_NE(r.err.find(b.second), std::string::npos) << r.err;
    }
}

} // namespace

// ledtick beside Debian's minicom on the same port (ledsim's): minicom marks
// a device in a subfolder of /dev with a lock named after its path
// (LCK..pts_N), which ledtick must honour as it honours its own form.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ledsim_harness.h"
#include "testutil.h"
#include "tmux_session.h"

namespace {

using testutil::LedSim;
using testutil::misc_fonts;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::ScratchDir;
using testutil::TmuxSession;

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Waits until `path` exists (or, with `gone`, no longer exists).
bool wait_for_file(const std::string &path, bool gone, double timeout_s = 15)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (exists(path) == gone) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(Minicom, ItsLockOnThePortKeepsLedtickOffUntilItEnds)
{
    std::string minicom = testutil::find_program("minicom");
    ASSERT_FALSE(minicom.empty()) << "minicom is not installed (scripts/packages lists it)";
    LedSim board;
    const std::string &port = board.port(); // /dev/pts/N
    std::string lock = "/run/lock/LCK..pts_" + port.substr(port.rfind('/') + 1);
    ASSERT_FALSE(exists(lock));

    // minicom with its own settings file, which sends the board no modem
    // strings, in a terminal of its own.
    ScratchDir home;
    home.write(".minirc.dfl", "pu minit\npu mreset\n");
    TmuxSession term("HOME=" + home.path() + " " + minicom + " -D " + port + " -b 19200", 80, 24);
    ASSERT_TRUE(wait_for_file(lock, false)) << "minicom made no lock " << lock << ":\n" << term.capture();
    std::string minicom_lock = testutil::read_file(lock);

    ScratchDir dir;
    RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_s = 30;
    const std::vector<std::string> args = {"-Q", "-t", board.link(), "-a", misc_fonts + "/8x16rk.pcf.gz",
                                           "-k", misc_fonts + "/jiskan16.pcf.gz", "-d", "1", "-c", "A"};
    RunResult busy = testutil::run_program(LEDTICK_BIN, args, opt);
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.err, "tty port \"" + board.link() + "\" not found.\nbusy: held by process " +
                            std::to_string(std::stol(minicom_lock)) + " (minicom), lock file " + lock + "\n");
    EXPECT_EQ(testutil::read_file(lock), minicom_lock); // left alone

    // minicom ends on SIGTERM and removes its lock; then the port is free.
    pid_t pid = static_cast<pid_t>(std::stol(minicom_lock)); // ten characters and a line end
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_for_file(lock, true)) << "minicom kept its lock";
    RunResult free = testutil::run_program(LEDTICK_BIN, args, opt);
    EXPECT_EQ(free.status, 0) << free.err;
    ASSERT_EQ(board.stop(), 0);
    std::vector<std::string> cmds = testutil::logged_commands(board.log());
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "echo 0"), 1); // the second run's alone
    EXPECT_FALSE(exists(lock));
}

} // namespace

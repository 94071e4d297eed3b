// The service ledtick@.service, run as its unit file writes it: the command
// lines are read from service/ledtick@.service (the file that the package
// installs, test_deb checks that), with the instance, the programs and the
// folders of /dev, /run and /etc mapped to the test's own, and run against
// ledsim on a FIFO as systemd would run them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ledsim_harness.h"
#include "testutil.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string unit_path = TESTS_DIR "/../service/ledtick@.service";
const std::string rc_path = TESTS_DIR "/../service/ledtickrc";
const std::string instance = "ttyLED0";

// The words of a command line as systemd splits them: blanks separate,
// single or double quotes group.
std::vector<std::string> split_command(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char c : line) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0)
        throw std::runtime_error("unbalanced quote in: " + line);
    if (in_word)
        words.push_back(word);
    return words;
}

// The unit's [Service] settings as they are run here: the specifiers
// replaced (an unknown one fails the test, so that the test cannot drift
// from the file), and the paths of the installed system mapped to the
// test's.
class Unit {
public:
    Unit(const std::string &dev_dir, const std::string &run_dir, const std::string &rc = rc_path)
    {
        // The FIFO's owner is the test's own user.
        std::string owner = std::to_string(getuid()) + ":" + std::to_string(getgid());
        paths_ = {{"/usr/bin/ledtick", LEDTICK_BIN},
                  {"/etc/ledtick/ledtickrc", rc},
                  {"ledtick:ledtick", owner},
                  {"/run/ledtick/", run_dir + "/"},
                  {"/dev/", dev_dir + "/"}};
        std::string section;
        for (const std::string &line : testutil::lines_of(testutil::read_file(unit_path))) {
            if (line.empty() || line[0] == '#' || line[0] == ';')
                continue;
            if (line[0] == '[') {
                section = line;
                continue;
            }
            size_t eq = line.find('=');
            if (section == "[Service]" && eq != std::string::npos)
                service_[line.substr(0, eq)].push_back(line.substr(eq + 1));
        }
    }

    // The command lines of `key` (ExecStart and the like), ready to run:
    // the prefixes of the program's name ("+": with full privileges) dropped.
    std::vector<std::vector<std::string>> commands(const std::string &key) const
    {
        std::vector<std::vector<std::string>> out;
        auto it = service_.find(key);
        if (it == service_.end())
            return out;
        for (const std::string &line : it->second) {
            std::vector<std::string> words = split_command(line);
            if (!words.empty())
                words[0].erase(0, words[0].find_first_not_of("+-@!:"));
            for (std::string &w : words)
                w = map_paths(expand(w));
            out.push_back(words);
        }
        return out;
    }

    std::string value(const std::string &key) const
    {
        auto it = service_.find(key);
        return it == service_.end() ? std::string() : it->second.back();
    }

private:
    static std::string expand(const std::string &word)
    {
        std::string out;
        for (size_t i = 0; i < word.size(); i++) {
            if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '$') {
                out += word[i++]; // "$$" is a plain "$"
                continue;
            }
            if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '{')
                throw std::runtime_error("environment variable not known to the test: " + word);
            if (word[i] != '%') {
                out += word[i];
                continue;
            }
            char spec = i + 1 < word.size() ? word[++i] : '\0';
            if (spec == 'i' || spec == 'I')
                out += instance; // a plain name: escaped and unescaped alike
            else if (spec == '%')
                out += '%';
            else
                throw std::runtime_error(std::string("specifier %") + spec + " not known to the test: " + word);
        }
        return out;
    }

    std::string map_paths(const std::string &word) const
    {
        std::string out;
        for (size_t i = 0; i < word.size();) {
            bool mapped = false;
            for (const auto &[from, to] : paths_) {
                if (word.compare(i, from.size(), from) == 0) {
                    out += to;
                    i += from.size();
                    mapped = true;
                    break;
                }
            }
            if (!mapped)
                out += word[i++];
        }
        return out;
    }

    std::vector<std::pair<std::string, std::string>> paths_;
    std::map<std::string, std::vector<std::string>> service_;
};

// The service's main process: started like systemd starts it, stopped with
// SIGTERM like systemctl stop.
class MainProcess {
public:
    MainProcess(const std::vector<std::string> &argv, const testutil::ScratchDir &dir) : err_path_(dir.file("service.err"))
    {
        pid_ = testutil::spawn_logged(argv, dir.path(), err_path_);
    }
    ~MainProcess()
    {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    MainProcess(const MainProcess &) = delete;
    MainProcess &operator=(const MainProcess &) = delete;

    bool running()
    {
        int st;
        if (status_ == -1 && waitpid(pid_, &st, WNOHANG) == pid_)
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_ == -1;
    }
    // The exit status (128 + signal), or -1 when it still runs after `timeout_s`.
    int wait(double timeout_s)
    {
        auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
        while (running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return status_;
    }
    int stop()
    {
        if (running())
            kill(pid_, SIGTERM);
        return wait(10);
    }
    std::string err() const { return testutil::read_file(err_path_); }

private:
    std::string err_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// One writer: opens the FIFO (waiting, within a bound, for its reader as a
// shell's redirection would), writes `text` in one write and closes it.
void write_fifo(const std::string &fifo, const std::string &text)
{
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int fd;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        ASSERT_TRUE(errno == ENXIO && Clock::now() < deadline) << fifo << ": " << strerror(errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// The column words of the board's sc_data commands so far, from its log.
std::vector<std::string> words_received(const testutil::LedSim &sim)
{
    std::vector<std::string> words;
    for (const std::string &cmd : testutil::logged_commands(sim.log())) {
        std::vector<std::string> w = testutil::split_words(cmd);
        if (!w.empty() && w[0] == "sc_data")
            words.insert(words.end(), w.begin() + 1, w.end());
    }
    return words;
}

// The words without the blank ones. The service's idle setting lets each
// message scroll off with blank columns when its writer pauses, and where a
// pause falls depends on timing; the text's own columns do not.
std::vector<std::string> non_blank(std::vector<std::string> words)
{
    words.erase(std::remove(words.begin(), words.end(), "0"), words.end());
    return words;
}

bool wait_for_words(const testutil::LedSim &sim, size_t count, double timeout_s = 20)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
    while (words_received(sim).size() < count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A board of 64 words whose columns leave every 4 ms (the service's speed
// 4 times 1 ms), so that a text of ten times its buffer takes seconds.
std::vector<std::string> board_options(const std::string &link, std::vector<std::string> more = {})
{
    std::vector<std::string> o = {"--link", link, "--buffer", "64", "--column-ms", "1"};
    o.insert(o.end(), more.begin(), more.end());
    return o;
}

// What the board gets from `text` when ledtick reads it, with the service's
// settings, from a plain file: the column words of one run.
std::string reference_columns(const std::string &text)
{
    testutil::ScratchDir dir;
    testutil::LedSim sim(board_options(dir.file("port")));
    testutil::RunOptions opt;
    opt.cwd = dir.path();
    opt.stdin_data = text;
    testutil::RunResult r = testutil::run_program(LEDTICK_BIN, {"-Q", "-f", rc_path, "-t", sim.link(), "-s"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    sim.stop();
    std::vector<std::string> runs = testutil::lines_of(sim.columns());
    return runs.empty() ? std::string() : runs.back();
}

// A stopped service leaves a link that leads nowhere where its FIFO was: a
// writer's open fails, also one that may create files (root's, which
// would otherwise leave a plain file whose text nobody reads).
void expect_writers_fail(const std::string &fifo)
{
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0) << fifo;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << fifo;
    int fd = open(fifo.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0644);
    EXPECT_LT(fd, 0) << "a writer's open succeeded on a stopped service";
    EXPECT_EQ(errno, ENOENT) << strerror(errno);
    if (fd >= 0)
        close(fd);
}

// The folders that stand in for /dev and /run/ledtick, with a run-control
// file in the home and working folder that ledtick must not read (it would
// end the run: the key is unknown).
struct ServiceFolders {
    testutil::ScratchDir dev, run, home;
    std::string fifo = run.file(instance);
    Unit unit;
    explicit ServiceFolders(const std::string &rc = rc_path) : unit(dev.path(), run.path(), rc)
    {
        home.write(".ledtickrc", "not_a_key = 1\n");
    }

    void run_all(const std::string &key)
    {
        testutil::RunOptions opt;
        opt.cwd = home.path();
        for (const std::vector<std::string> &cmd : unit.commands(key)) {
            std::vector<std::string> args(cmd.begin() + 1, cmd.end());
            testutil::RunResult r = testutil::run_program(cmd[0], args, opt);
            EXPECT_EQ(r.status, 0) << key << ": " << r.err;
        }
    }
    MainProcess start()
    {
        std::vector<std::vector<std::string>> main = unit.commands("ExecStart");
        if (main.size() != 1)
            throw std::runtime_error("the unit has not one ExecStart");
        return MainProcess(main[0], home);
    }
};

} // namespace

// What systemd alone can show: a run that fails starts again, and the
// service runs as its own user with access to the serial ports.
TEST(Service, UnitRestartsOnFailureAndRunsUnprivileged)
{
    ServiceFolders f;
    EXPECT_EQ(f.unit.value("Restart"), "on-failure");
    EXPECT_NE(f.unit.value("RestartSec"), "");
    EXPECT_EQ(f.unit.value("User"), "ledtick");
    EXPECT_EQ(f.unit.value("Group"), "ledtick");
    EXPECT_EQ(f.unit.value("SupplementaryGroups"), "dialout");
}

// The sandbox, as systemd-analyze rates the unit without a running systemd:
// the figure must not rise above what the unit reached (lower is safer).
TEST(Service, SecurityExposureStaysAtMostOnePointFive)
{
    std::string analyze = testutil::find_program("systemd-analyze");
    ASSERT_FALSE(analyze.empty()) << "systemd-analyze (Debian package systemd) is missing";
    testutil::ScratchDir dir;
    testutil::RunOptions opt;
    opt.cwd = dir.path();
    testutil::RunResult r = testutil::run_program(analyze, {"security", "--offline=yes", unit_path}, opt);
    static const std::regex overall("Overall exposure level for [^:]*: ([0-9]+\\.[0-9]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, overall)) << r.out << r.err;
    EXPECT_LE(std::stod(m[1]), 1.5) << r.out;
}

// A bad setting ends the run at once, before the port is touched, with
// ledtick's own message and the status that the unit does not restart.
TEST(Service, BadSettingEndsTheRunWithTheStatusThatIsNotRestarted)
{
    testutil::ScratchDir etc;
    ServiceFolders f(etc.write("ledtickrc", "encoding = utf8\nspeed = fast\n"));
    EXPECT_EQ(f.unit.value("RestartPreventExitStatus"), "78");
    testutil::LedSim sim(board_options(f.dev.file(instance)));
    f.run_all("ExecStartPre");
    MainProcess service = f.start();
    EXPECT_EQ(service.wait(20), 78);
    EXPECT_TRUE(testutil::contains(service.err(), "Bad speed value:\"fast\" found, it shoud be integer")) << service.err();
    EXPECT_TRUE(testutil::logged_commands(sim.log()).empty()) << sim.log();
}

// A board that stops answering while its port stays ends the run with
// ledtick's message and status 1, a failure that systemd restarts.
TEST(Service, BoardThatStopsAnsweringEndsTheRunWithStatusOne)
{
    ServiceFolders f;
    testutil::LedSim sim(board_options(f.dev.file(instance), {"--fault", "silent-after:7"}));
    f.run_all("ExecStartPre");
    MainProcess service = f.start();
    write_fifo(f.fifo, "Meeting at 3\n");
    EXPECT_EQ(service.wait(60), 1) << service.err();
    EXPECT_TRUE(testutil::contains(service.err(), "timeout")) << service.err();
    EXPECT_EQ(f.unit.value("Restart"), "on-failure");
}

TEST(Service, WritersComeAndGoAndALongTextLosesNothing)
{
    ServiceFolders f;
    testutil::LedSim sim(board_options(f.dev.file(instance)));
    // A file that root wrote while the service was down gives way to the FIFO.
    f.run.write(instance, "stale\n");
    f.run_all("ExecStartPre");
    struct stat st;
    ASSERT_EQ(stat(f.fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0620u) << "the owner reads, the group writes, nobody else";

    const std::string first = "Meeting at 3 \n";
    // Ten times the board's 64 words and more: 104 blanks and letters of 8
    // columns and 4 Kanji of 16, in one write of less than PIPE_BUF bytes.
    std::string second = "漢字かな";
    while (second.size() < 4 * 3 + 104)
        second += "Lunch is ready. ";
    second.resize(4 * 3 + 104);
    second += "\n";
    const std::vector<std::string> want_first = testutil::split_words(reference_columns(first));
    const std::string want_all = reference_columns(first + second);
    ASSERT_GT(testutil::split_words(want_all).size(), 10u * 64);

    MainProcess service = f.start();
    write_fifo(f.fifo, first);
    EXPECT_TRUE(wait_for_words(sim, want_first.size())) << service.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(service.running()) << "the run ended when the first writer closed: " << service.err();
    std::vector<std::string> got_first = words_received(sim);
    got_first.resize(std::min(got_first.size(), want_first.size()));
    EXPECT_EQ(got_first, want_first);

    write_fifo(f.fifo, second);
    EXPECT_TRUE(wait_for_words(sim, testutil::split_words(want_all).size())) << service.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(service.running()) << "the run ended when the second writer closed: " << service.err();

    // systemctl stop: SIGTERM, which systemd takes for a clean stop; then
    // the FIFO goes, so that a writer fails at once instead of waiting.
    EXPECT_EQ(service.stop(), 128 + SIGTERM);
    EXPECT_EQ(service.err(), "");
    f.run_all("ExecStopPost");
    expect_writers_fail(f.fifo);

    sim.stop();
    EXPECT_EQ(sim.summary().dropped, 0);
    std::vector<std::string> runs = testutil::lines_of(sim.columns());
    ASSERT_EQ(runs.size(), 1u) << "one display run for the whole service";
    EXPECT_EQ(non_blank(testutil::split_words(runs[0])), non_blank(testutil::split_words(want_all)));
}

// A board whose line goes, port and all (an adapter pulled out: ledsim
// closes the line and its link goes), ends the run with ledtick's message
// and status 0, which systemd does not restart: the device's coming back
// starts the instance. The stop and start commands that follow serve the
// board that is there again under the same name.
TEST(Service, PortThatGoesEndsTheRunWithoutARestartAndTheNextStartServesItAgain)
{
    ServiceFolders f;
    // Five set-up commands, sc_clear and sc_scroll are answered; the first
    // character's command finds the line gone.
    auto sim = std::make_unique<testutil::LedSim>(board_options(f.dev.file(instance), {"--fault", "hangup-after:7"}));
    f.run_all("ExecStartPre");
    {
        MainProcess service = f.start();
        write_fifo(f.fifo, "Meeting at 3\n");
        EXPECT_EQ(service.wait(20), 0) << service.err();
        EXPECT_TRUE(testutil::contains(service.err(), "io error")) << service.err();
    }
    f.run_all("ExecStopPost");
    expect_writers_fail(f.fifo);

    sim->stop();
    sim = std::make_unique<testutil::LedSim>(board_options(f.dev.file(instance)));
    f.run_all("ExecStartPre");
    MainProcess service = f.start();
    const std::string text = "Back again \n";
    const std::vector<std::string> want = testutil::split_words(reference_columns(text));
    write_fifo(f.fifo, text);
    EXPECT_TRUE(wait_for_words(*sim, want.size())) << service.err();
    EXPECT_EQ(words_received(*sim), want);
    EXPECT_TRUE(service.running()) << service.err();
}

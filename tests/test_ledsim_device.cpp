// ledsim on an existing serial device (--device): two pseudo-terminal pairs
// joined by a relay stand for two serial adapters and a null-modem cable,
// ledsim on one end, ledtick on the other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ledsim_harness.h"
#include "pty_peer.h"

using testutil::LedSim;
using testutil::contains;
using testutil::misc_fonts;
using testutil::seconds_since;

namespace {

// One end of the cable: a pseudo-terminal pair whose slave is the "device".
// The slave is held open here, so that the pair lives while its user comes
// and goes.
struct Adapter {
    int master = -1;
    int slave = -1;
    std::string name;

    Adapter()
    {
        // Close-on-exec: a child (ledsim, ledtick) that kept the master open
        // would keep the pair alive after unplug().
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        name = ptsname(master);
        slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios tio;
        if (slave < 0 || tcgetattr(slave, &tio) != 0)
            throw std::runtime_error("cannot open " + name);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Adapter() { unplug(); }
    Adapter(const Adapter &) = delete;
    Adapter &operator=(const Adapter &) = delete;

    // The other end of the device goes away: its user sees a hang-up.
    void unplug()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
        master = slave = -1;
    }
};

// Two adapters and a null-modem cable: a thread copies every byte from one
// master to the other. ledsim opens board_port() (a link that plug_board()
// re-points), ledtick opens host_port().
class NullModem {
public:
    NullModem() : board_(new Adapter), host_(new Adapter)
    {
        board_link_ = dir_.file("board-port");
        relink();
        start();
    }
    ~NullModem() { stop(); }

    std::string board_port() const { return board_link_; }
    std::string host_port() const { return host_->name; }
    int board_slave() const { return board_->slave; }

    // Pulls the board's adapter out.
    void unplug_board()
    {
        stop();
        board_->unplug();
        start();
    }
    // Plugs a new adapter in where the board's was (a new device, same name).
    void plug_board()
    {
        stop();
        board_.reset(new Adapter);
        relink();
        start();
    }

private:
    void relink()
    {
        std::string tmp = board_link_ + ".new";
        unlink(tmp.c_str());
        if (symlink(board_->name.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), board_link_.c_str()) != 0)
            throw std::runtime_error("cannot link " + board_link_);
    }
    void start()
    {
        running_ = true;
        relay_ = std::thread([this] { relay(); });
    }
    void stop()
    {
        running_ = false;
        if (relay_.joinable())
            relay_.join();
    }
    static void copy(int from, int to)
    {
        char buf[4096];
        ssize_t n = from >= 0 ? read(from, buf, sizeof buf) : -1;
        for (ssize_t done = 0; n > 0 && to >= 0 && done < n;) {
            ssize_t w = write(to, buf + done, (size_t)(n - done));
            if (w > 0)
                done += w;
            else if (w < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
    }
    void relay()
    {
        while (running_) {
            struct pollfd p[2] = {{board_->master, POLLIN, 0}, {host_->master, POLLIN, 0}};
            if (poll(p, 2, 10) <= 0)
                continue;
            if (p[0].revents & POLLIN)
                copy(board_->master, host_->master);
            if (p[1].revents & POLLIN)
                copy(host_->master, board_->master);
        }
    }

    testutil::ScratchDir dir_;
    std::unique_ptr<Adapter> board_, host_;
    std::string board_link_;
    std::thread relay_;
    std::atomic<bool> running_{false};
};

testutil::RunResult run_ledtick(const std::string &port, const std::vector<std::string> &args)
{
    testutil::ScratchDir cwd;
    std::vector<std::string> full = {"-Q", "-t", port, "-F", misc_fonts, "-a", "8x16rk.pcf.gz",
                                     "-k", "jiskan16.pcf.gz", "-d", "1", "-e", "euc"};
    full.insert(full.end(), args.begin(), args.end());
    testutil::RunOptions opt;
    opt.cwd = cwd.path();
    opt.timeout_s = 30;
    return testutil::run_program(LEDTICK_BIN, full, opt);
}

const std::string message = "LED \xb4\xc1\xbb\xfa"; // "LED 漢字" in EUC-JP

bool wait_for_log(const LedSim &sim, const std::string &part, int count = 1)
{
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        std::string log = sim.log();
        int seen = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            seen++;
        if (seen >= count)
            return true;
        if (seconds_since(t0) > 10)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

TEST(LedsimDevice, ServesLedtickAsOnItsOwnPseudoTerminal)
{
    // The same message and EEPROM write against ledsim on its own
    // pseudo-terminal and against ledsim on the far end of the cable.
    testutil::ScratchDir texts;
    std::string rom_text = texts.write("rom.txt", message + "\nABC\n");
    auto runs = [&](const std::string &port) {
        testutil::RunResult shown = run_ledtick(port, {"-c", message});
        EXPECT_EQ(shown.status, 0) << shown.err;
        testutil::RunResult written = run_ledtick(port, {"-w", rom_text});
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(written.err, "256 Kbit eeprom found.\n");
    };
    LedSim own({"--column-ms", "1"});
    runs(own.link());
    ASSERT_EQ(own.stop(), 0);

    NullModem cable;
    LedSim far({"--column-ms", "1", "--device", cable.board_port()});
    EXPECT_TRUE(contains(far.err(), "ledsim: board on " + cable.board_port() + "\n")) << far.err();
    runs(cable.host_port());
    ASSERT_EQ(far.stop(), 0);

    EXPECT_EQ(far.columns(), own.columns());
    EXPECT_NE(far.columns().find_first_not_of(" \n"), std::string::npos);
    EXPECT_EQ(far.summary().dropped, 0);
    EXPECT_EQ(far.summary().unanswered, 0);
    EXPECT_EQ(far.summary().received, own.summary().received);
}

TEST(LedsimDevice, SetsTheBoardsLine)
{
    // Raw 8N2 at --baud, 19200 when not given; no flow control, and the
    // carrier watched, so that a host that closes the line hangs it up.
    struct Case {
        std::vector<std::string> options;
        speed_t speed;
    } cases[] = {
        {{}, B19200},
        {{"--baud", "9600"}, B9600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[1]);
        NullModem cable;
        std::vector<std::string> options = {"--device", cable.board_port()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        LedSim sim(options);
        struct termios tio;
        ASSERT_EQ(tcgetattr(cable.board_slave(), &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB | CLOCAL | CRTSCTS | CREAD), (tcflag_t)(CS8 | CSTOPB | CREAD));
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
        EXPECT_EQ(sim.stop(), 0);
    }
}

TEST(LedsimDevice, KeepsServingAcrossAHangUp)
{
    NullModem cable;
    LedSim sim({"--device", cable.board_port()});
    testutil::RunResult first = run_ledtick(cable.host_port(), {"-n", "-c", "A"});
    EXPECT_EQ(first.status, 0) << first.err;

    // The adapter is pulled out, and a new one comes under the same name.
    cable.unplug_board();
    EXPECT_TRUE(wait_for_log(sim, "client closed the port")) << sim.log();
    EXPECT_TRUE(sim.running());
    cable.plug_board();
    EXPECT_TRUE(wait_for_log(sim, "client opened the port", 2)) << sim.log();
    testutil::RunResult second = run_ledtick(cable.host_port(), {"-n", "-c", "B"});
    EXPECT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.summary().dropped, 0);
}

TEST(LedsimDevice, OnceEndsAtTheHangUp)
{
    NullModem cable;
    LedSim sim({"--device", cable.board_port(), "--once"});
    testutil::RunResult r = run_ledtick(cable.host_port(), {"-n", "-c", "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Closing the port on the host's side is no hang-up on a cable without
    // modem lines: the board serves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sim.running());
    cable.unplug_board();
    EXPECT_EQ(sim.wait(), 0) << sim.err();
    EXPECT_TRUE(contains(sim.columns(), "\n")) << sim.columns();
    EXPECT_TRUE(contains(sim.err(), " 0 words dropped")) << sim.err();
}

TEST(LedsimDevice, RefusesWhatIsNoSerialDevice)
{
    testutil::ScratchDir dir;
    NullModem cable;
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--device", dir.file("missing")}, "ledsim: cannot open \"" + dir.file("missing") + "\": No such file or directory\n"},
        {{"--device", "/dev/null"}, "ledsim: \"/dev/null\" is no serial device\n"},
        {{"--device", dir.path()}, "ledsim: cannot open \"" + dir.path() + "\": Is a directory\n"},
        {{"--device", cable.board_port(), "--baud", "12345"}, "ledsim: a serial device cannot run at 12345 bits/s\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[1]);
        testutil::RunOptions opt;
        opt.cwd = dir.path();
        opt.timeout_s = 10;
        testutil::RunResult r = testutil::run_program(LEDSIM_BIN, c.options, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
}

// ledtick.exe, the Windows build, under Wine against ledsim: every case runs
// the same input through the Linux ledtick and through ledtick.exe and
// compares what the board received, the EEPROM's content, the exit status
// and the messages (standard error with CR LF read as LF).
//
// Wine gets one prefix in a scratch folder for the whole suite; a case
// links the prefix's dosdevices/comN to ledsim's pseudo-terminal, so that
// ledtick.exe opens "COMN" as Windows names a serial port.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ledsim_harness.h"
#include "testutil.h"

#ifndef LEDTICK_WIN_BUILD
#error "LEDTICK_WIN_BUILD must name the build folder of the Windows programs"
#endif

namespace {

using testutil::lines_of;

using testutil::LedSim;
using testutil::misc_fonts;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::ScratchDir;

const std::string win_build = LEDTICK_WIN_BUILD;
const std::string wine_bin = "/usr/bin/wine";

bool executable(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}

bool readable(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

// Standard error as the Linux build writes it: the Windows C library ends
// lines with CR LF.
std::string lf_lines(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

// The commands that the board received, from ledsim's log, without the
// polls of the scroll's end and of the free space, whose number depends on
// timing.
std::vector<std::string> board_commands(const std::string &log)
{
    std::vector<std::string> cmds;
    static const std::regex cmd_line("^ *[0-9]+ < (.*)$");
    for (const std::string &line : lines_of(log)) {
        std::smatch m;
        if (std::regex_match(line, m, cmd_line) && m[1] != "sc_mode" && m[1] != "sc_data")
            cmds.push_back(m[1]);
    }
    return cmds;
}

// The Wine prefix of the whole suite, made once (wineboot is slow), with
// what the suite needs; `missing` names what is not there.
struct Wine {
    ScratchDir dir;
    std::string prefix = dir.file("prefix");
    std::string missing;

    Wine()
    {
        for (const std::string &exe : {win_build + "/src/ledtick.exe", win_build + "/tests/win/utf8_map.exe"})
            if (!readable(exe))
                missing += exe + " (build the Windows programs: cmake -S . -B build-win "
                                 "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake, then cmake --build build-win); ";
        if (!executable(wine_bin))
            missing += wine_bin + " (Debian packages wine and wine64); ";
        if (!missing.empty())
            return;
        auto t0 = std::chrono::steady_clock::now();
        RunResult r = run({"wineboot", "-i"}, dir.path());
        RunResult w = testutil::run_program("/usr/bin/wineserver", {"-w"}, options(dir.path()));
        if (r.status != 0 || !std::filesystem::exists(prefix + "/dosdevices"))
            missing += "a Wine prefix (wineboot ended with status " + std::to_string(r.status) + ": " + r.err + ")";
        // One server for the whole suite (it stays a minute after the last
        // run), its output apart from every run's: a server started by a run
        // writes into that run's standard error, and it reports a port whose
        // line hangs up there at length.
        testutil::run_program("/usr/bin/wineserver", {"-p60"}, options(dir.path()));
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fprintf(stderr, "wine prefix %s made in %.1f s\n", prefix.c_str(), s);
    }
    ~Wine()
    {
        if (missing.empty())
            testutil::run_program("/usr/bin/wineserver", {"-k"}, options(dir.path()));
    }

    RunOptions options(const std::string &cwd, const std::string &stdin_data = "") const
    {
        RunOptions opt;
        opt.cwd = cwd;
        opt.stdin_data = stdin_data;
        // Wine reads the words of the command line in the locale's encoding;
        // LC_ALL, so that no locale of the caller's overrides it. C.UTF-8
        // gives the prefix the ANSI code page 1252, which has no Japanese.
        opt.env = {{"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"},
                   {"WINEDLLOVERRIDES", "mscoree,mshtml="}, {"DISPLAY", ""}};
        return opt;
    }

    RunResult run(const std::vector<std::string> &args, const std::string &cwd, const std::string &stdin_data = "",
                  std::vector<std::pair<std::string, std::string>> env = {}) const
    {
        RunOptions opt = options(cwd, stdin_data);
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        return testutil::run_program(wine_bin, args, opt);
    }

    // Makes COMn of the prefix the pseudo-terminal `tty`.
    void link_port(int n, const std::string &tty) const
    {
        std::string link = prefix + "/dosdevices/com" + std::to_string(n);
        unlink(link.c_str());
        if (symlink(tty.c_str(), link.c_str()) != 0)
            ADD_FAILURE() << "cannot link " << link;
    }
};

Wine *wine = nullptr;

class WineEnvironment : public testing::Environment {
public:
    void SetUp() override { wine = new Wine; }
    void TearDown() override
    {
        delete wine;
        wine = nullptr;
    }
};

const testing::Environment *const wine_environment = testing::AddGlobalTestEnvironment(new WineEnvironment);

// What one host's run left behind.
struct HostRun {
    RunResult run;
    std::vector<std::string> cmds;
    std::string columns;
    std::string eeprom;
};

class Windows : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(wine, nullptr);
        ASSERT_TRUE(wine->missing.empty()) << "the Windows suite needs: " << wine->missing;
    }

    // Runs ledtick against a fresh ledsim: the Linux build with -t naming
    // the link, or ledtick.exe under Wine with -t COMn. Fonts come from -F,
    // in each host's form of Debian's folder, unless `fonts` is false.
    HostRun run(bool windows, const std::vector<std::string> &args, const std::string &stdin_data = "",
                std::vector<std::string> sim_opts = {}, bool fonts = true)
    {
        std::string eeprom = dir.file(windows ? "eeprom-win.txt" : "eeprom-linux.txt");
        sim_opts.insert(sim_opts.end(), {"--column-ms", "1", "--eeprom", eeprom});
        LedSim sim(sim_opts);
        std::vector<std::string> full;
        if (windows) {
            wine->link_port(port_number, sim.port());
            full = {exe, "-Q", "-t", "COM" + std::to_string(port_number)};
        } else {
            full = {"-Q", "-t", sim.link()};
        }
        if (fonts)
            full.insert(full.end(), {"-F", windows ? "Z:" + misc_fonts : misc_fonts, "-a", "8x16rk.pcf.gz", "-k",
                                     "jiskan16.pcf.gz"});
        full.insert(full.end(), {"-d", "1"});
        full.insert(full.end(), args.begin(), args.end());
        HostRun h;
        if (windows) {
            h.run = wine->run(full, dir.path(), stdin_data);
        } else {
            RunOptions opt;
            opt.cwd = dir.path();
            opt.stdin_data = stdin_data;
            h.run = testutil::run_program(LEDTICK_BIN, full, opt);
        }
        h.run.err = lf_lines(h.run.err);
        h.run.out = lf_lines(h.run.out);
        EXPECT_EQ(sim.stop(), 0);
        h.cmds = board_commands(sim.log());
        h.columns = sim.columns();
        h.eeprom = testutil::read_file(eeprom);
        return h;
    }

    // The same run on both hosts; the board must have received the same.
    void expect_same(const std::vector<std::string> &args, const std::string &stdin_data = "")
    {
        HostRun linux_run = run(false, args, stdin_data);
        HostRun win = run(true, args, stdin_data);
        ASSERT_EQ(linux_run.run.status, 0) << linux_run.run.err;
        EXPECT_EQ(win.run.status, 0) << win.run.err;
        EXPECT_EQ(win.run.err, linux_run.run.err);
        EXPECT_EQ(win.cmds, linux_run.cmds);
        EXPECT_FALSE(linux_run.columns.empty());
        EXPECT_EQ(win.columns, linux_run.columns);
    }

    // Runs that end before the board (usage, version, a missing port) need
    // neither ledsim nor fonts.
    void expect_same_ending(const std::vector<std::string> &args, int status)
    {
        RunOptions opt;
        opt.cwd = dir.path();
        RunResult l = testutil::run_program(LEDTICK_BIN, args, opt);
        std::vector<std::string> wargs = {win_build + "/src/ledtick.exe"};
        wargs.insert(wargs.end(), args.begin(), args.end());
        RunResult w = wine->run(wargs, dir.path());
        EXPECT_EQ(l.status, status) << l.err;
        EXPECT_EQ(w.status, status) << w.err;
        EXPECT_EQ(lf_lines(w.out), l.out);
        EXPECT_EQ(lf_lines(w.err), l.err);
    }

    std::string file(const std::string &name, const std::string &content) { return dir.write(name, content); }

    ScratchDir dir;
    int port_number = 12; // COM10 and above open only as \\.\COMn
    std::string exe = win_build + "/src/ledtick.exe";
};

// Kanji, kana, half-width katakana and ASCII over two lines with an empty
// line, in each encoding.
const std::string sample_utf8 = "電光掲示板 LED\r\n\r\nこんにちは、ｶﾀｶﾅ! 第8号 😀\xE3\x81 \xFF\n";
const std::string sample_sjis = "\x93\x64\x8c\xf5\x8c\x66\x8e\xa6\x94\xc2 LED\r\n\r\n"
                                "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41\xb6\xc0\xb6\xc5! \x91\xe6\x38\x8d\x86\n";
const std::string sample_euc = "\xc5\xc5\xb8\xf7\xb7\xc7\xbc\xa8\xc8\xc4 LED\r\n\r\n"
                               "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf\xa1\xa2\x8e\xb6\x8e\xc0\x8e\xb6\x8e\xc5! "
                               "\xc2\xe8\x38\xb9\xe6\n";

TEST_F(Windows, SetupCommandsAndMessage)
{
    HostRun l = run(false, {"-M", "2", "-b", "7", "-R", "-c", "Hello", "LED"});
    HostRun w = run(true, {"-M", "2", "-b", "7", "-R", "-c", "Hello", "LED"});
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(w.run.status, 0) << w.run.err;
    ASSERT_GE(w.cmds.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(w.cmds.begin(), w.cmds.begin() + 5),
              (std::vector<std::string>{"echo 0", "set scmode_div 1", "lm_bright 7", "set cmodule 2",
                                        "set led_reverse 1"}));
    EXPECT_EQ(w.cmds, l.cmds);
    EXPECT_EQ(w.columns, l.columns);
}

TEST_F(Windows, TextFilesInEveryEncoding)
{
    struct Case {
        const char *encoding;
        const std::string *text;
    };
    const Case cases[] = {{"sjis", &sample_sjis}, {"euc", &sample_euc}, {"utf8", &sample_utf8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        file("a.txt", *c.text);
        file("b.txt", "ABC\n");
        expect_same({"-e", c.encoding, "a.txt", "missing.txt", "b.txt"});
    }
}

TEST_F(Windows, StandardInputInUtf8)
{
    expect_same({"-e", "utf8", "-s"}, sample_utf8);
    // With a gap where each line ends.
    expect_same({"-e", "utf8", "-g", "16", "-i", "blank", "-s"}, sample_utf8);
}

// Every code point of the Basic Multilingual Plane, and malformed and
// out-of-plane sequences, convert to the same EUC-JP as glibc's iconv.
TEST_F(Windows, Utf8ConversionMatchesLinuxOverTheWholePlane)
{
    RunOptions opt;
    opt.cwd = dir.path();
    RunResult l = testutil::run_program(UTF8_MAP_BIN, {}, opt);
    RunResult w = wine->run({win_build + "/tests/win/utf8_map.exe"}, dir.path());
    ASSERT_EQ(l.status, 0);
    ASSERT_EQ(w.status, 0) << w.err;
    std::vector<std::string> lv = lines_of(l.out), wv = lines_of(lf_lines(w.out));
    ASSERT_EQ(wv.size(), lv.size());
    std::string first_differences;
    int differences = 0;
    for (size_t i = 0; i < lv.size(); i++) {
        if (lv[i] != wv[i] && ++differences <= 10)
            first_differences += "Linux " + lv[i] + ", Windows " + wv[i] + "\n";
    }
    EXPECT_EQ(differences, 0) << first_differences;
}

// Through the whole program: the words of -c in UTF-8 come from the wide
// command line, the unmapped ones included. (Windows keeps its command line
// in UTF-16, so it cannot carry malformed UTF-8; the text cases have it.)
TEST_F(Windows, Utf8MessageWords)
{
    expect_same({"-e", "utf8", "-c", "日本語の", "ﾒｯｾｰｼﾞ", "¥‾ 😀 x"});
}

TEST_F(Windows, PlainAndCompressedFonts)
{
    // Plain copies beside the text: the font loader's reading of a plain
    // file, and of a gzip-compressed one from Debian's folder.
    for (const char *font : {"8x16rk", "jiskan16"}) {
        RunOptions opt;
        opt.cwd = dir.path();
        RunResult r = testutil::run_program("/bin/sh", {"-c", std::string("gzip -dc ") + misc_fonts + "/" + font +
                                                              ".pcf.gz > " + font + ".pcf"},
                                            opt);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    file("kan.txt", "\xb4\xc1 A");
    HostRun l = run(false, {"-a", "8x16rk.pcf", "-k", "jiskan16.pcf", "-e", "euc", "kan.txt"}, "", {}, false);
    HostRun w = run(true, {"-a", "8x16rk.pcf", "-k", "jiskan16.pcf", "-e", "euc", "kan.txt"}, "", {}, false);
    HostRun gz = run(true, {"-e", "euc", "kan.txt"});
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(w.run.status, 0) << w.run.err;
    EXPECT_EQ(gz.run.status, 0) << gz.run.err;
    EXPECT_FALSE(l.columns.empty());
    EXPECT_EQ(w.columns, l.columns);
    EXPECT_EQ(gz.columns, l.columns);

    HostRun missing_l = run(false, {"-a", "none.pcf", "-c", "A"}, "", {}, false);
    HostRun missing_w = run(true, {"-a", "none.pcf", "-c", "A"}, "", {}, false);
    EXPECT_EQ(missing_w.run.status, 1);
    EXPECT_EQ(missing_w.run.err, missing_l.run.err);
}

// As the zip has them: the fonts beside ledtick.exe, which finds them there
// with neither -F nor the compressed names, run from another folder.
TEST_F(Windows, FontsBesideTheProgramNeedNoFontOptions)
{
    std::string prog = dir.file("ledtick-win64");
    ASSERT_TRUE(std::filesystem::create_directory(prog));
    exe = prog + "/ledtick.exe";
    std::filesystem::copy_file(win_build + "/src/ledtick.exe", exe);
    for (const char *font : {"8x16rk.pcf.gz", "jiskan16.pcf.gz"})
        std::filesystem::copy_file(misc_fonts + "/" + font, prog + "/" + font);
    file("kan.txt", "\xb4\xc1 A");
    HostRun l = run(false, {"-e", "euc", "kan.txt"});
    HostRun w = run(true, {"-e", "euc", "kan.txt"}, "", {}, false);
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(w.run.status, 0) << w.run.err;
    EXPECT_FALSE(l.columns.empty());
    EXPECT_EQ(w.columns, l.columns);
}

TEST_F(Windows, EepromWrite)
{
    file("rom.txt", sample_sjis);
    HostRun l = run(false, {"-b", "6", "-w", "rom.txt"});
    HostRun w = run(true, {"-b", "6", "-w", "rom.txt"});
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(w.run.status, 0) << w.run.err;
    EXPECT_EQ(w.run.err, l.run.err); // the EEPROM size line
    EXPECT_NE(l.eeprom.find("bright 6"), std::string::npos) << l.eeprom;
    EXPECT_EQ(w.eeprom, l.eeprom);
    EXPECT_EQ(w.cmds, l.cmds);
}

TEST_F(Windows, PortThatDoesNotExist)
{
    expect_same_ending({"-Q", "-t", "COM7", "-c", "A"}, 1);
    RunResult w = wine->run({win_build + "/src/ledtick.exe", "-Q", "-t", "COM31", "-c", "A"}, dir.path());
    EXPECT_EQ(lf_lines(w.err), "tty port \"COM31\" not found.\nno such device\n");
}

// The part of a pseudo-terminal's settings that a Win32 DCB carries under
// Wine: the speed, the framing and the flow control. (Wine's open makes the
// line raw in ways that no DCB undoes.)
std::string dcb_settings(const std::string &port)
{
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios tio = {};
    bool read = fd >= 0 && tcgetattr(fd, &tio) == 0;
    if (fd >= 0)
        close(fd);
    if (!read)
        return "unreadable";
    char text[96];
    snprintf(text, sizeof text, "speed %u cflag %x iflag %x", (unsigned)cfgetospeed(&tio),
             (unsigned)(tio.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS)),
             (unsigned)(tio.c_iflag & (IXON | IXOFF)));
    return text;
}

// ledtick.exe gives the port back with the settings it found, after a run
// and after a fatal error.
TEST_F(Windows, PortKeepsItsLineSettingsAfterARun)
{
    const std::pair<const char *, std::vector<std::string>> runs[] = {
        {"sound board", {}},
        {"fatal error", {"--fault", "no-ok"}},
    };
    for (const auto &f : runs) {
        SCOPED_TRACE(f.first);
        LedSim sim(f.second);
        wine->link_port(port_number, sim.port());
        std::string before = dcb_settings(sim.port());
        RunResult r = wine->run({exe, "-Q", "-t", "COM" + std::to_string(port_number), "-F", "Z:" + misc_fonts, "-a",
                                 "8x16rk.pcf.gz", "-k", "jiskan16.pcf.gz", "-d", "1", "-c", "A"},
                                dir.path());
        EXPECT_EQ(r.status, f.second.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(dcb_settings(sim.port()), before);
        EXPECT_EQ(sim.stop(), 0);
    }
}

// The first ledtick.exe holds the port (share mode 0) while it waits for a
// board that is slow to answer; a second one finds the port taken.
TEST_F(Windows, PortHeldByAnotherLedtick)
{
    LedSim sim({"--fault", "delay:400"});
    wine->link_port(port_number, sim.port());
    std::string port = "COM" + std::to_string(port_number);
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        RunResult r = wine->run({win_build + "/src/ledtick.exe", "-Q", "-t", port, "-c", ""}, dir.path());
        _exit(r.status);
    }
    // The first run holds the port for its five set-up commands, each
    // answered 400 ms late; ledsim's log shows when it has opened it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim.log().find("< echo 0") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RunResult second = wine->run({win_build + "/src/ledtick.exe", "-Q", "-t", port, "-c", "A"}, dir.path());
    int status = -1;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first ledtick.exe failed";
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(lf_lines(second.err), "tty port \"" + port + "\" not found.\nbusy: another ledtick has it open\n");
}

TEST_F(Windows, SilentBoardTimesOut)
{
    auto t0 = std::chrono::steady_clock::now();
    HostRun w = run(true, {"-c", "A"}, "", {"--fault", "silent-after:0"});
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    HostRun l = run(false, {"-c", "A"}, "", {"--fault", "silent-after:0"});
    EXPECT_EQ(w.run.status, 1);
    EXPECT_EQ(w.run.err, "response timeout to \"echo 0\"\n\n");
    EXPECT_EQ(w.run.err, l.run.err);
    // Timing is only reported: the idle limit is about a second.
    fprintf(stderr, "silent board: ledtick.exe ended after %.2f s, Wine's start included\n", s);
}

TEST_F(Windows, VersionAndUsage)
{
    expect_same_ending({"-V"}, 0);
    expect_same_ending({"-h"}, 1);
    expect_same_ending({"-Q"}, 1);
    expect_same_ending({"-Q", "-e", "jis", "-c", "A"}, 1);
}

// Wine passes no HOME to Windows programs, so the home run-control file
// comes from USERPROFILE, the prefix's C:\users\NAME.
TEST_F(Windows, HomeRunControlFileFromUserProfile)
{
    LedSim sim;
    wine->link_port(port_number, sim.port());
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string user = pw->pw_name;
    std::string rc = wine->prefix + "/drive_c/users/" + user + "/.ledtickrc";
    ASSERT_TRUE(std::filesystem::is_directory(wine->prefix + "/drive_c/users/" + user));
    {
        std::ofstream out(rc, std::ios::binary);
        out << "# the sign\r\ntty = COM" << port_number << "\r\nbright = 3\r\n";
    }
    RunResult r = wine->run({win_build + "/src/ledtick.exe", "-c", ""}, dir.path());
    std::filesystem::remove(rc);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(sim.log().find("< lm_bright 3"), std::string::npos) << sim.log();
}

// ---- Files as a Windows user has them: the zip, and a byte-order mark ----

// A run-control file as PowerShell's Out-File -Encoding utf8 writes it: a
// UTF-8 byte-order mark before the first line, CR LF line ends. Both hosts
// skip the mark and take every line.
TEST_F(Windows, RunControlFileWithByteOrderMark)
{
    file("sign.rc", "\xEF\xBB\xBF" "bright = 3\r\nencoding = utf8\r\n");
    HostRun l = run(false, {"-f", "sign.rc", "-c", "電光 LED"});
    HostRun w = run(true, {"-f", "sign.rc", "-c", "電光 LED"});
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(w.run.status, 0) << w.run.err;
    EXPECT_NE(std::find(l.cmds.begin(), l.cmds.end(), "lm_bright 3"), l.cmds.end());
    EXPECT_EQ(w.cmds, l.cmds);
    EXPECT_FALSE(l.columns.empty());
    EXPECT_EQ(w.columns, l.columns);
}

// Whether a PE file still carries its COFF symbol table, which strip
// removes together with the debugging sections whose long names it holds.
// The COFF header follows "PE\0\0" at the offset stored at 0x3C; its
// symbol table's offset and count are at 8 and 12.
bool pe_has_symbols(const std::string &pe)
{
    auto u32 = [&pe](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--)
            v = v << 8 | static_cast<unsigned char>(pe.at(at + i));
        return v;
    };
    size_t coff = u32(0x3C);
    if (pe.compare(0, 2, "MZ") != 0 || pe.compare(coff, 4, std::string("PE\0\0", 4)) != 0)
        throw std::runtime_error("not a PE file");
    return u32(coff + 4 + 8) != 0 || u32(coff + 4 + 12) != 0;
}

// The zip as cpack makes it from the Windows build, in a scratch folder:
// exactly these files in one folder, the programs stripped, the texts with
// CR LF, the README naming the folder and every file, and the zip's own
// ledtick.exe running with the sample settings and the fonts beside it.
TEST_F(Windows, ZipAsTheUserUnpacksIt)
{
    RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_s = 120;
    RunResult pack = testutil::run_program(
        CPACK_COMMAND, {"--config", win_build + "/CPackConfig.cmake", "-B", dir.file("pkg")}, opt);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string zip = dir.file("pkg/ledtick-win64.zip");
    RunResult list = testutil::run_program(CMAKE_COMMAND, {"-E", "tar", "tf", zip}, opt);
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> files;
    for (const std::string &entry : lines_of(list.out))
        if (!entry.empty() && entry.back() != '/')
            files.push_back(entry);
    std::sort(files.begin(), files.end());
    const std::vector<std::string> names = {"8x16rk.pcf.gz",     "FONTS-COPYRIGHT.txt",   "GPL-2.txt",
                                            "README-windows.txt", "UNIFONT-COPYRIGHT.txt", "jiskan16.pcf.gz",
                                            "ledtick.exe",        "ledtickrc.sample",      "pcfdump.exe",
                                            "unifont.pcf.gz"};
    std::vector<std::string> expected;
    for (const std::string &name : names)
        expected.push_back("ledtick-win64/" + name);
    EXPECT_EQ(files, expected);
    ASSERT_EQ(testutil::run_program(CMAKE_COMMAND, {"-E", "tar", "xf", zip}, opt).status, 0);
    std::string folder = dir.file("ledtick-win64");

    for (const char *program : {"ledtick.exe", "pcfdump.exe"}) {
        std::string packed = testutil::read_file(folder + "/" + program);
        std::string built = testutil::read_file(win_build + "/src/" + program);
        EXPECT_FALSE(pe_has_symbols(packed)) << program << " in the zip is not stripped";
        EXPECT_TRUE(pe_has_symbols(built)) << "the check would not see an unstripped " << program;
        fprintf(stderr, "%s: %zu bytes in the zip, %zu as built\n", program, packed.size(), built.size());
    }

    std::string readme = testutil::read_file(folder + "/README-windows.txt");
    EXPECT_TRUE(testutil::contains(readme, "C:\\ledtick-win64")) << "the README names the zip's folder";
    for (const std::string &name : names)
        EXPECT_TRUE(testutil::contains(readme, "\r\n  " + name + " ")) << name << " is not in the README's list";
    for (const char *text : {"README-windows.txt", "ledtickrc.sample"}) {
        std::string content = testutil::read_file(folder + "/" + text);
        size_t lf = std::count(content.begin(), content.end(), '\n'), crlf = 0;
        for (size_t at = content.find("\r\n"); at != std::string::npos; at = content.find("\r\n", at + 2))
            crlf++;
        EXPECT_GT(lf, 0u);
        EXPECT_EQ(crlf, lf) << text << ": a line ends without CR";
    }

    // The sample's port is overridden by the -t after it; its encoding is
    // UTF-8, and the fonts come from beside the program.
    exe = folder + "/ledtick.exe";
    HostRun l = run(false, {"-e", "utf8", "-c", "こんにちは LED"});
    HostRun w = run(true, {"-f", "ledtick-win64/ledtickrc.sample", "-t", "COM" + std::to_string(port_number), "-c",
                           "こんにちは LED"},
                    "", {}, false);
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(w.run.status, 0) << w.run.err;
    EXPECT_FALSE(l.columns.empty());
    EXPECT_EQ(w.columns, l.columns);
}

// ---- Message words in Shift JIS and EUC-JP ----------------------------------
// Windows keeps the words of -c in Unicode. In a prefix whose ANSI code page
// has no Japanese they are converted to Shift JIS or EUC-JP, and draw what
// the same text read from a file draws on Linux (the ANSI words were
// question marks).
// The cent sign has no form in Windows' Shift JIS but one in JIS X 0208.
const std::vector<std::string> unicode_words = {"電光掲示板", "LED", "こんにちは、ｶﾀｶﾅ!", "第8号", "¥100", "¢5"};
const std::string words_sjis = "\x93\x64\x8c\xf5\x8c\x66\x8e\xa6\x94\xc2 LED "
                               "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41\xb6\xc0\xb6\xc5! \x91\xe6\x38\x8d\x86 "
                               "\\100 \x81\x91" "5";
const std::string words_euc = "\xc5\xc5\xb8\xf7\xb7\xc7\xbc\xa8\xc8\xc4 LED "
                              "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf\xa1\xa2\x8e\xb6\x8e\xc0\x8e\xb6\x8e\xc5! "
                              "\xc2\xe8\x38\xb9\xe6 \\100 \xa1\xf1" "5";

class WindowsMessageWords : public Windows {
protected:
    void SetUp() override
    {
        Windows::SetUp();
        if (HasFatalFailure())
            return;
        RunResult r = wine->run({"reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Nls\\CodePage", "/v",
                                 "ACP"}, dir.path());
        std::smatch m;
        static const std::regex acp("ACP\\s+REG_SZ\\s+([0-9]+)");
        ASSERT_TRUE(std::regex_search(r.out, m, acp)) << r.out << r.err;
        ASSERT_NE(m[1], "932") << "the prefix's ANSI code page must not be the Japanese one";
    }
};

TEST_F(WindowsMessageWords, SameColumnsAsTheTextInAFile)
{
    struct Case {
        const char *encoding;
        const std::string *text;
    };
    const Case cases[] = {{"sjis", &words_sjis}, {"euc", &words_euc}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        file("words.txt", *c.text);
        HostRun l = run(false, {"-e", c.encoding, "words.txt"});
        std::vector<std::string> args = {"-e", c.encoding, "-c"};
        args.insert(args.end(), unicode_words.begin(), unicode_words.end());
        HostRun w = run(true, args);
        ASSERT_EQ(l.run.status, 0) << l.run.err;
        EXPECT_EQ(w.run.status, 0) << w.run.err;
        EXPECT_EQ(w.run.err, l.run.err);
        EXPECT_FALSE(l.columns.empty());
        EXPECT_EQ(w.columns, l.columns);
    }
}

// A character that the encoding cannot hold is drawn as UTF-8 input draws
// it, never as '?': e-acute from the Unicode font, an emoji (beyond its
// table) as the Kanji font's default character.
TEST_F(WindowsMessageWords, CharacterWithoutAFormIsDrawnAsInUtf8)
{
    HostRun l = run(false, {"-e", "utf8", "-c", "Café", "😀"});
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    for (const char *encoding : {"sjis", "euc"}) {
        SCOPED_TRACE(encoding);
        HostRun w = run(true, {"-e", encoding, "-c", "Café", "😀"});
        EXPECT_EQ(w.run.status, 0) << w.run.err;
        EXPECT_EQ(w.columns, l.columns);
    }
}

// ---- The Unicode font --------------------------------------------------
// With -e utf8, what JIS lacks (e-acute, Hangul han, the euro sign) comes
// from Unifont, named through -F on both hosts, beside "A" and a kanji.
TEST_F(Windows, UnicodeFontInMessageWordsAndTextFiles)
{
    const std::string text = "A\xC3\xA9 \xED\x95\x9C\xE6\x97\xA5\xE2\x82\xAC";
    file("u.txt", text);
    expect_same({"-e", "utf8", "-c", text});
    expect_same({"-e", "utf8", "-T", "1", "u.txt"});
}

// ---- A line that goes dead -------------------------------------------------
// ledsim hangs up in the middle of a run: ledtick.exe must end at once as
// the Linux build does, with status 1 and the read's failure, and must not
// spin while the line fails.

struct HangUpCase {
    const char *where;
    std::vector<std::string> sim;  // ledsim options with the hang-up
    std::vector<std::string> args; // ledtick's
};

const std::string text_for_flow_control = "a text that needs the flow control of a small buffer";

const HangUpCase hang_up_cases[] = {
    {"in a message", {"--buffer", "32", "--fault", "hangup-after:20"}, {"-c", text_for_flow_control}},
    {"in an EEPROM write", {"--fault", "hangup-after:10"}, {"-w", "rom.txt"}},
    {"in the flow-control polls", {"--buffer", "32", "--fault", "stall", "--fault", "hangup-after:15"},
     {"-c", text_for_flow_control}},
    // A column every 50 ms: the scroll of one character outlasts the setup.
    {"in the wait for the scroll's end", {"--fault", "hangup-after:10"}, {"-d", "50", "-c", "A"}},
};

TEST_F(Windows, HangUpEndsTheRunAtOnceWithoutSpinning)
{
    file("rom.txt", "EEPROM text\n");
    for (const HangUpCase &c : hang_up_cases) {
        SCOPED_TRACE(c.where);
        HostRun l = run(false, c.args, "", c.sim);
        HostRun w = run(true, c.args, "", c.sim);
        EXPECT_EQ(l.run.status, 1);
        const std::string lost = std::string("sio_gets: ") + strerror(EIO) + "\nio error\n\n";
        EXPECT_TRUE(l.run.err.size() >= lost.size() && l.run.err.compare(l.run.err.size() - lost.size(), lost.size(), lost) == 0)
            << l.run.err;
        EXPECT_EQ(w.run.status, 1);
        EXPECT_EQ(w.run.err, l.run.err);
        EXPECT_LT(testutil::cpu_share(w.run), 0.5) << w.run.cpu_s << " s of CPU in " << w.run.wall_s << " s";
        fprintf(stderr, "hang-up %s: ledtick.exe used %.2f s of CPU in %.2f s\n", c.where, w.run.cpu_s,
                w.run.wall_s);
    }
}

// The wait itself on a line whose other end has hung up: it sleeps, where a
// timed read spins through the pause in Wine's serial layer; the pauses keep
// their length and the next read reports the dead line.
TEST_F(Windows, WaitOnADeadLineSleeps)
{
    std::string probe = win_build + "/tests/win/dead_line_wait.exe";
    ASSERT_TRUE(readable(probe)) << probe << " is missing: build the Windows programs";
    LedSim sim({"--fault", "hangup-after:0"});
    wine->link_port(port_number, sim.port());
    RunResult r = wine->run({probe, "COM" + std::to_string(port_number)}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    double wall = 0, cpu = 0;
    int read = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "wall %lf cpu %lf read %d", &wall, &cpu, &read), 3) << r.out;
    EXPECT_GE(wall, 0.95) << r.out; // 100 pauses of 10 ms
    EXPECT_LT(cpu / wall, 0.25) << r.out;
    EXPECT_EQ(read, -1);
    fprintf(stderr, "100 waits of 10 ms on a dead line: %s", r.out.c_str());
}

} // namespace

// The Debian package: cpack makes it from this build; its name carries the
// program's version, its file list and fields are what Debian expects,
// lintian finds no error or warning, and what dpkg unpacks runs. Its
// service unit passes systemd-analyze verify, and installing it enables
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// The tools the test runs, found in PATH; a missing one fails the test.
struct Tools {
    std::string dpkg_deb = testutil::find_program("dpkg-deb");
    std::string dpkg = testutil::find_program("dpkg");
    std::string man = testutil::find_program("man");
    std::string file = testutil::find_program("file");
    std::string lintian = testutil::find_program("lintian");
    // cpack calls it to work out Depends.
    std::string shlibdeps = testutil::find_program("dpkg-shlibdeps");
    std::string analyze = testutil::find_program("systemd-analyze");

    std::string missing() const
    {
        std::string names;
        const std::pair<const char *, const std::string *> all[] = {
            {"dpkg-deb", &dpkg_deb}, {"dpkg", &dpkg},       {"man (man-db)", &man},
            {"file", &file},         {"lintian", &lintian}, {"dpkg-shlibdeps (dpkg-dev)", &shlibdeps},
            {"systemd-analyze (systemd)", &analyze}};
        for (const auto &[name, path] : all)
            if (path->empty())
                names += std::string(names.empty() ? "" : ", ") + name;
        return names;
    }
};

// The header of a gzip file as gzip -9n writes it: no file name, no time
// stamp, and the flag of the best compression.
void expect_gzip_9n(const std::string &path)
{
    std::string head = testutil::read_file(path).substr(0, 10);
    ASSERT_EQ(head.size(), 10u) << path;
    EXPECT_EQ(head.substr(0, 2), "\x1f\x8b") << path;
    EXPECT_EQ(head[3] & 0x08, 0) << path << ": the original name is stored";
    EXPECT_EQ(head.substr(4, 4), std::string(4, '\0')) << path << ": a time stamp is stored";
    EXPECT_EQ(head[8], 2) << path << ": not compressed with -9";
}

// The package is made and unpacked once for all the tests below.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new testutil::ScratchDir;
        opt_.cwd = dir_->path();
        opt_.timeout_s = 300;
        opt_.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}, {"PAGER", "cat"},
                    {"MANWIDTH", "80"}};
        if (!tools_.missing().empty())
            return;
        testutil::RunResult pack = testutil::run_program(
            CPACK_COMMAND, {"-G", "DEB", "--config", BUILD_DIR "/CPackConfig.cmake", "-B", dir_->file("out")}, opt_);
        if (pack.status != 0) {
            setup_error_ = "cpack failed: " + pack.out + pack.err;
            return;
        }
        for (const auto &entry : std::filesystem::directory_iterator(dir_->file("out")))
            if (entry.path().extension() == ".deb")
                debs_.push_back(entry.path().string());
        if (debs_.size() != 1) {
            setup_error_ = "not one package: " + pack.out;
            return;
        }
        testutil::RunResult unpack = testutil::run_program(tools_.dpkg, {"-x", debs_[0], root()}, opt_);
        if (unpack.status != 0)
            setup_error_ = "dpkg -x failed: " + unpack.err;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(tools_.missing(), "") << "the Debian package test needs these tools (scripts/packages)";
        ASSERT_EQ(setup_error_, "");
    }

    static const std::string &deb() { return debs_.at(0); }
    static std::string root() { return dir_->file("root"); }

    static Tools tools_;
    static testutil::ScratchDir *dir_;
    static testutil::RunOptions opt_;
    static std::vector<std::string> debs_;
    static std::string setup_error_;
};

Tools DebianPackage::tools_;
testutil::ScratchDir *DebianPackage::dir_ = nullptr;
testutil::RunOptions DebianPackage::opt_;
std::vector<std::string> DebianPackage::debs_;
std::string DebianPackage::setup_error_;

} // namespace

TEST_F(DebianPackage, BuildsWithTheRightFilesAndRunsWhenUnpacked)
{
    const Tools &tools = tools_;
    const testutil::RunOptions &opt = opt_;
    const std::string root = DebianPackage::root();
    const std::string deb = DebianPackage::deb();

    // One package, named after the version that ledtick -V prints and the
    // architecture of the build's target (lintian below finds programs of
    // another architecture).
    testutil::RunResult version = testutil::run_program(tools.dpkg_deb, {"-f", deb, "Version", "Architecture"}, opt);
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("\nArchitecture: " DEB_ARCH "\n"), std::string::npos) << version.out;
    const std::string v_field = testutil::lines_of(version.out).at(0);
    ASSERT_EQ(v_field.rfind("Version: ", 0), 0u) << version.out;
    const std::string package_version = v_field.substr(9);
    EXPECT_EQ(std::filesystem::path(deb).filename().string(), "ledtick_" + package_version + "_" DEB_ARCH ".deb");
    testutil::RunResult built_v = testutil::run_program(LEDTICK_BIN, {"-V"}, opt);
    EXPECT_EQ(built_v.out.rfind("ledtick Ver. " + package_version + " ", 0), 0u)
        << "package version " << version.out << "ledtick -V: " << built_v.out;

    // The file list: every file, and the owner and mode of each.
    testutil::RunResult list = testutil::run_program(tools.dpkg_deb, {"-c", deb}, opt);
    ASSERT_EQ(list.status, 0) << list.err;
    const std::set<std::string> programs = {"./usr/bin/ledtick", "./usr/bin/ledsim", "./usr/bin/pcfdump"};
    const std::set<std::string> expected = {
        "./usr/bin/ledtick",
        "./usr/bin/ledsim",
        "./usr/bin/pcfdump",
        "./usr/share/man/man1/ledtick.1.gz",
        "./usr/share/man/man1/ledsim.1.gz",
        "./usr/share/man/man1/pcfdump.1.gz",
        "./usr/share/doc/ledtick/copyright",
        "./usr/share/doc/ledtick/changelog.Debian.gz",
        "./usr/share/doc/ledtick/README.md.gz",
        "./usr/share/doc/ledtick/examples/ledtickrc.sample",
        "./usr/share/lintian/overrides/ledtick",
        "./usr/lib/systemd/system/ledtick@.service",
        "./etc/ledtick/ledtickrc",
    };
    std::set<std::string> files;
    for (const std::string &line : testutil::lines_of(list.out)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        if (mode[0] == 'd') {
            EXPECT_EQ(mode, "drwxr-xr-x") << line;
            continue;
        }
        files.insert(path);
        EXPECT_EQ(mode, programs.count(path) ? "-rwxr-xr-x" : "-rw-r--r--") << line;
    }
    EXPECT_EQ(files, expected) << list.out;

    testutil::RunResult depends = testutil::run_program(tools.dpkg_deb, {"-f", deb, "Depends", "Recommends"}, opt);
    EXPECT_EQ(depends.status, 0) << depends.err;
    for (const char *dep : {"adduser, ", "libc6 (", "libstdc++6 (", "zlib1g (", "libpng16-16 ("})
        EXPECT_NE(depends.out.find(dep), std::string::npos) << dep << " not in " << depends.out;
    EXPECT_NE(depends.out.find("Recommends: xfonts-base, xfonts-unifont\n"), std::string::npos) << depends.out;

    // lintian checks the programs against the package's Architecture; the
    // host architecture it is told is the target's, as in a cross build.
    testutil::RunOptions lint_opt = opt;
    lint_opt.env.push_back({"DEB_HOST_ARCH", DEB_ARCH});
    testutil::RunResult lint = testutil::run_program(tools.lintian, {deb}, lint_opt);
    for (const std::string &line : testutil::lines_of(lint.out))
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;

    // Unpacked: stripped programs that run, pages that man formats.
    for (const std::string &program : programs) {
        testutil::RunResult kind = testutil::run_program(tools.file, {"-b", root + "/" + program}, opt);
        EXPECT_NE(kind.out.find(", stripped"), std::string::npos) << program << ": " << kind.out;
    }
    testutil::RunResult v = testutil::run_target(root + "/usr/bin/ledtick", {"-V"}, opt);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, built_v.out);

    for (const char *name : {"ledtick", "ledsim", "pcfdump"}) {
        std::string page = root + "/usr/share/man/man1/" + name + ".1.gz";
        expect_gzip_9n(page);
        testutil::RunResult m = testutil::run_program(tools.man, {"-l", page}, opt);
        EXPECT_EQ(m.status, 0) << name << ": " << m.err;
        EXPECT_EQ(m.err, "") << name;
        EXPECT_NE(m.out.find("NAME"), std::string::npos) << name << ": " << m.out;
        EXPECT_NE(m.out.find(std::string(name) + " - "), std::string::npos) << name << ": " << m.out;
    }
    expect_gzip_9n(root + "/usr/share/doc/ledtick/changelog.Debian.gz");
    expect_gzip_9n(root + "/usr/share/doc/ledtick/README.md.gz");
}

// The unit as the package installs it is the file that test_service runs,
// systemd-analyze verify finds nothing in it (it needs no running systemd;
// the page of its Documentation= line is looked up in the package), its
// run-control file, a conffile, reads without a fault, and the README with
// the recipes comes along.
TEST_F(DebianPackage, ServiceUnitVerifiesAndShipsWithItsSettingsAndRecipes)
{
    const std::string unit = root() + "/usr/lib/systemd/system/ledtick@.service";
    EXPECT_EQ(testutil::read_file(unit), testutil::read_file(TESTS_DIR "/../service/ledtick@.service"));

    testutil::RunOptions opt = opt_;
    opt.env.push_back({"MANPATH", root() + "/usr/share/man"});
    testutil::RunResult verify = testutil::run_program(tools_.analyze, {"verify", unit}, opt);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");

    testutil::RunResult conffiles = testutil::run_program(tools_.dpkg_deb, {"-I", deb(), "conffiles"}, opt_);
    EXPECT_EQ(conffiles.status, 0) << conffiles.err;
    EXPECT_EQ(conffiles.out, "/etc/ledtick/ledtickrc\n");

    const std::string rc = root() + "/etc/ledtick/ledtickrc";
    testutil::RunResult read = testutil::run_target(root() + "/usr/bin/ledtick", {"-Q", "-f", rc, "-V"}, opt_);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.err, "");
    EXPECT_NE(testutil::read_file(rc).find("\nencoding = utf8\n"), std::string::npos);

    testutil::RunResult readme = testutil::run_program(
        testutil::find_program("gzip"), {"-dc", root() + "/usr/share/doc/ledtick/README.md.gz"}, opt_);
    EXPECT_EQ(readme.out, testutil::read_file(TESTS_DIR "/../README.md"));
}

// Installing makes the service's user and group and enables nothing: the
// maintainer scripts are postinst, and prerm and postrm for the removal
// (which the QEMU guest test runs under systemd); postinst, run with
// stand-ins for the system's commands, calls adduser and addgroup but no
// systemctl other than daemon-reload (no enable, no start), and no enable
// link is shipped.
TEST_F(DebianPackage, InstallingDoesNotEnableTheService)
{
    const std::string control = dir_->file("control");
    testutil::RunResult ctrl = testutil::run_program(tools_.dpkg_deb, {"--control", deb(), control}, opt_);
    ASSERT_EQ(ctrl.status, 0) << ctrl.err;
    std::set<std::string> members;
    for (const auto &entry : std::filesystem::directory_iterator(control))
        members.insert(entry.path().filename().string());
    EXPECT_EQ(members, (std::set<std::string>{"control", "md5sums", "conffiles", "postinst", "prerm", "postrm"}));

    // Stand-ins that log their arguments; getent finds no user or group.
    testutil::ScratchDir bin;
    const std::string log = bin.file("calls.log");
    for (const char *name : {"getent", "adduser", "addgroup", "systemctl", "deb-systemd-helper",
                             "deb-systemd-invoke", "invoke-rc.d", "update-rc.d"}) {
        std::string path = bin.write(name, std::string("#!/bin/sh\necho \"") + name + " $*\" >> '" + log +
                                               "'\n" + (std::string(name) == "getent" ? "exit 2\n" : "exit 0\n"));
        chmod(path.c_str(), 0755);
    }
    testutil::RunOptions opt = opt_;
    opt.env.push_back({"PATH", bin.path() + ":/usr/bin:/bin"});
    testutil::RunResult postinst = testutil::run_program(control + "/postinst", {"configure", ""}, opt);
    EXPECT_EQ(postinst.status, 0) << postinst.err;

    std::string calls = testutil::read_file(log);
    EXPECT_NE(calls.find("addgroup --system --quiet ledtick\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("adduser --system --quiet --ingroup ledtick"), std::string::npos) << calls;
    for (const std::string &line : testutil::lines_of(calls)) {
        EXPECT_EQ(line.find("enable"), std::string::npos) << line;
        EXPECT_EQ(line.find("start"), std::string::npos) << line;
        if (line.rfind("systemctl ", 0) == 0) {
            EXPECT_NE(line.find("daemon-reload"), std::string::npos) << line;
        }
    }
    for (const char *helper : {"deb-systemd-helper", "deb-systemd-invoke", "invoke-rc.d", "update-rc.d"})
        EXPECT_EQ(calls.find(helper), std::string::npos) << calls;
    EXPECT_FALSE(std::filesystem::exists(root() + "/etc/systemd")) << "an enable link is shipped";
}

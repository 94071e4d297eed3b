// The Debian package: cpack makes it from this build; its name carries the
// program's version, its file list and fields are what Debian expects,
// lintian finds no error or warning, and what dpkg unpacks runs.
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

    std::string missing() const
    {
        std::string names;
        const std::pair<const char *, const std::string *> all[] = {
            {"dpkg-deb", &dpkg_deb}, {"dpkg", &dpkg},       {"man (man-db)", &man},
            {"file", &file},         {"lintian", &lintian}, {"dpkg-shlibdeps (dpkg-dev)", &shlibdeps}};
        for (const auto &[name, path] : all)
            if (path->empty())
                names += std::string(names.empty() ? "" : ", ") + name;
        return names;
    }
};

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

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

} // namespace

TEST(DebianPackage, BuildsWithTheRightFilesAndRunsWhenUnpacked)
{
    Tools tools;
    ASSERT_EQ(tools.missing(), "") << "the Debian package test needs these tools (scripts/packages)";

    testutil::ScratchDir dir;
    testutil::RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_s = 300;
    opt.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}, {"PAGER", "cat"},
               {"MANWIDTH", "80"}};

    testutil::RunResult pack = testutil::run_program(
        CPACK_COMMAND, {"-G", "DEB", "--config", BUILD_DIR "/CPackConfig.cmake", "-B", dir.file("out")}, opt);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;

    // One package, named after the version that ledtick -V prints.
    std::vector<std::string> debs;
    for (const auto &entry : std::filesystem::directory_iterator(dir.file("out")))
        if (entry.path().extension() == ".deb")
            debs.push_back(entry.path().string());
    ASSERT_EQ(debs.size(), 1u) << pack.out;
    const std::string deb = debs[0];
    testutil::RunResult arch = testutil::run_program(tools.dpkg, {"--print-architecture"}, opt);
    ASSERT_EQ(arch.status, 0) << arch.err;
    testutil::RunResult version = testutil::run_program(tools.dpkg_deb, {"-f", deb, "Version"}, opt);
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(std::filesystem::path(deb).filename().string(),
              "ledtick_" + lines(version.out).at(0) + "_" + lines(arch.out).at(0) + ".deb");
    testutil::RunResult built_v = testutil::run_program(LEDTICK_BIN, {"-V"}, opt);
    EXPECT_EQ(built_v.out.rfind("ledtick Ver. " + lines(version.out).at(0) + " ", 0), 0u)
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
        "./usr/share/doc/ledtick/examples/ledtickrc.sample",
        "./usr/share/lintian/overrides/ledtick",
    };
    std::set<std::string> files;
    for (const std::string &line : lines(list.out)) {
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
    for (const char *lib : {"libc6 (", "libstdc++6 (", "zlib1g (", "libpng16-16 ("})
        EXPECT_NE(depends.out.find(lib), std::string::npos) << lib << " not in " << depends.out;
    EXPECT_NE(depends.out.find("Recommends: xfonts-base\n"), std::string::npos) << depends.out;

    testutil::RunResult lint = testutil::run_program(tools.lintian, {deb}, opt);
    for (const std::string &line : lines(lint.out))
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;

    // Unpacked: stripped programs that run, pages that man formats.
    const std::string root = dir.file("root");
    testutil::RunResult unpack = testutil::run_program(tools.dpkg, {"-x", deb, root}, opt);
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    for (const std::string &program : programs) {
        testutil::RunResult kind = testutil::run_program(tools.file, {"-b", root + "/" + program}, opt);
        EXPECT_NE(kind.out.find(", stripped"), std::string::npos) << program << ": " << kind.out;
    }
    testutil::RunResult v = testutil::run_program(root + "/usr/bin/ledtick", {"-V"}, opt);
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
}

// cmake --install into a scratch prefix: the programs, the manual pages and
// the sample run-control file land in the usual places, and the installed
// ledtick runs. And the set-up: what the demo installs and builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "testutil.h"

TEST(Install, PutsProgramsPagesAndSampleUnderThePrefix)
{
    testutil::ScratchDir dir;
    std::string prefix = dir.file("prefix");
    testutil::RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_s = 120;
    testutil::RunResult r =
        testutil::run_program(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix}, opt);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::string> files = {"bin/ledtick", "bin/ledsim", "share/man/man1/ledtick.1",
                                      "share/man/man1/ledsim.1", "share/man/man1/pcfdump.1",
                                      "share/doc/ledtick/examples/ledtickrc.sample"};
    if (HAVE_PCFDUMP)
        files.push_back("bin/pcfdump");
    for (const std::string &f : files)
        EXPECT_TRUE(std::filesystem::exists(prefix + "/" + f)) << f;

    testutil::RunResult v = testutil::run_target(prefix + "/bin/ledtick", {"-V"}, opt);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "ledtick Ver. 0.01-00 2005/08/02(Tue)\n");

    // The sample is a run-control file that ledtick reads without a fault.
    testutil::RunResult rc = testutil::run_target(
        prefix + "/bin/ledtick", {"-Q", "-f", prefix + "/share/doc/ledtick/examples/ledtickrc.sample", "-V"}, opt);
    EXPECT_EQ(rc.status, 0) << rc.err;
    EXPECT_EQ(rc.err, "");
}

namespace {

std::vector<std::string> package_list(const std::string &name)
{
    std::vector<std::string> packages;
    for (const std::string &line : testutil::lines_of(testutil::read_file(std::string(TESTS_DIR) + "/../scripts/" + name)))
        if (!line.empty() && line[0] != '#')
            packages.push_back(line);
    return packages;
}

bool listed(const std::vector<std::string> &list, const std::string &package)
{
    return std::find(list.begin(), list.end(), package) != list.end();
}

} // namespace

// The demo installs what building ledtick and ledsim (and the quick
// start's package) needs; the test command installs that and the rest.
TEST(SetUp, DemoPackagesLeaveOutWhatOnlyTheTestsNeed)
{
    std::vector<std::string> demo = package_list("packages-demo");
    std::vector<std::string> all = package_list("packages");
    EXPECT_FALSE(demo.empty());
    for (const std::string &p : demo)
        EXPECT_TRUE(listed(all, p)) << p << " of the demo is not installed by the test command";
    for (const char *p : {"googletest", "libgtest-dev", "libfreetype-dev", "libbenchmark-dev", "clang", "valgrind",
                          "tmux", "lintian", "g++-mingw-w64-x86-64-posix", "libz-mingw-w64-dev", "wine", "wine64",
                          "qemu-system-x86", "busybox-static"}) {
        EXPECT_FALSE(listed(demo, p)) << p << " is needed by the tests only";
        EXPECT_TRUE(listed(all, p)) << p << " is no longer among the test command's packages";
    }
}

// The demo's build (scripts/lib.sh's ledtick_build_targets) in a new folder
// sets up without the tests' libraries: a cmake in front of the real one
// makes GoogleTest and FreeType unfindable, which fails a required search.
TEST(SetUp, DemoBuildFolderNeedsNoTestLibraries)
{
    testutil::ScratchDir dir;
    std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    dir.write("bin/cmake", std::string("#!/bin/sh\n"
                                       "case \" $* \" in *\" -S \"*) exec " CMAKE_COMMAND " \"$@\" "
                                       "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "
                                       "-DCMAKE_DISABLE_FIND_PACKAGE_Freetype=ON "
                                       "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON;; esac\n"
                                       "exec " CMAKE_COMMAND " \"$@\"\n"));
    std::filesystem::permissions(bin + "/cmake", std::filesystem::perms::owner_all);
    testutil::RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_s = 120;
    opt.env = {{"PATH", bin + ":/usr/bin:/bin"}};
    testutil::RunResult r = testutil::run_program(
        "/bin/bash",
        {"-c", ". \"$0\"/scripts/lib.sh && ledtick_build_targets \"$1\" help", std::string(TESTS_DIR) + "/..",
         dir.file("build")},
        opt);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(testutil::contains(testutil::read_file(dir.file("build/CMakeCache.txt")), "LEDTICK_TESTS:BOOL=OFF"));
}

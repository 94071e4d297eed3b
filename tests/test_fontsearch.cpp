// Where ledtick finds its fonts: the path as given, the same with ".gz",
// and, for a name without any folder, the system's font folder. Runs a
// ledtick whose system folder is a fixture folder of the build tree (fonts
// made from tests/fonts), so that the machine's fonts play no part; one run
// of the real program checks the build's default folder with Debian's fonts.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "glyph_words.h"
#include "guFont.h"
#include "ledsim_harness.h"
#include "ltio.h"
#include "testutil.h"

namespace {

using testutil::LedSim;
using testutil::logged_commands;
using testutil::split_words;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::ScratchDir;

struct Outcome {
    RunResult run;
    std::vector<std::string> cmds;    // every command the board received
    std::vector<std::string> columns; // the words of the run
};

std::vector<std::string> cat_args(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The words, as the board gets them, of `codes` drawn from the font file at
// `path` (a path with a folder, so no search takes part).
std::vector<std::string> words_of(const std::string &path, std::vector<int> codes)
{
    GuFont *font = guFontNew(nullptr, path.c_str());
    std::vector<std::string> v;
    for (int code : codes) {
        std::vector<std::string> w = testutil::glyph_words(font, code);
        v.insert(v.end(), w.begin(), w.end());
    }
    guFontClose(font);
    return v;
}

class FontSearch : public testing::Test {
protected:
    ScratchDir dir;
    std::string work = dir.file("work"); // the working directory of the runs
    std::string fonts = dir.file("fonts");
    const std::string system_ank = std::string(FIXTURE_FONT_DIR) + "/8x16rk.pcf.gz";
    const std::string system_kanji = std::string(FIXTURE_FONT_DIR) + "/jiskan16.pcf";

    void SetUp() override
    {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(fonts);
    }

    // A PCF font at `path` made from tests/fonts/`bdf`, gzip-compressed when
    // the path ends in ".gz".
    std::string font_file(const std::string &path, const std::string &bdf)
    {
        bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
        std::string pcf = gz ? path.substr(0, path.size() - 3) : path;
        RunOptions opt;
        opt.cwd = dir.path();
        RunResult r = testutil::run_program("/usr/bin/bdftopcf", {"-o", pcf, std::string(TESTS_DIR) + "/fonts/" + bdf}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        if (gz) {
            r = testutil::run_program("/bin/gzip", {"-f", pcf}, opt);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        return path;
    }

    Outcome run(const std::string &program, std::vector<std::string> args)
    {
        LedSim sim({"--column-ms", "1"});
        args.insert(args.begin(), {"-Q", "-t", sim.link(), "-d", "1"});
        RunOptions opt;
        opt.cwd = work;
        Outcome o;
        o.run = testutil::run_program(program, args, opt);
        EXPECT_EQ(sim.stop(), 0);
        o.cmds = logged_commands(sim.log());
        o.columns = split_words(sim.columns());
        return o;
    }

    // One place to put a font: the files made for it, the options, and the
    // columns expected.
    struct Place {
        const char *what;
        std::vector<std::string> files; // made from the test's BDF file first
        std::vector<std::string> args;
        std::vector<std::string> columns;
    };

    // Runs the fixture program once a place, with the place's files made
    // from tests/fonts/`bdf` and removed again, and `tail` after its options.
    void check_places(const std::vector<Place> &places, const std::string &bdf, const std::vector<std::string> &tail)
    {
        for (const Place &c : places) {
            SCOPED_TRACE(c.what);
            for (const std::string &f : c.files) {
                std::filesystem::create_directories(std::filesystem::path(f).parent_path());
                font_file(f, bdf);
            }
            Outcome o = run(LEDTICK_FIXTURE_FONTS_BIN, cat_args(c.args, tail));
            EXPECT_EQ(o.run.status, 0) << o.run.err;
            EXPECT_EQ(o.run.err, "");
            EXPECT_EQ(o.columns, c.columns);
            for (const std::string &f : c.files)
                std::filesystem::remove(f);
        }
    }
};

TEST_F(FontSearch, EachPlaceInItsOrder)
{
    // "A" from the ANK font and the first kanji (EUC-JP A1 A1, code 0x2121)
    // from the Kanji font. The fixture's system folder has 8x16rk.pcf.gz and
    // a plain jiskan16.pcf; the wide font stands for any other ANK font.
    const std::string text = "A\xA1\xA1";
    const auto kanji = words_of(system_kanji, {0x2121});
    const auto system_a = cat_args(words_of(system_ank, {'A'}), kanji);
    const std::string wide = font_file(dir.file("wide.pcf"), "wide32.bdf");
    const auto wide_a = cat_args(words_of(wide, {'A'}), kanji);
    const std::string rc = dir.write("fonts.rc", "font_dir = " + fonts + "\n");
    std::filesystem::copy_file(system_kanji, fonts + "/jiskan16.pcf");
    check_places({
        {"no flags: both in the system folder, one as .gz", {}, {}, system_a},
        {"the name in the working directory wins", {work + "/8x16rk.pcf"}, {}, wide_a},
        {"then the name with .gz there", {work + "/8x16rk.pcf.gz"}, {}, wide_a},
        {"a name given with .gz, found as it is in the system folder", {}, {"-a", "8x16rk.pcf.gz"}, system_a},
        {"-F with the name as .gz", {fonts + "/8x16rk.pcf.gz"}, {"-F", fonts}, wide_a},
        {"font_dir with the name as .gz", {fonts + "/8x16rk.pcf.gz"}, {"-f", rc}, wide_a},
        {"a relative path with a folder, as .gz", {work + "/sub/x.pcf.gz"}, {"-a", "sub/x.pcf"}, wide_a},
    }, "wide32.bdf", {"-e", "euc", "-c", text});
}

TEST_F(FontSearch, UnicodeFontIsLookedForAsTheOthersAndIsOptional)
{
    // "A" and e-acute, which only the Unicode font has. The fixture's system
    // folder has no Unicode font.
    const std::string text = "A\xC3\xA9";
    const std::string made = font_file(dir.file("u.pcf"), "unicode.bdf");
    const auto with_font = cat_args(words_of(system_ank, {'A'}), words_of(made, {0xE9}));
    const auto without = cat_args(words_of(system_ank, {'A'}), words_of(system_kanji, {lt_default_char_code}));
    std::filesystem::copy_file(system_ank, fonts + "/8x16rk.pcf.gz");
    std::filesystem::copy_file(system_kanji, fonts + "/jiskan16.pcf");
    check_places({
        {"nowhere: the default character", {}, {}, without},
        {"the default name with .gz in the working directory", {work + "/unifont.pcf.gz"}, {}, with_font},
        {"-F with the default name", {fonts + "/unifont.pcf"}, {"-F", fonts}, with_font},
        {"-u with a folder, as .gz", {work + "/sub/x.pcf.gz"}, {"-u", "sub/x.pcf"}, with_font},
        {"-u with a folder that does not have it", {}, {"-u", "sub/x.pcf"}, without},
    }, "unicode.bdf", {"-e", "utf8", "-c", text});
}

TEST_F(FontSearch, NothingOpensNamesThePathAsBuiltAtTheFirstCharacter)
{
    // The system folder has 8x16rk.pcf.gz, but it is not searched when a
    // folder was given in any way.
    const std::string rc = dir.write("fonts.rc", "font_dir = " + fonts + "\n");
    std::filesystem::create_directories(work + "/folder.pcf");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-a", "none.pcf"}, "none.pcf not found.\n"},
        {{"-F", fonts}, fonts + "/8x16rk.pcf not found.\n"},
        {{"-f", rc}, fonts + "/8x16rk.pcf not found.\n"},
        {{"-F", ""}, "/8x16rk.pcf not found.\n"},
        {{"-a", "sub/8x16rk.pcf"}, "sub/8x16rk.pcf not found.\n"},
        {{"-a", "./8x16rk.pcf"}, "./8x16rk.pcf not found.\n"},
        {{"-a", "folder.pcf"}, "folder.pcf not found.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Outcome o = run(LEDTICK_FIXTURE_FONTS_BIN, cat_args(c.args, {"-c", "A"}));
        EXPECT_EQ(o.run.status, 1);
        EXPECT_EQ(o.run.err, c.message);
        // After the five set-up commands and the start of the run.
        ASSERT_EQ(o.cmds.size(), 7u);
        EXPECT_EQ(o.cmds[5], "sc_clear");
        EXPECT_EQ(o.cmds[6], "sc_scroll");
    }
}

// The program as built: with Debian's fonts in the build's default folder,
// a UTF-8 message needs no font flags at all.
TEST_F(FontSearch, DefaultFolderOfTheBuildWithDebiansFonts)
{
    // ko, n, " LED", e-acute (from Unifont, xfonts-unifont)
    const std::string message = "\xE3\x81\x93\xE3\x82\x93 LED\xC3\xA9";
    Outcome plain = run(LEDTICK_BIN, {"-e", "utf8", "-c", message});
    ASSERT_EQ(plain.run.status, 0) << plain.run.err;
    EXPECT_EQ(plain.run.err, "");
    const std::string system = SYSTEM_FONT_DIR;
    Outcome given = run(LEDTICK_BIN, {"-a", system + "/8x16rk.pcf.gz", "-k", system + "/jiskan16.pcf.gz", "-u",
                                      system + "/unifont.pcf.gz", "-e", "utf8", "-c", message});
    ASSERT_EQ(given.run.status, 0) << given.run.err;
    EXPECT_FALSE(plain.columns.empty());
    EXPECT_EQ(plain.columns, given.columns);
    // And the folder with the default names, found as .gz.
    Outcome folder = run(LEDTICK_BIN, {"-F", system, "-e", "utf8", "-c", message});
    ASSERT_EQ(folder.run.status, 0) << folder.run.err;
    EXPECT_EQ(folder.columns, given.columns);
}

} // namespace

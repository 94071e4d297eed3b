// ledsim's animations: the board model driven with a clock the test sets,
// its timeline written as a GIF, read back with giflib and played as a
// viewer would; then --gif and --gif-eeprom at the end of real runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "gif.h"
#include "gif_read.h"
#include "ledsim_harness.h"
#include "picture.h"

using testutil::GifMovie;
using testutil::hex_words;
using testutil::LedSim;
using testutil::png_columns;
using testutil::read_gif;
using testutil::ScratchDir;
using testutil::SimClient;

namespace {

// Every bit position once, the corners, and a pattern that is different
// upside down and mirrored; no column is blank.
const std::vector<uint16_t> sample = {0x8000, 0x4000, 0x0001, 0xffff, 0x1234, 0xf00f, 0x00ff, 0xaaaa, 0x5555, 0x0180};
const int module = 8; // columns of the display in the model tests

struct Timed {
    int64_t ms;
    std::string cmd;
};

Board run_board(const std::vector<Timed> &commands, int64_t until_ms, int column_ms = 5)
{
    BoardConfig cfg;
    cfg.module_width = module;
    cfg.column_ms = column_ms;
    Board b;
    board_init(&b, cfg);
    for (const Timed &c : commands)
        board_command(&b, c.cmd, c.ms * 1000);
    board_advance(&b, until_ms * 1000);
    return b;
}

GifMovie animate(const ScratchDir &dir, const ShowTimeline &timeline, int scale)
{
    std::string path = dir.file("run.gif"), err;
    EXPECT_TRUE(gif_write_timeline(path, timeline, scale, &err)) << err;
    GifMovie m = read_gif(path);
    EXPECT_TRUE(m.ok) << m.error;
    return m;
}

// The display after n scroll steps: `width` columns of the words, with a
// dark display before and after them.
std::vector<uint16_t> window(const std::vector<uint16_t> &words, int width, int n)
{
    std::vector<uint16_t> seq((size_t)width, 0);
    seq.insert(seq.end(), words.begin(), words.end());
    seq.insert(seq.end(), (size_t)width, 0);
    return {seq.begin() + n, seq.begin() + n + width};
}

// The frame's LEDs, by the colour at each dot's centre.
std::string dot_colours(const testutil::PngImage &img, int scale)
{
    std::ostringstream s;
    for (int row = 0; row < 16; row++)
        for (int x = 0; x < img.width / scale; x++) {
            const uint8_t *p = img.at(x * scale + scale / 2, row * scale + scale / 2);
            s << (int)p[0] << "," << (int)p[1] << "," << (int)p[2] << " ";
        }
    return s.str();
}

std::string expected_colours(const std::vector<uint16_t> &cols, bool reverse, int bright)
{
    std::ostringstream s;
    for (int row = 0; row < 16; row++)
        for (uint16_t w : cols) {
            PngRgb c = board_dot(w, row) != reverse ? png_lit_at(bright) : png_unlit;
            s << (int)c.r << "," << (int)c.g << "," << (int)c.b << " ";
        }
    return s.str();
}

std::string scroll_data()
{
    return "sc_data " + hex_words(sample);
}

} // namespace

// A scroll of 10 columns on a display of 8 takes 18 steps from the first
// column's entry until the last has left. Steps of 20 ms and more are a
// frame each; shorter ones are merged, and each frame shows the display as
// it was at the frame's start on the GIF's clock of hundredths.
TEST(Gif, ScrollFramesFollowTheBoardsClock)
{
    const int steps = (int)sample.size() + module;
    struct Case {
        int column_ms, div;
    } cases[] = {{5, 4}, {50, 2}, {6, 4}, {1, 4}, {1, 1}};
    for (const Case &c : cases) {
        int step_ms = c.column_ms * c.div;
        SCOPED_TRACE("a step every " + std::to_string(step_ms) + " ms");
        ScratchDir dir;
        Board b = run_board({{0, "set scmode_div " + std::to_string(c.div)},
                             {0, "sc_clear"},
                             {0, "sc_scroll"},
                             {0, scroll_data()},
                             {0, "sc_end"}},
                            (steps + 5) * step_ms, c.column_ms);
        ASSERT_EQ(board_scroll_state(b), 1);
        GifMovie m = animate(dir, b.timeline, 2);
        EXPECT_EQ(m.width, module * 2);
        EXPECT_EQ(m.height, 32);
        EXPECT_LE(m.palette_size, 16);
        EXPECT_TRUE(m.loops);
        auto cs_at_step = [&](int n) { return ((n - 1) * step_ms + 5) / 10; }; // from the first step
        EXPECT_EQ(m.total_cs(), (steps * step_ms + 5) / 10);
        if (step_ms >= 20)
            EXPECT_EQ(m.frames.size(), (size_t)steps);
        else
            EXPECT_LE(m.frames.size(), (size_t)m.total_cs() / 2);
        int start_cs = 0;
        for (size_t i = 0; i < m.frames.size(); i++) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_GE(m.delays_cs[i], gif_min_delay_cs);
            // The steps taken by the frame's start; the last frame shows
            // the dark display that the scroll leaves.
            int n = steps;
            if (i + 1 < m.frames.size())
                for (n = 1; n < steps && cs_at_step(n + 1) <= start_cs; n++) {
                }
            EXPECT_EQ(hex_words(png_columns(m.frames[i], 2)), hex_words(window(sample, module, n)));
            start_cs += m.delays_cs[i];
        }
    }
}

TEST(Gif, UnderrunsShowAsThePausesTheyWere)
{
    // Four columns, then nothing for almost a second, then the rest: the
    // scroll stands still from its fourth step (80 ms) until 20 ms after
    // the rest has come.
    ScratchDir dir;
    std::vector<uint16_t> head(sample.begin(), sample.begin() + 4), tail(sample.begin() + 4, sample.end());
    Board b = run_board({{0, "sc_clear"},
                         {0, "sc_scroll"},
                         {0, "sc_data " + hex_words(head)},
                         {1000, "sc_data " + hex_words(tail)},
                         {1000, "sc_end"}},
                        5000);
    EXPECT_GT(b.count.underruns, 0);
    GifMovie m = animate(dir, b.timeline, 1);
    std::vector<int> delays(14 + 4, 2);
    delays[3] = (1020 - 80) / 10;
    EXPECT_EQ(m.delays_cs, delays);
    ASSERT_EQ(m.frames.size(), delays.size());
    for (size_t i = 0; i < m.frames.size(); i++)
        EXPECT_EQ(hex_words(png_columns(m.frames[i], 1)), hex_words(window(sample, module, (int)i + 1))) << i;
}

// A still picture is one frame, drawn as the PNG draws it; brightness dims
// the lit LEDs (0 leaves them dark), LED reverse swaps lit and unlit.
TEST(Gif, StillPictureIsOneFrameWithTheColoursOfTheSettings)
{
    EXPECT_EQ(png_lit_at(10).r, png_lit.r);
    EXPECT_EQ(png_lit_at(0).r, png_unlit.r);
    std::vector<uint16_t> picture(sample.begin(), sample.begin() + 6), shown = picture;
    shown.resize(module, 0); // from the left edge, dark after it
    struct Case {
        int bright, reverse;
    } cases[] = {{10, 0}, {10, 1}, {5, 0}, {5, 1}, {0, 0}};
    mode_t old_mask = umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE("bright " + std::to_string(c.bright) + " reverse " + std::to_string(c.reverse));
        ScratchDir dir;
        Board b = run_board({{0, "lm_bright " + std::to_string(c.bright)},
                             {0, "set led_reverse " + std::to_string(c.reverse)},
                             {0, "sc_clear"},
                             {0, "sc_data " + hex_words(picture)},
                             {0, "sc_show"}},
                            60000);
        GifMovie m = animate(dir, b.timeline, 4);
        ASSERT_EQ(m.frames.size(), 1u);
        EXPECT_FALSE(m.loops);
        EXPECT_EQ(dot_colours(m.frames[0], 4), expected_colours(shown, c.reverse != 0, c.bright));
        if (c.bright == 10) {
            // Pixel for pixel the PNG strip of the same display.
            std::string err;
            ASSERT_TRUE(png_write_strip(dir.file("still.png"), {shown, module, 4, c.reverse != 0}, &err)) << err;
            testutil::PngImage png = testutil::read_png(dir.file("still.png"));
            EXPECT_TRUE(png.rgb == m.frames[0].rgb);
        }
        // Readable by others, as the PNG is.
        struct stat st;
        ASSERT_EQ(stat(dir.file("run.gif").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    umask(old_mask);
}

TEST(Gif, SettingsChangeTheColoursFromTheirTime)
{
    // Steps at 20, 40, ... ms; reverse from 110 ms, brightness 3 from 210 ms.
    ScratchDir dir;
    Board b = run_board({{0, "sc_clear"},
                         {0, "sc_scroll"},
                         {0, scroll_data()},
                         {0, "sc_end"},
                         {110, "set led_reverse 1"},
                         {210, "lm_bright 3"}},
                        5000);
    GifMovie m = animate(dir, b.timeline, 2);
    ASSERT_EQ(m.frames.size(), sample.size() + module);
    for (size_t i = 0; i < m.frames.size(); i++) {
        int t_ms = 20 * ((int)i + 1);
        EXPECT_EQ(dot_colours(m.frames[i], 2),
                  expected_colours(window(sample, module, (int)i + 1), t_ms >= 110, t_ms >= 210 ? 3 : 10))
            << "frame " << i;
    }
}

// The picture is as wide as the widest display of the run; columns that
// have no modules for a while are black.
TEST(Gif, ModulesChangedDuringTheRun)
{
    ScratchDir dir;
    Board b = run_board({{0, "set cmodule 2"},
                         {0, "sc_clear"},
                         {0, "sc_data " + hex_words(sample)},
                         {0, "sc_show"},
                         {100, "set cmodule 1"},
                         {200, "set cmodule 2"}},
                        5000);
    GifMovie m = animate(dir, b.timeline, 4);
    ASSERT_EQ(m.frames.size(), 3u);
    EXPECT_EQ(m.width, 2 * module * 4);
    EXPECT_EQ(m.delays_cs, (std::vector<int>{10, 10, 100}));
    std::vector<uint16_t> two(sample);
    two.resize(2 * module, 0);
    // As on the board, the right module's columns stay, and come back
    // with a dark module on their left.
    std::vector<uint16_t> one(two.begin() + module, two.end()), back(module, 0);
    back.insert(back.end(), one.begin(), one.end());
    EXPECT_EQ(dot_colours(m.frames[0], 4), expected_colours(two, false, 10));
    EXPECT_EQ(dot_colours(m.frames[2], 4), expected_colours(back, false, 10));
    // One module: its columns on the left, nothing on the right.
    for (int row = 0; row < 16; row++)
        for (int x = 0; x < 2 * module; x++) {
            const uint8_t *p = m.frames[1].at(x * 4 + 2, row * 4 + 2);
            PngRgb want = x >= module ? png_background : board_dot(one[(size_t)x], row) ? png_lit : png_unlit;
            EXPECT_TRUE(p[0] == want.r && p[1] == want.g && p[2] == want.b) << "dot " << x << "," << row;
        }
}

TEST(Gif, EepromScrollsWithItsStoredSettings)
{
    RomContent rom;
    rom.data = sample;
    rom.speed = 3;
    rom.bright = 6;
    rom.led_reverse = 1;
    ScratchDir dir;
    GifMovie m = animate(dir, gif_rom_timeline(rom, module, 10), 2);
    ASSERT_EQ(m.frames.size(), sample.size() + module);
    EXPECT_EQ(m.delays_cs, std::vector<int>(m.frames.size(), 3));
    for (size_t i = 0; i < m.frames.size(); i++)
        EXPECT_EQ(dot_colours(m.frames[i], 2), expected_colours(window(sample, module, (int)i + 1), true, 6)) << i;

    // Nothing stored: one dark frame.
    m = animate(dir, gif_rom_timeline(RomContent(), module, 10), 2);
    ASSERT_EQ(m.frames.size(), 1u);
    EXPECT_EQ(hex_words(png_columns(m.frames[0], 2)), hex_words(std::vector<uint16_t>(module, 0)));
}

// ledtick's text through ledsim: the frames are the windows over the
// columns that ledsim received, in order, one per step; a still run is one.
TEST(LedsimGif, AnimationShowsWhatLedtickSent)
{
    const int width = 16;
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool still;
    } cases[] = {{"scroll", {"-c", "Hi!"}, false}, {"still", {"-n", "-c", "Hi"}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir out;
        LedSim sim({"--gif", out.file("run.gif"), "--gif-scale", "1", "--module-width", std::to_string(width)});
        std::vector<std::string> args = {"-Q", "-t", sim.link(), "-a", testutil::misc_fonts + "/8x16rk.pcf.gz",
                                         "-k", testutil::misc_fonts + "/jiskan16.pcf.gz"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testutil::RunOptions opt;
        opt.cwd = out.path();
        testutil::RunResult r = testutil::run_program(LEDTICK_BIN, args, opt);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(sim.stop(), 0) << sim.err();
        std::string columns = sim.columns();
        std::istringstream lines(columns);
        std::string last, line;
        while (std::getline(lines, line))
            last = line;
        std::vector<uint16_t> words;
        std::istringstream in(last);
        for (unsigned w; in >> std::hex >> w;)
            words.push_back((uint16_t)w);
        ASSERT_GT(words.size(), 8u);
        GifMovie m = read_gif(out.file("run.gif"));
        ASSERT_TRUE(m.ok) << m.error;
        std::vector<std::string> got;
        for (const testutil::PngImage &f : m.frames)
            got.push_back(hex_words(png_columns(f, 1)));
        if (c.still) {
            words.resize(width, 0);
            EXPECT_EQ(got, std::vector<std::string>{hex_words(words)});
            continue;
        }
        // A frame that looks like the one before only makes it longer.
        std::vector<std::string> want;
        int steps = (int)words.size() + width;
        for (int n = 1; n <= steps; n++)
            if (want.empty() || want.back() != hex_words(window(words, width, n)))
                want.push_back(hex_words(window(words, width, n)));
        EXPECT_EQ(got, want);
        // A step every 4 x 5 ms; a slow host may add pauses, never remove.
        EXPECT_GE(m.total_cs(), steps * 2);
        if (sim.err().find(" 0 underruns") != std::string::npos) {
            EXPECT_EQ(m.total_cs(), steps * 2);
        }
    }
}

TEST(LedsimGif, EepromAnimationAfterTheHostHasWrittenIt)
{
    ScratchDir out;
    LedSim sim({"--gif-eeprom", out.file("rom.gif"), "--column-ms", "10", "--module-width", std::to_string(module)});
    {
        SimClient client(sim.link());
        client.exchange("echo 0");
        for (std::string cmd : {std::string("rom_format"), "rom_dwrite " + hex_words(sample),
                                std::string("rom_dclose"), std::string("rom_set speed 2"),
                                std::string("rom_set led_reverse 1")})
            client.exchange(cmd);
    }
    ASSERT_EQ(sim.stop(), 0) << sim.err();
    GifMovie m = read_gif(out.file("rom.gif"));
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.frames.size(), sample.size() + module);
    EXPECT_EQ(m.delays_cs, std::vector<int>(m.frames.size(), 2));
    for (size_t i = 0; i < m.frames.size(); i++) {
        std::vector<uint16_t> lit = window(sample, module, (int)i + 1);
        for (uint16_t &w : lit)
            w = (uint16_t)~w;
        EXPECT_EQ(hex_words(png_columns(m.frames[i], 4)), hex_words(lit)) << i;
    }
}

TEST(LedsimGif, AnimationThatCannotBeWrittenEndsWithStatusOne)
{
    ScratchDir out;
    std::string err;
    EXPECT_FALSE(gif_write_timeline(out.file("no/such/dir/x.gif"), ShowTimeline(), 4, &err));
    EXPECT_NE(err.find("cannot write \"" + out.file("no/such/dir/x.gif") + "\": No such file"), std::string::npos)
        << err;
    ShowTimeline huge;
    huge.width = 64 * 1024;
    EXPECT_FALSE(gif_write_timeline(out.file("huge.gif"), huge, 32, &err));
    EXPECT_NE(err.find("too wide"), std::string::npos) << err;

    for (const char *option : {"--gif", "--gif-eeprom"}) {
        LedSim sim({option, out.file("missing/run.gif"), "--png", out.file("run.png")});
        EXPECT_EQ(sim.stop(), 1);
        EXPECT_NE(sim.err().find("cannot write \"" + out.file("missing/run.gif") + "\""), std::string::npos)
            << sim.err();
        // The other outputs are still written.
        EXPECT_TRUE(testutil::read_png(out.file("run.png")).ok);
    }

    testutil::RunOptions opt;
    opt.cwd = out.path();
    testutil::RunResult r = testutil::run_program(LEDSIM_BIN, {"--gif-scale", "33"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--gif-scale needs a number from 1 to 32"), std::string::npos) << r.err;
}

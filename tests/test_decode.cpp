// The character decoder: newline rules, Shift JIS and EUC-JP pairs, UTF-8
// input, and which font, code and vertical flag each character gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guFont.h"
#include "ledtick.h"
#include "ltio.h"
#include "testutil.h"
#include "version.h"

namespace {

struct Drawn {
    int font; // 1 for the ANK font, 2 for the Kanji font, 3 for the Unicode font
    int code;
    int vert;
    bool operator==(const Drawn &o) const { return font == o.font && code == o.code && vert == o.vert; }
};

std::ostream &operator<<(std::ostream &os, const Drawn &d)
{
    return os << "{font" << d.font << " 0x" << std::hex << d.code << std::dec << " v" << d.vert << "}";
}

// Stand-ins for the two fonts: only their addresses are compared.
char ank_font_tag, kanji_font_tag;
GuFont *const ank_font = reinterpret_cast<GuFont *>(&ank_font_tag);
GuFont *const kanji_font = reinterpret_cast<GuFont *>(&kanji_font_tag);

// The Unicode font of the tests that use one: a real font, since the
// decoder looks at its table and its glyphs' widths.
GuFont *unicode_font = nullptr;

std::vector<Drawn> drawn;

void record_putchar(lcont_t *, GuFont *font, int c, int bVert)
{
    int which = font == ank_font ? 1 : font == kanji_font ? 2 : font == unicode_font && font != nullptr ? 3 : 0;
    drawn.push_back({which, c, bVert});
}

Drawn ank(int code) { return {1, code, 0}; }
Drawn kanji(int code) { return {2, code, 0}; }
Drawn uni(int code) { return {3, code, 0}; }
const Drawn no_glyph = {2, lt_default_char_code, 0};

class Decoder : public testing::Test {
protected:
    void SetUp() override
    {
        lcont_init(&lcont);
        lcont.font1 = ank_font;
        lcont.font2 = kanji_font;
        lt_putchar_sink = record_putchar;
        lt_set_newline_state(0);
        drawn.clear();
    }
    void TearDown() override { lt_putchar_sink = lt_putchar; }

    std::vector<Drawn> feed(const std::string &bytes, encoding_t enc)
    {
        lcont.encoding = enc;
        for (unsigned char b : bytes)
            lt_putc(&lcont, b);
        return drawn;
    }

    lcont_t lcont;
};

std::vector<Drawn> ascii(const std::string &text)
{
    std::vector<Drawn> v;
    for (unsigned char c : text)
        v.push_back(ank(c));
    return v;
}

TEST_F(Decoder, NewlineRules)
{
    struct Case {
        std::string in, shown;
    } cases[] = {
        {"a\nb", "ab"},         {"a\r\nb", "ab"},       {"a\n\nb", "a b"},
        {"a\r\n\r\nb", "a b"},  {"a\n\n\nb", "a  b"},   {"\na", "a"},
        {"a\rb\r\r", "ab"},     {"\r\n\r\n", " "},
    };
    for (encoding_t enc : {Enc_SJIS, Enc_EUC, Enc_UTF8}) {
        for (const Case &c : cases) {
            SetUp();
            EXPECT_EQ(feed(c.in, enc), ascii(c.shown)) << "input " << testing::PrintToString(c.in) << " encoding " << enc;
        }
    }
}

TEST_F(Decoder, NewlineFlagCarriesIntoTheNextText)
{
    feed("x\n", Enc_SJIS);
    lt_reset_char(&lcont);
    feed("\ny", Enc_SJIS);
    EXPECT_EQ(drawn, ascii("x y"));
    EXPECT_EQ(lt_newline_state(), 0);
    feed("\n", Enc_SJIS);
    EXPECT_EQ(lt_newline_state(), 1);
}

TEST(Sjis2Euc, WorkedPairs)
{
    struct Case {
        int s1, s2, e1, e2;
    } cases[] = {
        {0x82, 0xA0, 0xA4, 0xA2}, {0x83, 0x7E, 0xA5, 0xDF}, {0x81, 0x40, 0xA1, 0xA1},
        {0x81, 0x80, 0xA1, 0xE0}, {0x88, 0x9F, 0xB0, 0xA1}, {0xE0, 0x40, 0xDF, 0xA1},
        {0xEA, 0xA4, 0xF4, 0xA6}, {0xB1, 0x00, 0x8E, 0xB1}, {0xF0, 0x40, 0xFF, 0xA1},
    };
    for (const Case &c : cases) {
        int e1 = -1, e2 = -1;
        sjis2euc(c.s1, c.s2, &e1, &e2);
        EXPECT_EQ(e1, c.e1) << std::hex << c.s1 << " " << c.s2;
        EXPECT_EQ(e2, c.e2) << std::hex << c.s1 << " " << c.s2;
    }
}

TEST_F(Decoder, ShiftJisCharacters)
{
    struct Case {
        std::string in;
        std::vector<Drawn> out;
    } cases[] = {
        {"\x82\xA0", {kanji(0x2422)}},
        {"\x83\x7E", {kanji(0x255F)}},
        {"\x81\x40\x81\x80", {kanji(0x2121), kanji(0x2160)}},
        {"\x88\x9F\xE0\x40\xEA\xA4", {kanji(0x3021), kanji(0x5F21), kanji(0x7426)}},
        {"\xB1", {ank(0xB1)}},                                // half-width katakana
        {"\xA0\xFD\xFE\xFF", {ank(0xA0), ank(0xFD), ank(0xFE), ank(0xFF)}},
        {"\x80", {}},                                          // held as a lead byte
        {"\x88\x20", {kanji(0x2F01)}},                         // any second byte forms a pair
        {"\xF0\x40", {kanji(0x7F21)}},                         // outside JIS X 0208: low 7 bits
        {"\x82\r\xA0", {kanji(0x2422)}},                       // CR inside a pair is dropped
        {"\x82\n\xA0", {kanji(0x2422)}},                       // so is a first LF
        {"\t", {ank(0x09)}},
    };
    for (const Case &c : cases) {
        SetUp();
        EXPECT_EQ(feed(c.in, Enc_SJIS), c.out) << testing::PrintToString(c.in);
    }
}

TEST_F(Decoder, SecondLineFeedInsideAPairBecomesItsSecondByte)
{
    // The lead byte clears the flag, so the first LF is dropped and the
    // second becomes a blank that pairs with 82; A0 then stands alone.
    EXPECT_EQ(feed("\x82\n\n\xA0", Enc_SJIS), (std::vector<Drawn>{kanji(0x2301), ank(0xA0)}));
}

TEST_F(Decoder, EucJpCharacters)
{
    struct Case {
        std::string in;
        std::vector<Drawn> out;
    } cases[] = {
        {"\xA4\xA2", {kanji(0x2422)}},
        {"\x8E\xB1", {ank(0xB1)}},
        {"\x8E\x41", {ank(0x41)}},
        {"\x8F\xA1\x41", {kanji(0x0F21), ank(0x41)}}, // no single shift 3
        {"\xA4\x41", {kanji(0x2441)}},
        {"\xA4\r\xA2", {kanji(0x2422)}},
        {"\x7F\x01", {ank(0x7F), ank(0x01)}},
    };
    for (const Case &c : cases) {
        SetUp();
        EXPECT_EQ(feed(c.in, Enc_EUC), c.out) << testing::PrintToString(c.in);
    }
}

TEST_F(Decoder, VerticalFlagsFollowTheFont)
{
    lcont.b_vertical = 1;
    lcont.b_vertical_ank = 0;
    EXPECT_EQ(feed("a\xA4\xA2\x8E\xB1", Enc_EUC), (std::vector<Drawn>{{1, 'a', 0}, {2, 0x2422, 1}, {1, 0xB1, 0}}));
    SetUp();
    lcont.b_vertical = 1;
    lcont.b_vertical_ank = 1;
    EXPECT_EQ(feed("a\xA4\xA2", Enc_EUC), (std::vector<Drawn>{{1, 'a', 1}, {2, 0x2422, 1}}));
}

TEST_F(Decoder, PutsTakesSignedBytesAndDropsAPendingLeadByte)
{
    lcont.encoding = Enc_SJIS;
    lt_puts(&lcont, "\x82\xA0" "a");
    lt_puts(&lcont, "\x82");  // a word that ends in a lead byte loses it
    lt_puts(&lcont, "b");
    EXPECT_EQ(drawn, (std::vector<Drawn>{kanji(0x2422), ank('a'), ank('b')}));
}

// "a", half-width katakana a, hiragana ko, the kanji for "kan", two line
// ends, "Z": the same text in the three encodings.
const std::string mixed_sjis = "a\xB1\x82\xB1\x8A\xBF\r\n\r\nZ";
const std::string mixed_euc = "a\x8E\xB1\xA4\xB3\xB4\xC1\r\n\r\nZ";
const std::string mixed_utf8 = "a\xEF\xBD\xB1\xE3\x81\x93\xE6\xBC\xA2\r\n\r\nZ";

TEST_F(Decoder, SameTextInEveryEncodingDrawsTheSameCharacters)
{
    const std::vector<Drawn> expected = {ank('a'), ank(0xB1), kanji(0x2433), kanji(0x3441), ank(' '), ank('Z')};
    EXPECT_EQ(feed(mixed_sjis, Enc_SJIS), expected);
    SetUp();
    EXPECT_EQ(feed(mixed_euc, Enc_EUC), expected);
    SetUp();
    EXPECT_EQ(feed(mixed_utf8, Enc_UTF8), expected);
}

TEST_F(Decoder, Utf8CharactersWithoutAGlyphAndMalformedSequences)
{
    struct Case {
        const char *what;
        std::string in;
        std::vector<Drawn> out;
    } cases[] = {
        {"emoji", "\xF0\x9F\x98\x80" "a", {no_glyph, ank('a')}},
        {"JIS X 0212 only", "\xE4\xB8\x82", {no_glyph}},
        {"yen sign, JIS X 0201", "\xC2\xA5", {ank(0x5C)}},
        {"stray continuation bytes", "\x80\xBF" "a", {no_glyph, no_glyph, ank('a')}},
        {"truncated sequence", "\xE3\x81" "a", {no_glyph, ank('a')}},
        {"truncated before a lead byte", "\xE3\xE3\x81\x93", {no_glyph, kanji(0x2433)}},
        {"overlong", "\xE0\x80\xAF", {no_glyph}},
        {"surrogate", "\xED\xA0\x80", {no_glyph}},
        {"bytes that never start a sequence", "\xC0\xF8\xFF", {no_glyph, no_glyph, no_glyph}},
        {"CR inside a sequence", "\xE3\r\x81\x93", {kanji(0x2433)}},
        {"first LF inside a sequence", "\xE3\x81\n\x93", {kanji(0x2433)}},
    };
    for (const Case &c : cases) {
        SetUp();
        EXPECT_EQ(feed(c.in, Enc_UTF8), c.out) << c.what;
    }
}

// tests/fonts/unicode.bdf as PCF: e-acute and the euro sign 8 dots wide,
// Hangul han 16 dots wide, U+FFFD as its default character.
class UnicodeDecoder : public Decoder {
protected:
    // On the heap: a death test's child ends through exit, which must not
    // remove the folder.
    static inline testutil::ScratchDir *fonts = nullptr;

    static void SetUpTestSuite()
    {
        fonts = new testutil::ScratchDir;
        std::string path = fonts->file("unicode.pcf");
        testutil::RunOptions opt;
        opt.cwd = fonts->path();
        testutil::RunResult r = testutil::run_program(
            "/usr/bin/bdftopcf", {"-o", path, std::string(TESTS_DIR) + "/fonts/unicode.bdf"}, opt);
        ASSERT_EQ(r.status, 0) << r.err;
        unicode_font = guFontNew(nullptr, path.c_str());
    }
    static void TearDownTestSuite()
    {
        delete fonts;
        fonts = nullptr;
    }
    void SetUp() override
    {
        Decoder::SetUp();
        lcont.font3 = unicode_font;
    }
    void TearDown() override
    {
        Decoder::TearDown();
        f_v = 0;
    }
};

TEST_F(UnicodeDecoder, CharactersWithoutAJisFormComeFromTheUnicodeFont)
{
    struct Case {
        const char *what;
        std::string in;
        std::vector<Drawn> out;
    } cases[] = {
        {"e-acute, JIS X 0212 only", "\xC3\xA9", {uni(0xE9)}},
        {"euro sign", "\xE2\x82\xAC", {uni(0x20AC)}},
        {"Hangul", "\xED\x95\x9C", {uni(0xD55C)}},
        {"Greek alpha has a JIS X 0208 form", "\xCE\xB1", {kanji(0x2641)}},
        {"half-width katakana a", "\xEF\xBD\xB1", {ank(0xB1)}},
        {"a character the font lacks", "\xC4\x80", {no_glyph}},
        {"beyond U+FFFF", "\xF0\x9F\x98\x80", {no_glyph}},
        {"overlong", "\xE0\x80\xAF", {no_glyph}},
        {"surrogate", "\xED\xA0\x80", {no_glyph}},
        {"mixed", "a\xC3\xA9\xE3\x81\x93\xED\x95\x9C", {ank('a'), uni(0xE9), kanji(0x2433), uni(0xD55C)}},
    };
    for (const Case &c : cases) {
        SetUp();
        EXPECT_EQ(feed(c.in, Enc_UTF8), c.out) << c.what;
    }
}

TEST_F(UnicodeDecoder, WideGlyphsFollowTheKanjiVerticalFlagNarrowOnesTheAnk)
{
    // "A", e-acute (8 dots), han (16 dots), hiragana ko.
    const std::string text = "A\xC3\xA9\xED\x95\x9C\xE3\x81\x93";
    for (int mode : {0, 1, 2}) {
        SetUp();
        lcont.b_vertical = mode >= 1;
        lcont.b_vertical_ank = mode == 2;
        int vk = mode >= 1, va = mode == 2;
        EXPECT_EQ(feed(text, Enc_UTF8),
                  (std::vector<Drawn>{{1, 'A', va}, {3, 0xE9, va}, {3, 0xD55C, vk}, {2, 0x2433, vk}}))
            << "-T " << mode;
    }
}

TEST_F(UnicodeDecoder, NoUnicodeFontDrawsTheDefaultCharacterAndSaysSoOnce)
{
    testutil::ScratchDir dir;
    struct Case {
        const char *what;
        GuFont *font;
        std::string message;
        std::vector<Drawn> out;
    } cases[] = {
        {"a file that is not there", guFontNew(dir.path().c_str(), "none.pcf"),
         "Unicode font: none (" + dir.path() + "/none.pcf not found)\n", {no_glyph, ank('a'), no_glyph}},
        {"no font object", nullptr, "", {no_glyph, ank('a'), no_glyph}},
        {"the font opens", unicode_font, "Unicode font: " + std::string(unicode_font->filename) + "\n",
         {uni(0xE9), ank('a'), uni(0x20AC)}},
    };
    for (const Case &c : cases) {
        SetUp();
        if (unicode_font->bOpened)
            guFontClose(unicode_font);
        lcont.font3 = c.font;
        f_v = 1;
        testing::internal::CaptureStderr();
        std::vector<Drawn> got = feed("\xC3\xA9" "a\xE2\x82\xAC", Enc_UTF8);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
        EXPECT_EQ(got, c.out) << c.what;
    }
    // Without -v nothing is said.
    SetUp();
    f_v = 0;
    lcont.font3 = guFontNew(dir.path().c_str(), "none.pcf");
    testing::internal::CaptureStderr();
    EXPECT_EQ(feed("\xC3\xA9", Enc_UTF8), (std::vector<Drawn>{no_glyph}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lcont.font3, nullptr);
}

TEST_F(UnicodeDecoder, ShiftJisAndEucJpNeverLoadTheUnicodeFont)
{
    // Bytes that would be e-acute in UTF-8.
    for (encoding_t enc : {Enc_SJIS, Enc_EUC}) {
        SetUp();
        if (unicode_font->bOpened)
            guFontClose(unicode_font);
        feed("\xC3\xA9\xA4\xA2", enc);
        EXPECT_EQ(unicode_font->bOpened, 0) << enc;
        for (const Drawn &d : drawn)
            EXPECT_NE(d.font, 3) << enc;
    }
}

using DecoderDeathTest = Decoder;

// A Unicode font that is found but is no PCF font, or a font that says it
// is indexed otherwise (Debian's ANK font, xfonts-base), would draw wrong
// glyphs or none: the run ends with a message naming it.
TEST_F(DecoderDeathTest, AUnicodeFontThatIsFoundButCannotServeEndsTheProgram)
{
    testutil::ScratchDir dir;
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.write("bad.pcf", "not a font"), "^unknown file format: only pcf supported.\n"},
        {"/usr/share/fonts/X11/misc/8x16rk.pcf.gz",
         "^/usr/share/fonts/X11/misc/8x16rk.pcf.gz is no Unicode font: its CHARSET_REGISTRY is "
         "\"JISX0201.1976\", not \"ISO10646\"\n"},
    };
    for (const Case &c : cases) {
        lcont.font3 = guFontNew(nullptr, c.path.c_str());
        EXPECT_EXIT(feed("\xC3\xA9", Enc_UTF8), testing::ExitedWithCode(1), c.message) << c.path;
    }
}

TEST_F(Decoder, Utf8SequenceCutByASecondLineFeed)
{
    EXPECT_EQ(feed("\xE3\x81\n\n", Enc_UTF8), (std::vector<Drawn>{no_glyph, ank(' ')}));
}

TEST_F(Decoder, ResetDropsAPartialUtf8Sequence)
{
    feed("\xE3\x81", Enc_UTF8);
    lt_reset_char(&lcont);
    EXPECT_EQ(feed("a", Enc_UTF8), (std::vector<Drawn>{ank('a')}));
    SetUp();
    lcont.encoding = Enc_UTF8;
    lt_puts(&lcont, "\xE3\x81");
    lt_puts(&lcont, "\x93");
    EXPECT_EQ(drawn, (std::vector<Drawn>{no_glyph}));
}

// Words that the host has in Unicode (the Windows command line) are drawn
// in Shift JIS and EUC-JP mode as the same text in that encoding would be.
TEST_F(Decoder, UnicodeWordsInEveryEncoding)
{
    const std::vector<Drawn> mixed = {ank('a'), ank(0xB1), kanji(0x2433), kanji(0x3441), ank(' '), ank('Z')};
    struct Case {
        const char *what;
        encoding_t enc;
        std::string word;
        std::vector<Drawn> out;
    } cases[] = {
        {"mixed text, sjis", Enc_SJIS, mixed_utf8, mixed},
        {"mixed text, euc", Enc_EUC, mixed_utf8, mixed},
        {"mixed text, utf8", Enc_UTF8, mixed_utf8, mixed},
        // Japanese Windows' Shift JIS has NEC's row 13; EUC-JP has not.
        {"circled one, sjis", Enc_SJIS, "\xE2\x91\xA0", {kanji(0x2D21)}},
        {"circled one, euc", Enc_EUC, "\xE2\x91\xA0", {no_glyph}},
        {"yen sign, sjis", Enc_SJIS, "\xC2\xA5" "1", {ank(0x5C), ank('1')}},
        // No form in Windows' Shift JIS, but one in JIS X 0208, as in UTF-8.
        {"cent sign, sjis", Enc_SJIS, "\xC2\xA2", {kanji(0x2171)}},
        {"e acute, sjis", Enc_SJIS, "Caf\xC3\xA9", {ank('C'), ank('a'), ank('f'), no_glyph}},
        {"e acute, euc", Enc_EUC, "Caf\xC3\xA9", {ank('C'), ank('a'), ank('f'), no_glyph}},
        {"emoji, sjis", Enc_SJIS, "\xF0\x9F\x98\x80" "a", {no_glyph, ank('a')}},
        {"malformed, sjis", Enc_SJIS, "\xE3\x81" "a\x80", {no_glyph, ank('a'), no_glyph}},
        // A character drawn as the default one ends a run of line feeds.
        {"line feeds around one without a form", Enc_SJIS, "\n\xC3\xA9\n", {no_glyph}},
    };
    for (const Case &c : cases) {
        SetUp();
        lcont.encoding = c.enc;
        lt_puts_unicode(&lcont, c.word.c_str());
        EXPECT_EQ(drawn, c.out) << c.what;
    }
}

} // namespace

namespace {

// Feeds `bytes` through lt_feed_stream from a memory stream, asking to stop
// after `stop_after` bytes fed (never when negative); returns what is left
// unread.
std::string feed_stream(lcont_t *lcont, const std::string &bytes, bool at_start, int stop_after = -1)
{
    std::string copy = bytes;
    FILE *fp = fmemopen(copy.data(), copy.size(), "r");
    int fed = 0;
    lt_feed_stream(lcont, fp, at_start, [&] { return ++fed != stop_after; });
    std::string rest;
    int c;
    while ((c = getc(fp)) != EOF)
        rest += static_cast<char>(c);
    fclose(fp);
    return rest;
}

const std::string bom = "\xEF\xBB\xBF";

} // namespace

TEST_F(Decoder, ByteOrderMarkAtTheStartIsSkippedInUtf8Only)
{
    struct Case {
        const char *what;
        encoding_t enc;
        std::string in;
        bool at_start;
        std::vector<Drawn> out;
    } cases[] = {
        {"mark then text", Enc_UTF8, bom + "a", true, {ank('a')}},
        {"mark alone", Enc_UTF8, bom, true, {}},
        {"not at the start of the input", Enc_UTF8, bom + "a", false, {no_glyph, ank('a')}},
        {"second mark is text", Enc_UTF8, bom + bom + "a", true, {no_glyph, ank('a')}},
        {"mark after the first byte", Enc_UTF8, "a" + bom, true, {ank('a'), no_glyph}},
        {"two bytes of a mark are text", Enc_UTF8, "\xEF\xBB" "a", true, {no_glyph, ank('a')}},
        {"one byte of a mark at the end", Enc_UTF8, "\xEF", true, {}},
        {"Shift JIS keeps the bytes", Enc_SJIS, bom + "a", true, {kanji(0x7E3D), ank(0xBF), ank('a')}},
        {"EUC-JP keeps the bytes", Enc_EUC, bom + "a", true, {kanji(0x6F3B), kanji(0x3F61)}},
    };
    for (const Case &c : cases) {
        SetUp();
        lcont.encoding = c.enc;
        EXPECT_EQ(feed_stream(&lcont, c.in, c.at_start), "") << c.what;
        EXPECT_EQ(drawn, c.out) << c.what;
    }
}

TEST_F(Decoder, SkippedMarkLeavesTheNewlineFlagAlone)
{
    // A text that ended in a line feed, then a file that starts with a mark
    // and a line feed: the mark is as if absent, so the line feed is the
    // second in a row and becomes a blank.
    lcont.encoding = Enc_UTF8;
    lt_set_newline_state(1);
    feed_stream(&lcont, bom + "\na", true);
    EXPECT_EQ(drawn, (std::vector<Drawn>{ank(' '), ank('a')}));
}

TEST_F(Decoder, FeedingStopsWhenAskedAndLeavesTheRestUnread)
{
    lcont.encoding = Enc_UTF8;
    EXPECT_EQ(feed_stream(&lcont, "abc", true, 2), "c");
    EXPECT_EQ(drawn, (std::vector<Drawn>{ank('a'), ank('b')}));
    // A stop on the first byte of what looked like a mark.
    SetUp();
    lcont.encoding = Enc_UTF8;
    EXPECT_EQ(feed_stream(&lcont, "\xEF" "ab", true, 1), "ab");
    EXPECT_EQ(drawn, (std::vector<Drawn>{}));
}

// Glyph column words: the worked examples and the clipping cases.
#include <gtest/gtest.h>

#include <vector>

#include "ltio.h"

namespace {

// Lays a GuGlyph over an owned, zeroed buffer of bpl bytes per row and ascent + descent rows, its
// bearings spanning exactly width dots.
struct Glyph {
    std::vector<byte8> bytes;
    GuGlyph g{};
    Glyph(int width, int bpl, int ascent, int descent)
    {
        bytes.assign(static_cast<size_t>(bpl * (ascent + descent)), 0);
        g.width = width;
        g.bpl = bpl;
        g.ascent = ascent;
        g.descent = descent;
        g.lbear = 0;
        g.rbear = width;
        g.bitmap = bytes.data();
    }
    void set(int row, int byte, byte8 v) { bytes[static_cast<size_t>(row * g.bpl + byte)] = v; }
};

// Fills the buffer with 0xdead and checks that the word at the returned count is still 0xdead;
// buflen caps the count, which must stay below 64.
std::vector<uint16_t> normal(const Glyph &gl, int buflen = 32)
{
    std::vector<uint16_t> buf(64, 0xdead);
    int n = lt_get_glyph_bitmap(&gl.g, buf.data(), buflen);
    EXPECT_EQ(buf[static_cast<size_t>(n)], 0xdead) << "wrote past its count";
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::vector<uint16_t> vertical(const Glyph &gl, int buflen = 32)
{
    std::vector<uint16_t> buf(64, 0xdead);
    int n = lt_get_glyph_bitmap_vertical(&gl.g, buf.data(), buflen);
    EXPECT_EQ(buf[static_cast<size_t>(n)], 0xdead) << "wrote past its count";
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::vector<uint16_t> words(size_t n, std::initializer_list<std::pair<size_t, uint16_t>> set)
{
    std::vector<uint16_t> w(n, 0);
    for (auto &kv : set)
        w[kv.first] = kv.second;
    return w;
}

// Normal mode gives one word per dot column with the bottom row at bit 0: 16 rows put row 0 at bit
// 15, so dot 0 of rows 0 and 15 gives 0x8001, and 12 rows give 0x0801. Vertical mode gives one
// word per row, first byte low and second byte high, so byte 1 = 0x02 becomes 0x0200.
TEST(ColumnWords, WorkedExamples)
{
    Glyph tall(8, 1, 14, 2);
    tall.set(0, 0, 0x01);
    tall.set(15, 0, 0x81);
    EXPECT_EQ(normal(tall), words(8, {{0, 0x8001}, {7, 0x0001}}));
    EXPECT_EQ(vertical(tall), words(16, {{0, 0x0001}, {15, 0x0081}}));

    Glyph shortGlyph(8, 1, 10, 2);
    shortGlyph.set(0, 0, 0x01);
    shortGlyph.set(11, 0, 0x81);
    EXPECT_EQ(normal(shortGlyph), words(8, {{0, 0x0801}, {7, 0x0001}}));
    EXPECT_EQ(vertical(shortGlyph), words(12, {{0, 0x0001}, {11, 0x0081}}));

    Glyph wide(16, 2, 14, 2);
    wide.set(0, 1, 0x02);
    EXPECT_EQ(normal(wide), words(16, {{9, 0x8000}}));
    EXPECT_EQ(vertical(wide), words(16, {{0, 0x0200}}));
}

TEST(ColumnWords, Clipping)
{
    // With width 0, (w - 1) / 8 truncates to 0, so vertical mode still takes one byte per row and
    // copies 0x05 as is, while normal mode has no column to fill.
    Glyph empty(0, 1, 2, 1);
    empty.set(0, 0, 0x05);
    EXPECT_EQ(normal(empty).size(), 0u);
    EXPECT_EQ(vertical(empty), words(3, {{0, 0x05}}));

    Glyph negative(-9, 1, 2, 1); // (w - 1) / 8 = -1: no byte is taken
    negative.set(0, 0, 0x05);
    EXPECT_EQ(normal(negative).size(), 0u);
    EXPECT_EQ(vertical(negative), words(3, {}));

    Glyph noRows(6, 1, 0, 0);
    EXPECT_EQ(normal(noRows), words(6, {}));
    EXPECT_EQ(vertical(noRows).size(), 0u);

    // Normal mode stops at buflen 32 columns, dot 16 of row 0 giving 0x8000 in column 16; vertical
    // mode drops both lit dots from word 0.
    Glyph wider(40, 5, 14, 2);
    wider.set(0, 4, 0x80); // dot 39
    wider.set(0, 2, 0x01); // dot 16
    EXPECT_EQ(normal(wider, 32).size(), 32u);
    EXPECT_EQ(normal(wider, 32)[16], 0x8000);
    EXPECT_EQ(vertical(wider)[0], 0x0000) << "dots right of the 16th are dropped";

    Glyph taller(8, 1, 18, 2); // 20 rows
    taller.set(0, 0, 0x01);
    taller.set(15, 0, 0x01);
    taller.set(19, 0, 0x01);
    // Only the top 16 rows reach a column word, row 15 at bit 0, and rows 16 to 19 are dropped;
    // vertical mode returns all 20 unless buflen is smaller.
    EXPECT_EQ(normal(taller), words(8, {{0, 0x8001}}));
    EXPECT_EQ(vertical(taller).size(), 20u);
    EXPECT_EQ(vertical(taller, 10).size(), 10u);

    Glyph narrow(5, 1, 14, 2);
    narrow.set(3, 0, 0xe1); // dot 0 and fill bits 5-7
    // Row 3 of 16 lands at bit 12; bits 5 to 7 lie past width 5, so normal mode ignores them and
    // vertical mode copies them.
    EXPECT_EQ(normal(narrow), words(5, {{0, 1 << 12}}));
    EXPECT_EQ(vertical(narrow)[3], 0x00e1);
}

// Dots beyond a row's bytes are unlit and never read: the bitmap holds
// exactly bpl x rows bytes, so AddressSanitizer would catch a read past it.
TEST(ColumnWords, DotsBeyondTheRowBytesAreUnlit)
{
    Glyph g(16, 1, 14, 2);
    for (int y = 0; y < 16; y++)
        g.set(y, 0, 0xff);
    std::vector<uint16_t> n = normal(g);
    EXPECT_EQ(n, std::vector<uint16_t>({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0, 0, 0,
                                        0, 0, 0, 0, 0}));
    EXPECT_EQ(vertical(g), std::vector<uint16_t>(16, 0x00ff));

    // With bpl 0 no byte is read, so a null bitmap still yields zero words, one per column or row.
    Glyph none(8, 0, 14, 2);
    none.g.bitmap = nullptr;
    EXPECT_EQ(normal(none), words(8, {}));
    EXPECT_EQ(vertical(none), words(16, {}));
}

} // namespace

// Loading Debian's Kanji font and turning all its glyphs into column words,
// ours against FreeType loading the same file and rendering the same
// glyphs. Prints FreeType's time over ours for the plain and the gzip file.
// Then the start-up cost of the Unicode font: the fonts of a run's first
// characters loaded and drawn, with and without Unifont (1.4 MB gzipped);
// prints the time with it over the time without.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "guFont.h"
#include "ltio.h"
#include "nabort.h"

namespace {

const char *const kAnkGz = "/usr/share/fonts/X11/misc/8x16rk.pcf.gz";
const char *const kKanjiGz = "/usr/share/fonts/X11/misc/jiskan16.pcf.gz";
const char *const kUnifontGz = "/usr/share/fonts/X11/misc/unifont.pcf.gz"; // xfonts-unifont
// Path of the decompressed copy of the Kanji font that prepare writes under /tmp; main removes it
// once every benchmark has run.
std::string plainPath;
// Filled by prepare from the Kanji font's encoding table, so prepare must run before the
// benchmarks; ours and freetype render exactly these codes.
std::vector<uint32> codes; // every code with a glyph

void ours(benchmark::State &state, const char *path)
{
    uint16_t words[32];
    for (auto _ : state) {
        // The font is made and freed inside the timed loop, so each iteration counts loading the
        // file as well as turning every glyph into words.
        GuFont *font = guFontNew(nullptr, path);
        GuGlyph g;
        for (uint32 code : codes) {
            guFontGlyph(font, code, &g);
            benchmark::DoNotOptimize(lt_get_glyph_bitmap(&g, words, 32));
            benchmark::ClobberMemory();
        }
        guFontClose(font);
        // The filename is freed before the GuFont because it is reached through the font.
        ntFree(font->filename);
        ntFree(font);
    }
}

void freetype(benchmark::State &state, const char *path)
{
    FT_Library lib;
    // The library is set up once outside the timed loop, so only opening the face and rendering
    // are measured.
    FT_Init_FreeType(&lib);
    for (auto _ : state) {
        FT_Face face;
        if (FT_New_Face(lib, path, 0, &face) != 0) {
            state.SkipWithError("FreeType cannot open the font");
            // The library requires leaving the state loop right after SkipWithError.
            break;
        }
        // A PCF font carries bitmap strikes rather than outlines; the first charmap and the first
        // strike are chosen, and FT_LOAD_TARGET_MONO renders one bit per dot, like our column
        // words.
        FT_Set_Charmap(face, face->charmaps[0]);
        FT_Select_Size(face, 0);
        for (uint32 code : codes) {
            FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
}

// What a run does up to its first characters: "A" and a kanji, and with
// the Unicode font also e-acute, each font loaded at its first glyph.
void startUp(benchmark::State &state, bool unicode)
{
    struct Use {
        const char *path;
        uint32 code;
    };
    std::vector<Use> uses = {{kAnkGz, 'A'}, {kKanjiGz, 0x3441}};
    if (unicode)
        uses.push_back({kUnifontGz, 0xE9});
    uint16_t words[32];
    for (auto _ : state) {
        for (const Use &u : uses) {
            // Every font, Unifont included, is loaded anew on each iteration, so the ratio that
            // main prints is the cost of one start-up.
            GuFont *font = guFontNew(nullptr, u.path);
            GuGlyph g;
            guFontGlyph(font, u.code, &g);
            benchmark::DoNotOptimize(lt_get_glyph_bitmap(&g, words, 32));
            guFontClose(font);
            ntFree(font->filename);
            ntFree(font);
        }
    }
}

void BM_Ours_Plain(benchmark::State &s) { ours(s, plainPath.c_str()); }
void BM_Ours_Gzip(benchmark::State &s) { ours(s, kKanjiGz); }
void BM_FreeType_Plain(benchmark::State &s) { freetype(s, plainPath.c_str()); }
void BM_FreeType_Gzip(benchmark::State &s) { freetype(s, kKanjiGz); }
BENCHMARK(BM_Ours_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType_Gzip)->Unit(benchmark::kMillisecond);
void BM_StartUp_JapaneseFonts(benchmark::State &s) { startUp(s, false); }
void BM_StartUp_WithUnicodeFont(benchmark::State &s) { startUp(s, true); }
BENCHMARK(BM_StartUp_JapaneseFonts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp_WithUnicodeFont)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Adjusted real time per iteration in each benchmark's own unit, here milliseconds, keyed by
    // the name that main looks up.
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

void prepare()
{
    // The ANK and Unifont files are only checked for existence; a missing one ends the program
    // with status 1 before any benchmark runs.
    for (const char *path : {kAnkGz, kUnifontGz}) {
        if (FILE *f = fopen(path, "rb"))
            fclose(f);
        else {
            fprintf(stderr, "%s not found (Debian packages xfonts-base, xfonts-unifont)\n", path);
            exit(1);
        }
    }
    gzFile in = gzopen(kKanjiGz, "rb");
    if (in == nullptr) {
        fprintf(stderr, "%s not found (Debian package xfonts-base)\n", kKanjiGz);
        exit(1);
    }
    char tmpl[] = "/tmp/bench_fonts-XXXXXX";
    int fd = mkstemp(tmpl);
    FILE *out = fdopen(fd, "wb");
    char buf[65536];
    int n;
    // gzread returns the count of decompressed bytes and 0 at the end, so the loop copies the
    // whole font into the temporary file.
    while ((n = gzread(in, buf, sizeof buf)) > 0)
        fwrite(buf, 1, static_cast<size_t>(n), out);
    gzclose(in);
    fclose(out);
    plainPath = tmpl;

    GuFont *font = guFontNew(nullptr, kKanjiGz);
    guFontOpen(font);
    const Pcf_Encodings *enc = font->encode;
    // The table is row-major over firstRow..lastRow and firstCol..lastCol, two bytes per entry in
    // the byte order that PCF_FORMAT_BYTE_MSB selects, and 0xffff marks a code without a glyph;
    // with firstRow and firstCol 0x21 and lastCol 0x7e a row holds 94 entries, so code 0x2223 is
    // entry 1 * 94 + 2 = 96, at byte 192.
    for (int row = enc->firstRow; row <= enc->lastRow; row++)
        for (int col = enc->firstCol; col <= enc->lastCol; col++) {
            uint32 code = static_cast<uint32>(row << 8 | col);
            size_t entry = size_t(row - enc->firstRow) * size_t(enc->lastCol - enc->firstCol + 1) +
                           size_t(col - enc->firstCol);
            const uchar *e = enc->encodings + 2 * entry;
            bool big = enc->format & PCF_FORMAT_BYTE_MSB;
            if ((big ? (e[0] << 8 | e[1]) : (e[1] << 8 | e[0])) != 0xffff)
                codes.push_back(code);
        }
    guFontClose(font);
}

} // namespace

int main(int argc, char **argv)
{
    prepare();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    remove(plainPath.c_str());
    printf("glyphs: %zu\n", codes.size());
    for (const char *kind : {"Plain", "Gzip"}) {
        // operator[] yields 0 for a benchmark that did not run, for example one left out by
        // --benchmark_filter, and the o > 0 test then skips its ratio.
        double o = reporter.times[std::string("BM_Ours_") + kind];
        double f = reporter.times[std::string("BM_FreeType_") + kind];
        if (o > 0)
            printf("FreeType / ours, %s file: %.1f times\n", kind, f / o);
    }
    double without = reporter.times["BM_StartUp_JapaneseFonts"];
    double with = reporter.times["BM_StartUp_WithUnicodeFont"];
    if (without > 0)
        printf("start-up with the Unicode font / without: %.1f times (%.1f ms / %.1f ms)\n", with / without,
               with, without);
    return 0;
}

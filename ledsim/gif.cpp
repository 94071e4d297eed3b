// The GIF pictures. The timeline is played back on a model of the display.
// The GIF's clock counts hundredths of a second, rounded from the board's
// microseconds since the first picture, so rounding never adds up; a frame
// starts wherever that clock has moved on by gif_min_delay_cs or more since
// the last frame, and shows the display as it was then. Each frame stores
// only the rectangle of LEDs that changed, with everything in it that did
// not change left transparent, and is written as soon as it is known: a run
// costs one small frame per step and no more memory than one display.
#include "gif.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "picture.h"

namespace {

// The palette: black, an unlit LED, a lit LED at brightness 1 to 10, and
// the index that frames after the first use for what they leave as it is.
const int colour_background = 0;
const int colour_unlit = 1;
const int colour_transparent = 15;
const int palette_size = 16;

int lit_colour(int bright)
{
    return bright <= 0 ? colour_unlit : 1 + (bright > 10 ? 10 : bright);
}

ColorMapObject *make_palette()
{
    GifColorType colours[palette_size] = {};
    auto set = [&colours](int i, const PngRgb &c) { colours[i] = {c.r, c.g, c.b}; };
    set(colour_background, png_background);
    set(colour_unlit, png_unlit);
    for (int b = 1; b <= 10; b++)
        set(lit_colour(b), png_lit_at(b));
    return GifMakeMapObject(palette_size, colours);
}

const int max_side = 65535;             // pixels each way in a GIF
const int max_delay_cs = 65535;         // the longest delay of one frame
const int64_t cut_short_hold_us = 1000000; // a run that did not end: its last picture stays 1 s

// The display as the timeline's events leave it.
struct Replay {
    std::deque<uint16_t> display;
    int bright = 10;
    int reverse = 0;
};

Replay replay_start(const ShowTimeline &tl)
{
    Replay r;
    r.display.resize(tl.width > 0 ? (size_t)tl.width : 1);
    r.bright = tl.bright;
    r.reverse = tl.led_reverse;
    return r;
}

void replay_apply(Replay *r, const ShowTimeline &tl, const ShowEvent &e)
{
    switch (e.kind) {
    case ShowEventKind::Step:
        if (!r->display.empty()) {
            r->display.pop_front();
            r->display.push_back((uint16_t)e.value);
        }
        break;
    case ShowEventKind::Still:
        if (e.value >= 0 && (size_t)e.value < tl.stills.size())
            r->display.assign(tl.stills[(size_t)e.value].begin(), tl.stills[(size_t)e.value].end());
        break;
    case ShowEventKind::Bright: r->bright = e.value; break;
    case ShowEventKind::Reverse: r->reverse = e.value; break;
    case ShowEventKind::Width:
        // As on the board: the columns on the right stay.
        while (r->display.size() > (size_t)e.value)
            r->display.pop_front();
        while (r->display.size() < (size_t)e.value)
            r->display.push_front(0);
        break;
    case ShowEventKind::End: break;
    }
}

// The palette index of every LED, row by row; columns beyond the display
// (when it was narrower for a while) have no LEDs.
std::vector<uint8_t> replay_dots(const Replay &r, size_t cols)
{
    std::vector<uint8_t> dots(cols * board_rows, colour_background);
    for (size_t x = 0; x < r.display.size() && x < cols; x++)
        for (int row = 0; row < board_rows; row++) {
            bool lit = board_dot(r.display[x], row) != (r.reverse != 0);
            dots[(size_t)row * cols + x] = (uint8_t)(lit ? lit_colour(r.bright) : colour_unlit);
        }
    return dots;
}

size_t timeline_columns(const ShowTimeline &tl)
{
    size_t cols = (size_t)(tl.width > 0 ? tl.width : 1);
    for (const ShowEvent &e : tl.events)
        if (e.kind == ShowEventKind::Width && (size_t)e.value > cols)
            cols = (size_t)e.value;
    return cols;
}

struct GifOut {
    GifFileType *gif = nullptr;
    size_t cols = 0;
    int scale = 1;
    std::vector<bool> mask;
    std::vector<uint8_t> on_canvas; // what the frames written so far show; empty before the first
    std::vector<uint8_t> held;      // the frame not yet written, as it may last longer still
    int64_t held_cs = 0;
    std::vector<GifPixelType> line;
};

bool put_delay(GifOut *o, int delay_cs, bool first)
{
    GraphicsControlBlock gcb = {};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delay_cs;
    gcb.TransparentColor = first ? NO_TRANSPARENT_COLOR : colour_transparent;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    return EGifPutExtension(o->gif, GRAPHICS_EXT_FUNC_CODE, (int)n, ext) != GIF_ERROR;
}

// Writes one frame: the rectangle of dots that differ from the canvas (the
// whole picture the first time), or one transparent pixel when none does.
bool put_frame(GifOut *o, const std::vector<uint8_t> &dots, int delay_cs)
{
    bool first = o->on_canvas.empty();
    size_t x0 = o->cols, x1 = 0, y0 = board_rows, y1 = 0;
    for (size_t y = 0; y < (size_t)board_rows; y++)
        for (size_t x = 0; x < o->cols; x++) {
            size_t d = y * o->cols + x;
            if (first || dots[d] != o->on_canvas[d]) {
                x0 = x < x0 ? x : x0;
                x1 = x > x1 ? x : x1;
                y0 = y < y0 ? y : y0;
                y1 = y > y1 ? y : y1;
            }
        }
    if (!put_delay(o, delay_cs, first))
        return false;
    int s = o->scale;
    if (x0 > x1) {
        GifPixelType none = colour_transparent;
        return EGifPutImageDesc(o->gif, 0, 0, 1, 1, false, nullptr) != GIF_ERROR &&
               EGifPutLine(o->gif, &none, 1) != GIF_ERROR;
    }
    int left = (int)x0 * s, top = (int)y0 * s;
    int width = (int)(x1 - x0 + 1) * s, height = (int)(y1 - y0 + 1) * s;
    if (EGifPutImageDesc(o->gif, left, top, width, height, false, nullptr) == GIF_ERROR)
        return false;
    o->line.resize((size_t)width);
    for (int py = top; py < top + height; py++) {
        for (int px = left; px < left + width; px++) {
            size_t d = (size_t)(py / s) * o->cols + (size_t)(px / s);
            bool changed = first || dots[d] != o->on_canvas[d];
            // Between the LEDs it is always black: drawn once, then left.
            bool in_led = o->mask[(size_t)(py % s) * s + (size_t)(px % s)];
            int c = in_led ? dots[d] : colour_background;
            o->line[(size_t)(px - left)] = (GifPixelType)(changed && (in_led || first) ? c : colour_transparent);
        }
        if (EGifPutLine(o->gif, o->line.data(), width) == GIF_ERROR)
            return false;
    }
    o->on_canvas = dots;
    return true;
}

bool flush_held(GifOut *o)
{
    if (o->held.empty())
        return true;
    for (;;) {
        int delay = (int)(o->held_cs > max_delay_cs ? max_delay_cs : o->held_cs);
        if (!put_frame(o, o->held, delay))
            return false;
        o->held_cs -= delay;
        if (o->held_cs <= 0)
            return true;
    }
}

// The next frame; one that looks like the frame before only lengthens it.
bool emit(GifOut *o, const std::vector<uint8_t> &dots, int64_t delay_cs)
{
    if (!o->held.empty() && dots == o->held) {
        o->held_cs += delay_cs;
        return true;
    }
    if (!flush_held(o))
        return false;
    o->held = dots;
    o->held_cs = delay_cs;
    return true;
}

bool is_picture(const ShowEvent &e)
{
    return e.kind == ShowEventKind::Step || e.kind == ShowEventKind::Still;
}

int64_t to_cs(int64_t us)
{
    return (us + 5000) / 10000;
}

// The run's own clock: the board's, less the time from the end of a scroll
// until the board showed more, which is no part of the run.
struct RunClock {
    int64_t t;             // the last event's time
    int64_t ended = -1;    // when the scroll ended, while nothing has come since
    int64_t skipped = 0;

    // The event's time on this clock; false for the end of a scroll, which
    // shows nothing new.
    bool next(const ShowEvent &e)
    {
        int64_t at = e.t_us - skipped;
        at = at < t ? t : at;
        if (e.kind == ShowEventKind::End) {
            ended = t = at;
            return false;
        }
        if (ended >= 0) {
            skipped += at - ended;
            at = ended;
            ended = -1;
        }
        t = at;
        return true;
    }

    // The end of the run: the scroll's end, or a while after the last
    // event for a run cut short.
    int64_t end() const { return ended >= 0 ? ended : t + cut_short_hold_us; }
};

// Plays the timeline back from its first picture on and emits the frames.
bool play(GifOut *o, const ShowTimeline &tl, size_t first, bool animated)
{
    Replay r = replay_start(tl);
    for (size_t i = 0; i <= first && i < tl.events.size(); i++)
        replay_apply(&r, tl, tl.events[i]);
    std::vector<uint8_t> frame = replay_dots(r, o->cols);
    if (!animated)
        return emit(o, frame, 0);

    int64_t t0 = tl.events[first].t_us;
    RunClock ahead{t0};
    for (size_t i = first + 1; i < tl.events.size(); i++)
        ahead.next(tl.events[i]);
    int64_t end_cs = to_cs(ahead.end() - t0);

    // A frame starts where the GIF's clock has moved on far enough since
    // the last one, and leaves room for the last.
    RunClock clock{t0};
    int64_t frame_cs = 0;
    for (size_t i = first + 1; i < tl.events.size(); i++) {
        if (!clock.next(tl.events[i]))
            continue;
        replay_apply(&r, tl, tl.events[i]);
        int64_t cs = to_cs(clock.t - t0);
        if (cs - frame_cs >= gif_min_delay_cs && end_cs - cs >= gif_min_delay_cs) {
            if (!emit(o, frame, cs - frame_cs))
                return false;
            frame_cs = cs;
            frame = replay_dots(r, o->cols);
        } else if (cs == frame_cs) {
            frame = replay_dots(r, o->cols); // at the frame's own start
        }
    }
    // The display as the run left it is the last frame: the end of the
    // frame being built when it changed since its start, or all of it when
    // that is too short to split.
    int64_t left = end_cs - frame_cs;
    std::vector<uint8_t> last = replay_dots(r, o->cols);
    if (last != frame && left >= 2 * gif_min_delay_cs) {
        if (!emit(o, frame, left - gif_min_delay_cs))
            return false;
        left = gif_min_delay_cs;
    }
    return emit(o, last, left > gif_min_delay_cs ? left : gif_min_delay_cs);
}

// The extension that makes viewers play the animation again and again.
bool put_loop(GifFileType *gif)
{
    static const unsigned char forever[3] = {1, 0, 0};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
           EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_ERROR &&
           EGifPutExtensionBlock(gif, 3, forever) != GIF_ERROR && EGifPutExtensionTrailer(gif) != GIF_ERROR;
}

// giflib's text for its error code; it has none for a failed allocation.
std::string error_text(int code)
{
    const char *text = GifErrorString(code);
    return text != nullptr ? text : "out of memory";
}

} // namespace

bool gif_write_timeline(const std::string &path, const ShowTimeline &tl, int scale, std::string *err)
{
    GifOut o;
    o.cols = timeline_columns(tl);
    o.scale = scale;
    if (scale < 1 || (uint64_t)o.cols * (uint64_t)scale > max_side || board_rows * scale > max_side) {
        *err = "cannot write \"" + path + "\": the picture would be too wide";
        return false;
    }
    o.mask = png_dot_mask(scale);
    size_t first = 0;
    while (first < tl.events.size() && !is_picture(tl.events[first]))
        first++;
    bool animated = tl.events.size() - first > 1;
    if (first == tl.events.size() && first > 0)
        first--; // nothing shown: one frame of the display as the events left it

    // Opened here rather than by giflib, which would make the file readable
    // by its owner only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = "cannot write \"" + path + "\": " + strerror(errno);
        return false;
    }
    int code = 0;
    o.gif = EGifOpenFileHandle(fd, &code);
    if (o.gif == nullptr) {
        close(fd);
        remove(path.c_str());
        *err = "cannot write \"" + path + "\": " + error_text(code);
        return false;
    }
    EGifSetGifVersion(o.gif, true);
    ColorMapObject *palette = make_palette();
    bool ok = palette != nullptr &&
              EGifPutScreenDesc(o.gif, (int)o.cols * scale, board_rows * scale, 8, colour_background, palette) !=
                  GIF_ERROR &&
              (!animated || put_loop(o.gif)) && play(&o, tl, first, animated) && flush_held(&o);
    GifFreeMapObject(palette);
    code = o.gif->Error;
    if (EGifCloseFile(o.gif, &code) == GIF_ERROR)
        ok = false;
    if (!ok) {
        remove(path.c_str());
        *err = "cannot write \"" + path + "\": " + error_text(code);
    }
    return ok;
}

ShowTimeline gif_rom_timeline(const RomContent &rom, int width, int column_ms)
{
    ShowTimeline tl;
    tl.width = width;
    tl.bright = rom.bright;
    tl.led_reverse = rom.led_reverse;
    if (rom.data.empty())
        return tl;
    int64_t step = (int64_t)rom.speed * column_ms * 1000, t = 0;
    tl.events.reserve(rom.data.size() + (size_t)width + 1);
    for (uint16_t w : rom.data)
        tl.events.push_back({t += step, w, ShowEventKind::Step});
    for (int i = 0; i < width; i++)
        tl.events.push_back({t += step, 0, ShowEventKind::Step});
    tl.events.push_back({t + step, 0, ShowEventKind::End});
    return tl;
}

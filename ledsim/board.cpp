// The board model: every command the host sends, and the scroll and the
// EEPROM write pace as time passes.
#include "board.h"

#include <climits>
#include <utility>
#include <sstream>

#include "util.h"

namespace {

// One kbit is 1024 bits, so 64 words of 16 bits; a 256 kbit EEPROM holds 16384 words.
const int rom_words_per_kbit = 64;  // column words of 16 bits
const int rom_page_words = 32;      // one EEPROM page of 64 bytes
// board_advance moves up to rom_page_words from rom_pending into rom.data once every such period.
const int64_t rom_page_us = 5000;   // write time of one page

using Lines = std::vector<std::string>;

std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

int64_t step_us(const Board &b)
{
    // The scroll period in microseconds; the defaults div 4 and column_ms 5 give 20000.
    return (int64_t)b.div * b.cfg.column_ms * 1000;
}

void show_event(Board *b, int64_t t_us, ShowEventKind kind, int32_t value)
{
    b->timeline.events.push_back({t_us, value, kind});
}

// A new display run starts from a dark display with the settings in force.
void restart_timeline(Board *b)
{
    b->timeline = ShowTimeline();
    b->timeline.width = board_display_width(*b);
    b->timeline.bright = b->bright;
    b->timeline.led_reverse = b->led_reverse;
}

void resize_display(Board *b)
{
    // Columns go or come at the left, so the right edge, where the scroll enters, keeps its
    // columns; a width going from 64 to 32 drops the 32 leftmost.
    size_t width = (size_t)board_display_width(*b);
    while (b->display.size() > width)
        b->display.pop_front();
    while (b->display.size() < width)
        b->display.push_front(0);
}

void start_run(Board *b)
{
    b->runs.emplace_back();
}

std::vector<uint16_t> &current_run(Board *b)
{
    if (b->runs.empty())
        start_run(b);
    return b->runs.back();
}

bool scroll_finished(const Board &b)
{
    // Done only after "sc_end", with the queue empty and enough blanks shifted in to push the last
    // column off the left edge: 32 blanks on a display 32 wide.
    return b.scroll_ended && b.queue.empty() && b.blanks_after_end >= board_display_width(b);
}

void scroll_step(Board *b)
{
    // A dry queue shifts in a blank column; board_advance calls this with an empty queue only
    // after "sc_end", so blanks count only during the run-out.
    uint16_t col = 0;
    if (!b->queue.empty()) {
        col = b->queue.front();
        b->queue.pop_front();
        b->blanks_after_end = 0;
    } else {
        b->blanks_after_end++;
    }
    b->display.pop_front();
    b->display.push_back(col);
    // The step happens at next_step_us, which the caller moves on after it.
    show_event(b, b->next_step_us, ShowEventKind::Step, col);
    if (scroll_finished(*b))
        show_event(b, b->next_step_us + step_us(*b), ShowEventKind::End, 0);
}

// Parses the words of a data command. A token that is no column word
// refuses the whole command; its words count as received and dropped.
bool take_words(Board *b, const std::vector<std::string> &args, std::vector<uint16_t> *words, Lines *out)
{
    // args[0] is the command name, so the words start at index 1; on a bad token every word of the
    // command counts, so "sc_data 1 x 2" adds 3 received and 3 dropped.
    for (size_t i = 1; i < args.size(); i++) {
        uint16_t w;
        if (!util_parse_word(args[i], &w)) {
            long n = (long)args.size() - 1;
            b->count.words_received += n;
            b->count.words_dropped += n;
            out->push_back("E bad column word: " + util_printable(args[i]));
            return false;
        }
        words->push_back(w);
    }
    return true;
}

// Stores as many words as there is room for and drops the rest, loudly.
void store_words(Board *b, const std::vector<uint16_t> &words, size_t room, const char *why,
                 Lines *out, std::vector<uint16_t> *dest_vec, std::deque<uint16_t> *dest_deque)
{
    // Every word, kept or not, goes into the current run's record; only the first `room` reach the
    // destination, so 10 words with room 4 store 4, drop 6 and add one message.
    std::vector<uint16_t> &run = current_run(b);
    run.insert(run.end(), words.begin(), words.end());
    b->count.words_received += (long)words.size();
    size_t keep = words.size() < room ? words.size() : room;
    // Either destination may be null; with both null and room 0, as for a board without an EEPROM,
    // every word is dropped.
    if (dest_vec)
        dest_vec->insert(dest_vec->end(), words.begin(), words.begin() + (long)keep);
    if (dest_deque)
        dest_deque->insert(dest_deque->end(), words.begin(), words.begin() + (long)keep);
    if (keep < words.size()) {
        b->count.words_dropped += (long)(words.size() - keep);
        out->push_back(why);
    }
}

void cmd_sc_data(Board *b, const std::vector<std::string> &args, int64_t now_us, Lines *out)
{
    std::vector<uint16_t> words;
    if (take_words(b, args, &words, out) && !words.empty()) {
        size_t room = (size_t)board_free_columns(*b);
        if (b->mode == ShowMode::Scroll) {
            // If the step clock lags behind now while nothing is queued, it restarts, so the first
            // column enters a full step after it arrives instead of at once.
            if (b->queue.empty() && scroll_finished(*b) == false && b->next_step_us < now_us)
                b->next_step_us = now_us + step_us(*b);
            store_words(b, words, room, "E buffer overflow", out, nullptr, &b->queue);
            // Set once any word could be queued; board_advance counts underruns only after that.
            b->scroll_fed = b->scroll_fed || room > 0;
        } else {
            store_words(b, words, room, "E buffer overflow", out, &b->still, nullptr);
        }
        // shown takes the same count of words that store_words kept.
        size_t keep = words.size() < room ? words.size() : room;
        b->shown.insert(b->shown.end(), words.begin(), words.begin() + (long)keep);
    }
    // While the EEPROM is being written, the host's empty polls ask after the
    // buffer that its data goes to: the EEPROM write buffer.
    if (b->rom_writing && words.empty())
        out->push_back("D " + std::to_string(b->cfg.buffer_cols - (int)b->rom_pending.size()));
    else
        out->push_back("D " + std::to_string(board_free_columns(*b)));
}

void cmd_rom_dwrite(Board *b, const std::vector<std::string> &args, int64_t now_us, Lines *out)
{
    std::vector<uint16_t> words;
    bool ok = take_words(b, args, &words, out);
    // Measured before storing, so a command that stores nothing reports the buffer as it was.
    int buffer_free = b->cfg.buffer_cols - (int)b->rom_pending.size();
    if (ok && !words.empty()) {
        if (b->cfg.eeprom_kbit == 0) {
            store_words(b, words, 0, "E no eeprom", out, nullptr, nullptr);
        } else {
            // Room is the smaller of the EEPROM's space and the write buffer's; with capacity
            // 16384, data 16300 and 50 pending, rom_free is 34, below a buffer_free of 206, so 34
            // words fit and the rest draw "E eeprom full".
            int rom_free = board_rom_capacity_words(b->cfg) - (int)(b->rom.data.size() + b->rom_pending.size());
            bool full = rom_free < buffer_free;
            int room = full ? rom_free : buffer_free;
            // The page timer starts only when the buffer goes from empty, so a steady stream does
            // not push the first page back.
            if (b->rom_pending.empty())
                b->next_page_us = now_us + rom_page_us;
            store_words(b, words, (size_t)room, full ? "E eeprom full" : "E buffer overflow", out,
                        nullptr, &b->rom_pending);
        }
        buffer_free = b->cfg.buffer_cols - (int)b->rom_pending.size();
    }
    out->push_back("D " + std::to_string(buffer_free));
}

bool need_rom(const Board &b, Lines *out)
{
    if (b.cfg.eeprom_kbit == 0) {
        out->push_back("E no eeprom");
        return false;
    }
    return true;
}

// "set NAME VALUE", "lm_bright VALUE", "rom_set NAME VALUE": one number
// within its range into one setting.
struct Setting {
    const char *command; // first word
    const char *name;    // second word, or null when the value follows the command
    SettingRange range;
    // Each table entry sets exactly one of field and rom_field; cmd_setting tests rom_field first.
    int Board::*field;
    int RomContent::*rom_field;
};

const Setting settings[] = {
    {"set", "scmode_div", board_speed_range, &Board::div, nullptr},
    {"set", "cmodule", board_cmodule_range, &Board::cmodule, nullptr},
    {"set", "led_reverse", board_reverse_range, &Board::led_reverse, nullptr},
    {"lm_bright", nullptr, board_bright_range, &Board::bright, nullptr},
    {"rom_set", "speed", board_speed_range, nullptr, &RomContent::speed},
    {"rom_set", "bright", board_bright_range, nullptr, &RomContent::bright},
    {"rom_set", "led_reverse", board_reverse_range, nullptr, &RomContent::led_reverse},
};

void cmd_setting(Board *b, const std::vector<std::string> &args, Lines *out)
{
    const std::string &cmd = args[0];
    // Entries with a name match only when the second word equals it; "lm_bright" has none and
    // takes its value from args[1].
    bool named = args.size() >= 2;
    for (const Setting &s : settings) {
        if (cmd != s.command)
            continue;
        size_t value_at = s.name ? 2 : 1;
        if (s.name && (!named || args[1] != s.name))
            continue;
        int v;
        // The count of words must be exact, so "set cmodule 2 3" is refused like an out-of-range
        // number.
        if (args.size() != value_at + 1 || !util_parse_int(args[value_at], s.range.lo, s.range.hi, &v)) {
            out->push_back("E bad argument: " + util_printable(cmd) + (s.name ? std::string(" ") + s.name : "") +
                           " needs a number from " + std::to_string(s.range.lo) + " to " + std::to_string(s.range.hi));
            return;
        }
        if (s.rom_field) {
            // The EEPROM is checked only after the value parses, so a bad number reports its range
            // even on a board without one.
            if (!need_rom(*b, out))
                return;
            b->rom.*s.rom_field = v;
            b->rom_dirty = true;
        } else {
            b->*s.field = v;
            if (s.field == &Board::cmodule)
                resize_display(b);
        }
        return;
    }
    // No entry matched the command and name together, as for "set foo 1".
    out->push_back("E bad argument: " + util_printable(cmd) + (named ? " " + util_printable(args[1]) : ""));
}

// Settings that change what the LEDs look like go into the timeline; `was`
// holds brightness, LED reverse and modules before the command.
void record_settings(Board *b, const int was[3], int64_t now_us)
{
    // The order of `was` must match the array built in board_command: brightness, LED reverse,
    // modules.
    if (b->bright != was[0])
        show_event(b, now_us, ShowEventKind::Bright, b->bright);
    if (b->led_reverse != was[1])
        show_event(b, now_us, ShowEventKind::Reverse, b->led_reverse);
    if (b->cmodule != was[2])
        show_event(b, now_us, ShowEventKind::Width, board_display_width(*b));
}

} // namespace

int board_rom_capacity_words(const BoardConfig &cfg)
{
    return cfg.eeprom_kbit * rom_words_per_kbit;
}

void board_init(Board *board, const BoardConfig &cfg)
{
    *board = Board();
    board->cfg = cfg;
    // The display starts dark at cmodule times module_width columns, 32 with the defaults.
    resize_display(board);
    restart_timeline(board);
}

void board_rom_flush(Board *board)
{
    board->rom.data.insert(board->rom.data.end(), board->rom_pending.begin(), board->rom_pending.end());
    if (!board->rom_pending.empty())
        board->rom_dirty = true;
    board->rom_pending.clear();
}

void board_power_cycle(Board *board)
{
    // The flush comes before the copy, so words still in the write buffer reach the kept EEPROM.
    board_rom_flush(board);
    // Settings, display, mode and timeline return to their power-up values; rom, rom_dirty, count
    // and runs are carried over, and start_run opens a new run.
    Board fresh;
    board_init(&fresh, board->cfg);
    fresh.rom = std::move(board->rom);
    fresh.rom_dirty = board->rom_dirty;
    fresh.count = board->count;
    fresh.runs = std::move(board->runs);
    start_run(&fresh);
    *board = std::move(fresh);
}

int board_display_width(const Board &board)
{
    return board.cmodule * board.cfg.module_width;
}

int board_scroll_state(const Board &board)
{
    if (board.mode != ShowMode::Scroll)
        return 0;
    return scroll_finished(board) ? 1 : 2;
}

int board_free_columns(const Board &board)
{
    // The scroll's room is the buffer less the queue; a still picture's room is clamped at 0,
    // since the width can shrink after it was filled.
    if (board.mode == ShowMode::Scroll)
        return board.cfg.buffer_cols - (int)board.queue.size();
    int left = board_display_width(board) - (int)board.still.size();
    return left > 0 ? left : 0;
}

void board_advance(Board *board, int64_t now_us)
{
    if (board->mode == ShowMode::Scroll) {
        // Catches up on every step due by now, one scroll_step each: called 60 ms late at 20 ms a
        // step, it runs three.
        while (!scroll_finished(*board) && board->next_step_us <= now_us) {
            if (board->queue.empty() && !board->scroll_ended) {
                // Nothing to show yet: the scroll waits for data. Once the
                // text has begun, every step missed so is an underrun.
                if (board->scroll_fed)
                    board->count.underruns += (now_us - board->next_step_us) / step_us(*board) + 1;
                board->next_step_us = now_us + step_us(*board);
                break;
            }
            scroll_step(board);
            board->next_step_us += step_us(*board);
        }
    }
    // Pages keep their 5 ms spacing from the last page time, not from now, so a late call writes
    // every page that fell due.
    while (!board->rom_pending.empty() && board->next_page_us <= now_us) {
        for (int i = 0; i < rom_page_words && !board->rom_pending.empty(); i++) {
            board->rom.data.push_back(board->rom_pending.front());
            board->rom_pending.pop_front();
        }
        board->rom_dirty = true;
        board->next_page_us += rom_page_us;
    }
}

int64_t board_next_event(const Board &board)
{
    int64_t next = -1;
    // A scroll waiting for data gives no time; data arrives only with a command, which calls
    // board_advance itself.
    if (board.mode == ShowMode::Scroll && !scroll_finished(board) &&
        (!board.queue.empty() || board.scroll_ended))
        next = board.next_step_us;
    if (!board.rom_pending.empty() && (next < 0 || board.next_page_us < next))
        next = board.next_page_us;
    return next;
}

std::vector<std::string> board_command(Board *board, const std::string &cmd, int64_t now_us)
{
    // Advancing first lets the command see the scroll and the EEPROM as they stand at now_us.
    board_advance(board, now_us);
    board->count.commands++;
    Lines out;
    std::vector<std::string> args = split_words(cmd);
    const std::string name = args.empty() ? "" : args[0];

    if (args.empty()) {
        // An empty line only asks for the prompt.
    } else if (name == "echo") {
        int v;
        if (args.size() == 2 && util_parse_int(args[1], 0, 1, &v))
            board->echo = v != 0;
        else
            out.push_back("E bad argument: echo needs 0 or 1");
    } else if (name == "sync") {
        out.push_back("D SYNC");
    } else if (name == "set" || name == "lm_bright" || name == "rom_set") {
        int was[] = {board->bright, board->led_reverse, board->cmodule};
        cmd_setting(board, args, &out);
        record_settings(board, was, now_us);
    } else if (name == "sc_clear") {
        board->mode = ShowMode::Idle;
        board->queue.clear();
        board->still.clear();
        // The display goes dark at the current width, and a new run and a new timeline begin.
        board->display.assign((size_t)board_display_width(*board), 0);
        board->scroll_ended = false;
        board->shown.clear();
        start_run(board);
        restart_timeline(board);
    } else if (name == "sc_scroll") {
        board->mode = ShowMode::Scroll;
        board->scroll_ended = false;
        board->scroll_fed = false;
        board->blanks_after_end = 0;
        // The queue is kept; the first step comes one full period after "sc_scroll".
        board->next_step_us = now_us + step_us(*board);
    } else if (name == "sc_data") {
        cmd_sc_data(board, args, now_us, &out);
    } else if (name == "sc_end") {
        if (board->mode == ShowMode::Scroll && !board->scroll_ended) {
            board->scroll_ended = true;
            // As in cmd_sc_data, a stalled clock restarts, so the run-out does not start in the
            // past.
            if (board->next_step_us < now_us)
                board->next_step_us = now_us + step_us(*board);
        }
    } else if (name == "sc_show") {
        board->mode = ShowMode::Still;
        board->display.assign(board->still.begin(), board->still.end());
        // The picture starts at the left edge.
        while ((int)board->display.size() > board_display_width(*board))
            board->display.pop_back();
        while ((int)board->display.size() < board_display_width(*board))
            board->display.push_back(0);
        // The timeline keeps its own copy of the picture; the event's value is that copy's index.
        board->timeline.stills.emplace_back(board->display.begin(), board->display.end());
        show_event(board, now_us, ShowEventKind::Still, (int32_t)board->timeline.stills.size() - 1);
    } else if (name == "sc_mode") {
        out.push_back("D " + std::to_string(board_scroll_state(*board)));
    } else if (name == "rom_check") {
        if (board->cfg.eeprom_kbit == 0)
            out.push_back("D exist:0");
        else
            out.push_back("D exist:1 size:" + std::to_string(board->cfg.eeprom_kbit));
    } else if (name == "rom_format") {
        if (need_rom(*board, &out)) {
            board->rom = RomContent();
            board->rom_pending.clear();
            board->rom_dirty = true;
            board->rom_writing = true;
            // The EEPROM's data and settings are reset and its incoming words start a run of their
            // own.
            start_run(board);
        }
    } else if (name == "rom_dwrite") {
        cmd_rom_dwrite(board, args, now_us, &out);
    } else if (name == "rom_dclose") {
        if (need_rom(*board, &out)) {
            // The pending words are written at once instead of a page every 5 ms.
            board_rom_flush(board);
            board->rom_writing = false;
        }
    } else if (name == "rom_cwrite") {
        if (need_rom(*board, &out)) {
            // The comment is the rest of the command after one blank.
            size_t at = cmd.find("rom_cwrite") + 10;
            // 10 is the length of "rom_cwrite", and one more character is skipped: "rom_cwrite
            // hello world" stores "hello world", and a bare "rom_cwrite" stores "".
            std::string comment = at < cmd.size() ? cmd.substr(at + 1) : "";
            board->rom.comment = comment;
            board->rom_dirty = true;
        }
    } else {
        out.push_back("E unknown command: " + util_printable(name));
    }
    // Every command ends with "Ok", error or not.
    out.push_back("Ok");
    return out;
}

// The I/O loop. Bytes from the host are received at the line's pace and
// assembled into commands; the board's replies (and the echo) go out
// through one queue, again at the line's pace, so that their order is the
// order in which the board produced them. With --reply-latency, what has
// crossed the line waits in a USB adapter's chip before the host gets it.
#include "sim.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <utility>

#include "adapter.h"
#include "gif.h"
#include "picture.h"
#include "pty.h"
#include "rom_store.h"
#include "util.h"
#include "view.h"

namespace {

const size_t max_command = 127; // the longest command the interpreter takes

int64_t now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

struct OutChunk {
    std::string bytes;
    int64_t not_before_us;
};

struct Sim {
    const SimOptions *opt = nullptr;
    Board board;
    Pty pty;
    FILE *log = nullptr;
    int64_t start_us = 0;
    int64_t byte_us = 0; // time of one byte on the line, 0 without pacing

    bool connected = false;
    bool had_client = false;
    bool hung_up = false;   // the hang-up fault has closed the line for good
    std::mt19937 noise{7};  // the garbage fault's bytes, the same in every run

    std::deque<std::pair<int64_t, unsigned char>> rx; // bytes and when they are fully received
    int64_t rx_last_us = 0;
    std::string command;
    bool command_too_long = false;

    std::deque<OutChunk> tx;
    int64_t tx_next_us = 0; // the line is free again at this time
    bool tx_blocked = false;
    Adapter adapter;

    View view;
};

void log_line(Sim *s, int64_t t_us, char dir, const std::string &text)
{
    if (s->log == nullptr)
        return;
    fprintf(s->log, "%8lld %c %s\n", (long long)((t_us - s->start_us) / 1000), dir, text.c_str());
    fflush(s->log);
}

void send(Sim *s, const std::string &bytes, int64_t not_before_us)
{
    if (s->connected)
        s->tx.push_back({bytes, not_before_us});
}

// The board's clock: the stall fault stops it at the start, so that no
// column ever leaves the buffer and no EEPROM page is ever written.
int64_t board_time(const Sim *s, int64_t t)
{
    return s->opt->faults.stall ? s->start_us : t;
}

// The hang-up fault: the board drops the line, and the host's next read or
// write on the port fails.
void hang_up(Sim *s, int64_t t)
{
    log_line(s, t, '*', "line closed (fault)");
    pty_close(&s->pty);
    s->hung_up = true;
    s->connected = false;
    s->rx.clear();
    s->tx.clear();
    s->tx_blocked = false;
    adapter_clear(&s->adapter);
}

void save_rom(Sim *s)
{
    if (s->opt->eeprom_path.empty() || !s->board.rom_dirty)
        return;
    std::string err;
    if (rom_store_save(s->opt->eeprom_path, s->board.rom, &err)) {
        s->board.rom_dirty = false;
    } else {
        fprintf(stderr, "ledsim: %s\n", err.c_str());
        log_line(s, now_us(), '*', err);
    }
}

void run_command(Sim *s, int64_t t)
{
    std::string cmd;
    cmd.swap(s->command);
    bool too_long = s->command_too_long;
    s->command_too_long = false;

    if (fault_swallows(s->opt->faults, s->board.count.commands + 1)) {
        s->board.count.commands++;
        s->board.count.unanswered++;
        log_line(s, t, '<', util_printable(cmd) + "  (not answered: fault)");
        return;
    }
    if (fault_hangs_up(s->opt->faults, s->board.count.commands + 1)) {
        s->board.count.commands++;
        s->board.count.unanswered++;
        log_line(s, t, '<', util_printable(cmd) + "  (not answered: fault)");
        hang_up(s, t);
        return;
    }
    log_line(s, t, '<', util_printable(cmd) + (too_long ? "..." : ""));
    std::vector<std::string> lines;
    if (too_long) {
        s->board.count.commands++;
        lines = {"E command too long", "Ok"};
    } else {
        lines = board_command(&s->board, cmd, board_time(s, t));
    }
    fault_shape_reply(s->opt->faults, &lines);
    std::string reply;
    for (const std::string &l : lines) {
        log_line(s, t, '>', l);
        reply += l + "\r\n";
    }
    if (s->opt->faults.garbage_permille > 0) {
        fault_garble(s->opt->faults, &s->noise, &reply);
        log_line(s, t, '*', "sent garbled: " + util_printable(reply));
    }
    send(s, reply, t + (int64_t)s->opt->faults.delay_ms * 1000);
    if (cmd.compare(0, 4, "rom_") == 0 && s->board.rom_pending.empty())
        save_rom(s);
    if (fault_power_cycles(s->opt->faults, s->board.count.commands)) {
        log_line(s, t, '*', "power cycle (fault)");
        board_power_cycle(&s->board);
        save_rom(s);
    }
}

void receive_byte(Sim *s, unsigned char c, int64_t t)
{
    bool swallowed = fault_swallows(s->opt->faults, s->board.count.commands + 1);
    if (s->board.echo && !swallowed)
        send(s, c == '\r' ? std::string("\r\n") : std::string(1, (char)c), t);
    if (c == '\n')
        return;
    if (c == '\r') {
        run_command(s, t);
        return;
    }
    if (s->command.size() < max_command)
        s->command += (char)c;
    else
        s->command_too_long = true;
}

void process_rx(Sim *s, int64_t now)
{
    while (!s->rx.empty() && s->rx.front().first <= now) {
        auto [t, c] = s->rx.front();
        s->rx.pop_front();
        board_advance(&s->board, board_time(s, t));
        receive_byte(s, c, t);
    }
    board_advance(&s->board, board_time(s, now));
}

void client_closed(Sim *s, int64_t now)
{
    s->connected = false;
    s->tx.clear();
    s->tx_blocked = false;
    adapter_clear(&s->adapter);
    log_line(s, now, '*', "client closed the port");
}

// A new client starts afresh, not in the middle of a command that the one
// before it left unfinished.
void client_opened(Sim *s, int64_t now)
{
    s->connected = s->had_client = true;
    log_line(s, now, '*', "client opened the port");
    if (!s->command.empty() || !s->rx.empty())
        log_line(s, now, '*', "unfinished command dropped: " + util_printable(s->command));
    s->rx.clear();
    s->command.clear();
    s->command_too_long = false;
}

void read_master(Sim *s, int64_t now)
{
    unsigned char buf[4096];
    for (;;) {
        ssize_t n = read(s->pty.master, buf, sizeof buf);
        if (n > 0) {
            for (ssize_t i = 0; i < n; i++) {
                int64_t start = s->rx_last_us > now ? s->rx_last_us : now;
                s->rx_last_us = start + s->byte_us;
                s->rx.push_back({s->rx_last_us, buf[i]});
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // EAGAIN, or EIO when no client holds the port
    }
}

// Time of one byte on the way out (at least 1 ms with split); 0: no pacing.
int64_t tx_gap(const Sim &s)
{
    if (s.opt->faults.split && s.byte_us < 1000)
        return 1000;
    return s.byte_us;
}

// When the next paced byte has fully gone out: one byte time after the line
// is free and the byte is ready.
int64_t tx_due_us(const Sim &s)
{
    int64_t ready = s.tx.front().not_before_us;
    return (s.tx_next_us > ready ? s.tx_next_us : ready) + tx_gap(s);
}

// Writes bytes that the host gets now to the port. False when the port
// takes no more: what is left goes back to the front of the queue.
bool put_to_host(Sim *s, const std::string &out)
{
    size_t done = 0;
    if (out.empty() || util_write_all(s->pty.master, out, &done))
        return true;
    if (errno == EAGAIN) {
        s->tx.push_front({out.substr(done), 0});
        s->tx_blocked = true;
    } else {
        s->tx.clear(); // nobody is listening
    }
    return false;
}

void write_master(Sim *s, int64_t now)
{
    if (s->tx_blocked || !put_to_host(s, adapter_due(&s->adapter, now)))
        return;
    int64_t gap = tx_gap(*s);
    bool paced = gap > 0;
    while (!s->tx.empty() && !s->tx_blocked) {
        OutChunk &front = s->tx.front();
        if (front.not_before_us > now || (paced && tx_due_us(*s) > now))
            return;
        std::string out;
        if (!paced) {
            while (!s->tx.empty() && s->tx.front().not_before_us <= now) {
                out += s->tx.front().bytes;
                s->tx.pop_front();
            }
        } else {
            // The bytes that have fully gone out by now; with split, one
            // per write, each a gap after the one before.
            int64_t from = tx_due_us(*s) - gap;
            if (s->opt->faults.split && from < now - gap)
                from = now - gap;
            size_t due = s->opt->faults.split ? 1 : (size_t)((now - from) / gap);
            out = front.bytes.substr(0, due);
            front.bytes.erase(0, out.size());
            if (front.bytes.empty())
                s->tx.pop_front();
            s->tx_next_us = from + (int64_t)out.size() * gap;
        }
        if (!put_to_host(s, adapter_receive(&s->adapter, out, now)))
            return;
    }
}

int64_t next_deadline(const Sim &s)
{
    int64_t next = s.opt->faults.stall ? -1 : board_next_event(s.board);
    auto earlier = [&next](int64_t t) {
        if (next < 0 || t < next)
            next = t;
    };
    if (!s.rx.empty())
        earlier(s.rx.front().first);
    if (!s.tx.empty() && !s.tx_blocked) {
        earlier(tx_gap(s) > 0 ? tx_due_us(s) : s.tx.front().not_before_us);
    }
    if (adapter_next_event(s.adapter) >= 0 && !s.tx_blocked)
        earlier(adapter_next_event(s.adapter));
    int64_t frame = view_next_event(s.view);
    if (frame >= 0)
        earlier(frame);
    return next;
}

void write_columns(const Sim &s)
{
    if (s.opt->columns_path.empty())
        return;
    FILE *f = fopen(s.opt->columns_path.c_str(), "w");
    if (f == nullptr) {
        fprintf(stderr, "ledsim: cannot write \"%s\": %s\n", s.opt->columns_path.c_str(), strerror(errno));
        return;
    }
    for (const auto &run : s.board.runs) {
        for (size_t i = 0; i < run.size(); i++)
            fprintf(f, i == 0 ? "%x" : " %x", run[i]);
        fputc('\n', f);
    }
    fclose(f);
}

// The pictures: the last display run as the board took it, and the
// EEPROM's content, each with the LED reverse setting that shows it.
bool write_pictures(const Sim &s)
{
    bool ok = true;
    auto write = [&ok](const std::string &path, PngStrip strip) {
        std::string err;
        if (!path.empty() && !png_write_strip(path, strip, &err)) {
            fprintf(stderr, "ledsim: %s\n", err.c_str());
            ok = false;
        }
    };
    int width = board_display_width(s.board);
    write(s.opt->png_path, {s.board.shown, width, s.opt->png_scale, s.board.led_reverse != 0});
    write(s.opt->png_eeprom_path, {s.board.rom.data, width, s.opt->png_scale, s.board.rom.led_reverse != 0});
    // The animations: the same two, played as the board showed them.
    int gif_scale = s.opt->gif_scale > 0 ? s.opt->gif_scale : s.opt->png_scale;
    auto animate = [&ok, gif_scale](const std::string &path, const ShowTimeline &timeline) {
        std::string err;
        if (!path.empty() && !gif_write_timeline(path, timeline, gif_scale, &err)) {
            fprintf(stderr, "ledsim: %s\n", err.c_str());
            ok = false;
        }
    };
    animate(s.opt->gif_path, s.board.timeline);
    if (!s.opt->gif_eeprom_path.empty())
        animate(s.opt->gif_eeprom_path, gif_rom_timeline(s.board.rom, width, s.opt->board.column_ms));
    return ok;
}

int sim_setup(Sim *s, const SimOptions &opt)
{
    s->opt = &opt;
    board_init(&s->board, opt.board);
    s->start_us = now_us();
    s->byte_us = opt.baud > 0 ? (int64_t)(11000000.0 / opt.baud + 0.5) : 0;
    adapter_init(&s->adapter, opt.reply_latency_ms, s->start_us);
    std::string err;
    if (opt.view)
        view_check_terminal(&err);
    if (err.empty() && !opt.eeprom_path.empty()) {
        if (opt.board.eeprom_kbit == 0)
            err = "--eeprom needs an EEPROM; --eeprom-kbit is 0";
        else
            rom_store_load(opt.eeprom_path, board_rom_capacity_words(opt.board), &s->board.rom, &err);
    }
    if (err.empty() && !opt.log_path.empty()) {
        s->log = fopen(opt.log_path.c_str(), "w");
        if (s->log == nullptr)
            err = "cannot write \"" + opt.log_path + "\": " + strerror(errno);
    }
    if (err.empty() && opt.device_path.empty())
        pty_open(&s->pty, &err);
    else if (err.empty()) // the device's own speed paces it, unless --baud asks for more
        pty_open_device(&s->pty, opt.device_path, opt.baud > 0 ? opt.baud : 19200, &err);
    if (err.empty() && !opt.link_path.empty())
        pty_make_link(s->pty, opt.link_path, &err);
    if (!err.empty()) {
        fprintf(stderr, "ledsim: %s\n", err.c_str());
        return 1;
    }
    log_line(s, s->start_us, '*', "board on " + s->pty.slave_name);
    fprintf(stderr, "ledsim: board on %s\n", s->pty.slave_name.c_str());
    if (opt.view)
        view_open(&s->view, s->board, now_us());
    return 0;
}

int sim_finish(Sim *s)
{
    view_close(&s->view, s->board);
    // Writes still in the EEPROM's buffer complete before the power goes.
    board_rom_flush(&s->board);
    save_rom(s);
    write_columns(*s);
    bool pictures_ok = write_pictures(*s);
    std::string summary = sim_summary(s->board.count);
    if (s->log != nullptr) {
        fprintf(s->log, "summary: %s\n", summary.c_str());
        fclose(s->log);
    }
    fprintf(stderr, "ledsim: %s\n", summary.c_str());
    if (!s->opt->link_path.empty())
        pty_remove_link(s->pty, s->opt->link_path);
    pty_close(&s->pty);
    return pictures_ok ? 0 : 1;
}

} // namespace

std::string sim_summary(const BoardCounters &c)
{
    return std::to_string(c.commands) + " commands, " + std::to_string(c.words_received) +
           " column words received, " + std::to_string(c.words_dropped) + " words dropped, " +
           std::to_string(c.unanswered) + " commands not answered, " + std::to_string(c.underruns) +
           " underruns";
}

int sim_run(const SimOptions &opt, volatile sig_atomic_t *stop)
{
    Sim s;
    if (int rc = sim_setup(&s, opt))
        return rc;

    sigset_t blocked, during_wait;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGWINCH);
    sigprocmask(SIG_BLOCK, &blocked, &during_wait);
    sigdelset(&during_wait, SIGINT);
    sigdelset(&during_wait, SIGTERM);
    sigdelset(&during_wait, SIGHUP);
    sigdelset(&during_wait, SIGWINCH);

    while (!*stop) {
        int64_t now = now_us();
        if (!s.connected && !s.hung_up && pty_client_present(&s.pty)) {
            client_opened(&s, now);
        }
        process_rx(&s, now);
        write_master(&s, now);
        view_update(&s.view, s.board, now);

        int64_t deadline = next_deadline(s);
        int64_t wait_us = deadline < 0 ? -1 : deadline - now;
        if (wait_us < 0 && deadline >= 0)
            wait_us = 0;
        // Without a client the port reports a hang-up at once: look again
        // for one every few milliseconds instead of spinning.
        if (!s.connected && !s.hung_up && (wait_us < 0 || wait_us > 5000))
            wait_us = 5000;
        struct pollfd p = {s.connected ? s.pty.master : -1, (short)(POLLIN | (s.tx_blocked ? POLLOUT : 0)), 0};
        struct timespec ts = {(time_t)(wait_us / 1000000), (long)(wait_us % 1000000) * 1000};
        int r = ppoll(&p, 1, wait_us < 0 ? nullptr : &ts, &during_wait);
        if (r < 0)
            continue; // a signal: the loop test sees it
        now = now_us();
        if (p.revents & POLLOUT)
            s.tx_blocked = false;
        if (p.revents & POLLIN)
            read_master(&s, now);
        if (s.connected && pty_client_gone(&s.pty, p.revents)) {
            process_rx(&s, now);
            client_closed(&s, now);
            if (opt.once && s.had_client)
                break;
        }
        if (opt.once && s.hung_up)
            break;
    }
    return sim_finish(&s);
}

// ledtick: shows Shift JIS, EUC-JP or UTF-8 text on a scrolling LED sign.
// The driver: defaults, the command line, and the run modes.
#include "ledtick.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <vector>

#include "guFont.h"
#include "host.h"
#include "ltio.h"
#include "nabort.h"
#include "rcfile.h"
#include "version.h"
#include "write_rom.h"

void lcont_init(lcont_t *lcont)
{
    lcont->cmdline_message_mode = 0;
    lcont->args = nullptr;
    sio_init(&lcont->scont);
    lcont->char0 = 0;
    lcont->no_out = 0;
    lcont->nol = 0;
    lcont->font_dir = nullptr;
    lcont->font1_name = "8x16rk.pcf";
    lcont->font2_name = "jiskan16.pcf";
    lcont->font3_name = "unifont.pcf";
    lcont->font1 = nullptr;
    lcont->font2 = nullptr;
    lcont->font3 = nullptr;
    lcont->encoding = Enc_SJIS;
    lcont->buf_left = lt_initial_free_columns;
    lcont->div = 4;
    lcont->no_scroll = 0;
    lcont->b_stdin = 0;
    lcont->b_loop = 0;
    lcont->b_rom_write = 0;
    lcont->b_no_rcfile = 0;
    lcont->b_vertical = 0;
    lcont->b_vertical_ank = 0;
    lcont->b_led_reverse = 0;
    lcont->cmodule = 1;
    lcont->bright = 10;
    lcont->gap = 0;
    lcont->idle = Idle_Stay;
    lcont->utf8_len = 0;
    lcont->utf8_need = 0;
}

static const char *usage[] = {
    "Usage1: ledtick [options] text_file ...",
    "Usage2: ledtick [options] -c message ...",
    "Usage3: ledtick [options] -s                # input from stdin",
    "Usage4: ledtick [options] -w text_file ...  # write into eeprom",
    "  options",
    "    -a ank_font       set ANK font file(pcf)",
    "    -b bright         set LED brightness (0-10)",
    "    -d speed          set scroll speed (1=fastest)",
    "    -e sjis|euc|utf8  input kanji code",
    "    -f rcfile         read rc file",
    "    -g columns        blank columns where a line ends (0-4096)",
    "    -F fontdir        set font direcotry",
    "    -h                show this",
    "    -i idle           with -s, the sign while input pauses: stay|blank|repeat",
    "    -k kanji_font     set Kanji font file(pcf)",
    "    -l                loop message",
    "    -n                no scroll",
    "    -M number         set number of LED module",
    "    -q                quit mode",
    "    -Q                do not read rcfile ",
    "    -R                set LED reverse",
    "    -t tty            set tty device",
    "    -T 0|1|2          vertical mode (0:none 1:kanji 2:kanji+ank)",
    "    -u unicode_font   set Unicode font file(pcf)",
    "    -v                verbose mode",
    "    -V                show version and exit",
    "",
    nullptr,
};

void printUsageAndExit()
{
    for (const char **line = usage; *line != nullptr; line++)
        fprintf(stderr, "%s\n", *line);
    exit(1);
}

static int option_number(const char *arg)
{
    int value;
    if (!ntScanInt(arg, &value))
        nabort("Bad number \"%s\"", arg);
    return value;
}

static encoding_t option_encoding(const char *arg)
{
    if (strcasecmp(arg, "sjis") == 0)
        return Enc_SJIS;
    if (strcasecmp(arg, "euc") == 0)
        return Enc_EUC;
    if (strcasecmp(arg, "utf8") == 0 || strcasecmp(arg, "utf-8") == 0)
        return Enc_UTF8;
    nabort("bad -e argment \"%s\", shoud be sjis or euc\n", arg);
}

static int option_gap(const char *arg)
{
    int value;
    if (!ntScanInt(arg, &value) || value < 0 || value > gap_max)
        nabort("bad -g value \"%s\": it should be a number of columns from 0 to %d", arg, gap_max);
    return value;
}

static void option_vertical(lcont_t *lcont, const char *arg)
{
    if (strcmp(arg, "0") == 0) {
        lcont->b_vertical = 0;
        lcont->b_vertical_ank = 0;
    } else if (strcmp(arg, "1") == 0) {
        lcont->b_vertical = 1;
        lcont->b_vertical_ank = 0;
    } else if (strcmp(arg, "2") == 0) {
        lcont->b_vertical = 1;
        lcont->b_vertical_ank = 1;
    } else {
        nabort("vertical mode %s not defined. it should be 0|1|2", arg);
    }
}

void process_command_line(lcont_t *lcont, int argc, char **argv)
{
    int c;
    while ((c = getopt(argc, argv, "a:b:cd:e:f:F:g:hi:k:lM:nqQRst:T:u:vVw")) != -1) {
        switch (c) {
        case 'a': lcont->font1_name = optarg; break;
        case 'b': lcont->bright = option_number(optarg); break;
        case 'c': lcont->cmdline_message_mode = 1; break;
        case 'd': lcont->div = option_number(optarg); break;
        case 'e': lcont->encoding = option_encoding(optarg); break;
        case 'f':
            if (!read_rcfile(lcont, ".", optarg))
                nabort("%s not found", optarg);
            break;
        case 'F': lcont->font_dir = ntStringNew(optarg); break;
        case 'g': lcont->gap = option_gap(optarg); break;
        case 'i':
            if (!idle_from_name(optarg, &lcont->idle))
                nabort("bad -i value \"%s\": it should be stay, blank or repeat", optarg);
            break;
        case 'k': lcont->font2_name = optarg; break;
        case 'l': lcont->b_loop = 1; break;
        case 'M': lcont->cmodule = option_number(optarg); break;
        case 'n': lcont->no_scroll = 1; break;
        case 'q': f_v--; break;
        case 'Q': break; // taken before parsing: see main
        case 'R': lcont->b_led_reverse = 1; break;
        case 's': lcont->b_stdin = 1; break;
        case 't': lcont->scont.tty_name = optarg; break;
        case 'T': option_vertical(lcont, optarg); break;
        case 'u': lcont->font3_name = optarg; break;
        case 'v':
            f_v++;
            lcont->scont.f_v++;
            break;
        case 'V':
            printf("ledtick %s\n", ver_str);
            exit(0);
        case 'w': lcont->b_rom_write = 1; break;
        case 'h':
        default:
            printUsageAndExit();
        }
    }
    if (optind >= argc && !lcont->b_stdin)
        printUsageAndExit();
    lcont->args = argv + optind;
}

#ifndef LEDTICK_NO_MAIN
static void finish_display_run(lcont_t *lcont)
{
    lt_close(lcont);
    lt_wait_scroll_end(lcont);
}

// The operands are the words of one text, joined by one blank. Words that
// the host has in Unicode are converted to the input encoding.
static void run_message_mode(lcont_t *lcont, bool unicode_words)
{
    do {
        lt_open(lcont);
        for (char **word = lcont->args; *word != nullptr; word++) {
            if (unicode_words)
                lt_puts_unicode(lcont, *word);
            else
                lt_puts(lcont, *word);
            if (word[1] != nullptr)
                lt_puts(lcont, " ");
        }
        finish_display_run(lcont);
    } while (lcont->b_loop);
}

// How long standard input must stay empty before it counts as a pause
// between messages, so that a writer's pieces of one line stay together.
const int live_pause_ms = 200;

// Waits up to `ms` milliseconds (without limit when negative) for standard
// input. A port whose line goes meanwhile ends the run as a failed read
// from it does.
static bool live_input(lcont_t *lcont, int ms)
{
    sio_watch_t seen = sio_watch(&lcont->scont, fileno(stdin), ms);
    if (seen == sio_watch_hung_up) {
        errno = EIO;
        sio_io_error();
    }
    return seen == sio_watch_input;
}

// Returns once standard input has something to read (bytes, or its end).
// While it pauses, the sign shows what the idle setting says; when it comes
// back, the board may have been switched off and on meanwhile, which is
// asked before the next message goes out.
static void live_wait_for_input(lcont_t *lcont)
{
    if (live_input(lcont, 0))
        return;
    if (lcont->no_scroll) { // a still picture has no message to end
        live_input(lcont, -1);
        return;
    }
    if (live_input(lcont, live_pause_ms))
        return;
    lt_message_end(lcont);
    auto input_came = [lcont] { return live_input(lcont, 0); };
    if (lcont->idle == Idle_Repeat && lt_have_message()) {
        while (!input_came())
            lt_repeat_message(lcont, input_came);
    } else {
        live_input(lcont, -1);
    }
    lt_check_board(lcont);
}

// Standard input that is no regular file (a pipe, a FIFO, a terminal) is a
// live feed: ledtick watches it and the port together, reading it
// unbuffered, so that what the stream holds is what the watch sees. A file
// never pauses and is read as any file. Without scrolling, reading stops
// once the picture is full; the rest of the input stays unread for the next
// repetition, which goes on where this one stopped.
static void run_stdin_mode(lcont_t *lcont)
{
    int64_t size;
    bool live = host_file_kind(fileno(stdin), &size) != HOST_FILE_REGULAR;
    if (live)
        setvbuf(stdin, nullptr, _IONBF, 0);
    bool at_start = true;
    do {
        lt_open(lcont);
        if (live)
            live_wait_for_input(lcont);
        lt_feed_stream(lcont, stdin, at_start, [lcont, live] {
            if (lcont->no_scroll && lcont->buf_left == 0)
                return false;
            if (live)
                live_wait_for_input(lcont);
            return true;
        });
        at_start = false;
        finish_display_run(lcont);
    } while (lcont->b_loop);
}

// Without scrolling, a text file stops once this many free columns or fewer
// are left.
static const int still_file_stop_columns = 15;

// A file that does not open is reported and skipped. Without scrolling, each
// file stops once still_file_stop_columns or fewer are left.
static void run_text_file_mode(lcont_t *lcont)
{
    do {
        lt_open(lcont);
        for (char **name = lcont->args; *name != nullptr; name++)
            lt_feed_text_file(lcont, *name,
                              [lcont] { return !(lcont->no_scroll && lcont->buf_left <= still_file_stop_columns); });
        finish_display_run(lcont);
    } while (lcont->b_loop);
}

// Message words come from the host's Unicode form of the command line when
// it has one, in every encoding: on Windows the ordinary argv holds them in
// the console's code page, which may lack every Japanese character. getopt
// has reordered argv since, so each operand is found by its place among the
// words as main got them.
static void take_unicode_words(lcont_t *lcont, char *const *as_given, char **unicode, int argc)
{
    for (char **word = lcont->args; *word != nullptr; word++) {
        for (int i = 0; i < argc; i++) {
            if (as_given[i] == *word) {
                *word = unicode[i];
                break;
            }
        }
    }
}

int main(int argc, char **argv)
{
    lcont_t lcont;
    lcont_init(&lcont);
    std::vector<char *> as_given(argv, argv + argc);
    // Static: the words are drawn up to the end, as argv's are.
    static char **unicode_args = host_unicode_args(argc, argv);
    if (argc > 1 && strcmp(argv[1], "-Q") == 0)
        lcont.b_no_rcfile = 1;
    if (!lcont.b_no_rcfile)
        read_rcfiles(&lcont);
    process_command_line(&lcont, argc, argv);
    bool unicode_words = lcont.cmdline_message_mode && unicode_args != nullptr;
    if (unicode_words)
        take_unicode_words(&lcont, as_given.data(), unicode_args, argc);
    if (f_v != 0)
        printf("ledtick %s\n", ver_str);

    lcont.font1 = guFontNew(lcont.font_dir, lcont.font1_name);
    lcont.font2 = guFontNew(lcont.font_dir, lcont.font2_name);
    lcont.font3 = guFontNew(lcont.font_dir, lcont.font3_name);
    sio_open(&lcont.scont);
    lt_setup(&lcont);
    if (lcont.cmdline_message_mode)
        run_message_mode(&lcont, unicode_words);
    else if (lcont.b_stdin)
        run_stdin_mode(&lcont);
    else if (lcont.b_rom_write)
        write_rom(&lcont);
    else
        run_text_file_mode(&lcont);
    sio_close(&lcont.scont);
    return 0;
}
#endif

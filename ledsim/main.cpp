// ledsim: a stand-in for the LED controller board on a pseudo-terminal.
#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim.h"
#include "util.h"

namespace {

// Set by the signal handler and passed by address to sim_run. It is volatile sig_atomic_t because
// a handler may write only such an object while the main code could be at any point.
volatile sig_atomic_t stop_requested = 0;

// Does nothing but set the flag, since it may interrupt any code, including library calls that are
// not reentrant.
void on_stop_signal(int)
{
    stop_requested = 1;
}

// The text stops at the --fault line on purpose: usage prints one line for each entry of
// fault_table right after it, and then the remaining options.
const char *usage_text =
    "Usage: ledsim [options]\n"
    "  A stand-in for the LED controller board on a pseudo-terminal.\n"
    "  --link PATH          make PATH a symlink to the board's port\n"
    "  --device PATH        serve on this serial device (raw 8N2 at --baud, default\n"
    "                       19200) instead of on a pseudo-terminal\n"
    "  --buffer N           column buffer, in words (default 256)\n"
    "  --module-width N     columns of one LED module (default 32)\n"
    "  --column-ms N        scroll step unit in ms; a column enters every\n"
    "                       scmode_div units (default 5)\n"
    "  --eeprom-kbit N      EEPROM size in Kbit, 0 for none (default 256)\n"
    "  --eeprom FILE        keep the EEPROM's content in FILE across runs\n"
    "  --log FILE           record commands and replies with times in ms\n"
    "  --columns FILE       write the column words received, one run a line\n"
    "  --baud N             pace the line at N bits per second (default: off)\n"
    "  --reply-latency MS   a USB serial adapter's latency timer: the board's bytes\n"
    "                       reach the host at its next tick, every MS ms (0 to 255),\n"
    "                       or at once as a full packet of 62 (default 0: no adapter)\n"
    "  --fault KIND         misbehave; KIND is one of:\n";

// For --help (status 0) the text goes to stdout; for any error it goes to stderr. Either way the
// process then exits with that status.
[[noreturn]] void usage(int status)
{
    FILE *out = status == 0 ? stdout : stderr;
    fputs(usage_text, out);
    for (int i = 0; i < fault_table_size; i++) {
        const FaultKind &k = fault_table[i];
        // A kind with an argument is shown as "name:arg", so the user sees the form that
        // fault_parse expects. A kind with a null arg is shown by its name alone.
        std::string name = std::string(k.name) + (k.arg ? std::string(":") + k.arg : "");
        // The width of 19 pads each name so that all the help texts start in the same column.
        fprintf(out, "                         %-19s %s\n", name.c_str(), k.help);
    }
    fputs("  --once               end when the first client has closed the port\n"
          "  --view               draw the sign live in this terminal\n"
          "  --png FILE           at the end, a picture of the last display run\n"
          "  --png-eeprom FILE    at the end, a picture of the EEPROM's content\n"
          "  --png-scale N        pixels per LED in the pictures (default 4)\n"
          "  --gif FILE           at the end, an animation of the last display run\n"
          "  --gif-eeprom FILE    at the end, an animation of the EEPROM's content\n"
          "  --gif-scale N        pixels per LED in the animations (default: --png-scale)\n"
          "  --help               show this\n",
          out);
    exit(status);
}

// Exits with status 1 and a message when the value is not a number in [lo, hi]. Every range passed
// here fits in an int (the largest is 4000000), so the narrowing cast cannot overflow.
int number_option(const char *option, const char *value, long lo, long hi)
{
    long v;
    if (!util_parse_long(value, lo, hi, &v)) {
        fprintf(stderr, "ledsim: --%s needs a number from %ld to %ld, not \"%s\"\n", option, lo, hi, value);
        exit(1);
    }
    return (int)v;
}

SimOptions parse_options(int argc, char **argv)
{
    // The values start at 1 and follow the order of longopts, so c - 1 indexes the matching entry
    // when name is looked up below. Adding an option means keeping both lists in the same order,
    // with O_HELP last.
    enum { O_LINK = 1, O_DEVICE, O_BUFFER, O_MODULE_WIDTH, O_COLUMN_MS, O_EEPROM_KBIT, O_EEPROM, O_LOG,
           O_COLUMNS, O_BAUD, O_REPLY_LATENCY, O_FAULT, O_ONCE, O_VIEW, O_PNG, O_PNG_EEPROM, O_PNG_SCALE,
           O_GIF, O_GIF_EEPROM, O_GIF_SCALE, O_HELP };
    static const struct option longopts[] = {
        {"link", required_argument, nullptr, O_LINK},
        {"device", required_argument, nullptr, O_DEVICE},
        {"buffer", required_argument, nullptr, O_BUFFER},
        {"module-width", required_argument, nullptr, O_MODULE_WIDTH},
        {"column-ms", required_argument, nullptr, O_COLUMN_MS},
        {"eeprom-kbit", required_argument, nullptr, O_EEPROM_KBIT},
        {"eeprom", required_argument, nullptr, O_EEPROM},
        {"log", required_argument, nullptr, O_LOG},
        {"columns", required_argument, nullptr, O_COLUMNS},
        {"baud", required_argument, nullptr, O_BAUD},
        {"reply-latency", required_argument, nullptr, O_REPLY_LATENCY},
        {"fault", required_argument, nullptr, O_FAULT},
        {"once", no_argument, nullptr, O_ONCE},
        {"view", no_argument, nullptr, O_VIEW},
        {"png", required_argument, nullptr, O_PNG},
        {"png-eeprom", required_argument, nullptr, O_PNG_EEPROM},
        {"png-scale", required_argument, nullptr, O_PNG_SCALE},
        {"gif", required_argument, nullptr, O_GIF},
        {"gif-eeprom", required_argument, nullptr, O_GIF_EEPROM},
        {"gif-scale", required_argument, nullptr, O_GIF_SCALE},
        {"help", no_argument, nullptr, O_HELP},
        {nullptr, 0, nullptr, 0},
    };
    SimOptions opt;
    int c;
    // With an empty short-option string, only long options are accepted. An unknown option or a
    // missing argument returns '?', which is above O_HELP, so it gets an empty name and falls to
    // usage(1).
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        const char *name = c > 0 && c <= O_HELP ? longopts[c - 1].name : "";
        switch (c) {
        case O_LINK: opt.link_path = optarg; break;
        case O_DEVICE: opt.device_path = optarg; break;
        case O_BUFFER: opt.board.buffer_cols = number_option(name, optarg, 1, 1 << 20); break;
        case O_MODULE_WIDTH: opt.board.module_width = number_option(name, optarg, 1, 1024); break;
        case O_COLUMN_MS: opt.board.column_ms = number_option(name, optarg, 1, 10000); break;
        case O_EEPROM_KBIT: opt.board.eeprom_kbit = number_option(name, optarg, 0, 1 << 16); break;
        case O_EEPROM: opt.eeprom_path = optarg; break;
        case O_LOG: opt.log_path = optarg; break;
        case O_COLUMNS: opt.columns_path = optarg; break;
        case O_BAUD: opt.baud = number_option(name, optarg, 110, 4000000); break;
        case O_REPLY_LATENCY: opt.reply_latency_ms = number_option(name, optarg, 0, 255); break;
        // --fault may be given several times. Each value is added to the same Faults record, so
        // several faults can be combined in one run.
        case O_FAULT: {
            std::string err;
            if (!fault_parse(&opt.faults, optarg, &err)) {
                fprintf(stderr, "ledsim: %s\n", err.c_str());
                exit(1);
            }
            break;
        }
        case O_ONCE: opt.once = true; break;
        case O_VIEW: opt.view = true; break;
        case O_PNG: opt.png_path = optarg; break;
        case O_PNG_EEPROM: opt.png_eeprom_path = optarg; break;
        case O_PNG_SCALE: opt.png_scale = number_option(name, optarg, 1, 32); break;
        case O_GIF: opt.gif_path = optarg; break;
        case O_GIF_EEPROM: opt.gif_eeprom_path = optarg; break;
        case O_GIF_SCALE: opt.gif_scale = number_option(name, optarg, 1, 32); break;
        // usage never returns, so this case cannot fall through into default.
        case O_HELP: usage(0);
        default: usage(1);
        }
    }
    // Any leftover word that is not an option is refused, because ledsim takes no positional
    // arguments.
    if (optind < argc) {
        fprintf(stderr, "ledsim: unexpected argument \"%s\"\n", argv[optind]);
        usage(1);
    }
    return opt;
}

} // namespace

int main(int argc, char **argv)
{
    SimOptions opt = parse_options(argc, argv);
    // No SA_RESTART flag is set, so a blocking system call interrupted by one of these signals
    // fails with EINTR instead of being restarted.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // With SIGPIPE ignored, writing to a peer that has closed the line makes the write fail with
    // EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    // The process exit status is whatever sim_run returns.
    return sim_run(opt, &stop_requested);
}

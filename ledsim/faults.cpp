// The fault table and its parser.
#include "faults.h"

#include "util.h"

namespace {

bool apply_silent_after(Faults *f, const std::string &arg)
{
    // Each apply function writes its field within the bounds shown and returns false on a value
    // the parser refuses, which fault_parse turns into a usage message.
    return util_parse_long(arg, 0, 1000000000L, &f->silent_after);
}

bool apply_delay(Faults *f, const std::string &arg)
{
    return util_parse_int(arg, 0, 600000, &f->delay_ms);
}

bool apply_garbage(Faults *f, const std::string &arg)
{
    return util_parse_int(arg, 0, 1000, &f->garbage_permille);
}

bool apply_hangup_after(Faults *f, const std::string &arg)
{
    return util_parse_long(arg, 0, 1000000000L, &f->hangup_after);
}

bool apply_power_cycle_after(Faults *f, const std::string &arg)
{
    return util_parse_long(arg, 0, 1000000000L, &f->power_cycle_after);
}

bool is_data_line(const std::string &line)
{
    // True only for a line that starts with "D " and so carries a number.
    return line.compare(0, 2, "D ") == 0;
}

// A line stretched to `length` bytes: blanks after a data line or "Ok",
// which a reader that takes the number or the "Ok" at the front ignores.
void stretch(std::string *line, size_t length)
{
    if (line->size() < length)
        line->append(length - line->size(), ' ');
}

// A message line of `length` bytes whose every piece, wherever a short
// line buffer cuts it, begins with a lower-case letter or a blank.
std::string long_message(size_t length)
{
    // "V long line long line ..." cut at `length`; fault_shape_reply asks for 400 bytes.
    std::string line = "V ";
    while (line.size() < length)
        line += "long line ";
    line.resize(length);
    return line;
}

} // namespace

const FaultKind fault_table[] = {
    {"silent-after", "N", "stop answering after N commands", apply_silent_after},
    {"delay", "MS", "answer every command MS milliseconds late", apply_delay},
    {"split", nullptr, "send replies one byte at a time, 1 ms apart", nullptr, &Faults::split},
    {"no-ok", nullptr, "never end a reply with \"Ok\"", nullptr, &Faults::no_ok},
    {"garbage", "PERMILLE", "replace PERMILLE of 1000 reply bytes by random ones", apply_garbage},
    {"hangup-after", "N", "hang up the line after N commands", apply_hangup_after},
    {"eflood", nullptr, "send many \"E\" and \"V\" lines in every reply", nullptr, &Faults::eflood},
    {"long-lines", nullptr, "stretch reply lines to several hundred bytes", nullptr, &Faults::long_lines},
    {"stall", nullptr, "stop the clock: free space never grows", nullptr, &Faults::stall},
    {"dnone", nullptr, "send every data line as \"D none\"", nullptr, &Faults::dnone},
    {"power-cycle-after", "N", "after N commands, come back in the power-on state", apply_power_cycle_after},
};
const int fault_table_size = sizeof fault_table / sizeof fault_table[0];

bool fault_parse(Faults *faults, const std::string &value, std::string *err)
{
    // Splits at the first colon: "delay:50" gives "delay" and "50"; "split:" still counts as
    // having a value and is refused.
    size_t colon = value.find(':');
    std::string name = value.substr(0, colon);
    std::string arg = colon == std::string::npos ? "" : value.substr(colon + 1);
    for (int i = 0; i < fault_table_size; i++) {
        const FaultKind &k = fault_table[i];
        if (name != k.name)
            continue;
        bool has_arg = colon != std::string::npos;
        // Whether a value came must match whether the kind takes one; a flag is set through its
        // member pointer, and the assignment yields true.
        bool ok = (k.arg != nullptr) == has_arg &&
                  (k.flag != nullptr ? (faults->*k.flag = true) : k.apply(faults, arg));
        if (!ok) {
            *err = k.arg ? "fault \"" + value + "\": use " + k.name + ":" + k.arg
                         : "fault \"" + value + "\": use " + k.name + " without a value";
            return false;
        }
        return true;
    }
    *err = "unknown fault \"" + value + "\"";
    return false;
}

bool fault_swallows(const Faults &faults, long index)
{
    // With N = 3, indexes above 3 are swallowed; fault_hangs_up uses the same test, while
    // fault_power_cycles fires only at N itself.
    return faults.silent_after >= 0 && index > faults.silent_after;
}

bool fault_hangs_up(const Faults &faults, long index)
{
    return faults.hangup_after >= 0 && index > faults.hangup_after;
}

bool fault_power_cycles(const Faults &faults, long index)
{
    return faults.power_cycle_after >= 0 && index == faults.power_cycle_after;
}

void fault_shape_reply(const Faults &faults, std::vector<std::string> *lines)
{
    const size_t long_length = 300;
    const int flood_lines = 32; // about 1.5 KB, more than a host's receive buffer
    for (std::string &line : *lines) {
        // dnone runs first, so with long-lines the "D none" line is stretched too.
        if (faults.dnone && is_data_line(line))
            line = "D none";
        if (faults.long_lines && (is_data_line(line) || line == "Ok"))
            stretch(&line, long_length);
    }
    if (lines->empty())
        return; // every reply ends with "Ok"; nothing to shape otherwise
    if (faults.long_lines)
        lines->insert(lines->end() - 1, long_message(long_length + 100));
    if (faults.eflood) {
        // Half of the flood before the first line, half before the "Ok".
        std::vector<std::string> before, after;
        // Even i gives an "E" line and odd i a "V" line; 16 lines go before the reply and 16 just
        // before its "Ok".
        for (int i = 0; i < flood_lines; i++) {
            std::string line = (i % 2 ? "V" : "E") + std::string(" flood ") + std::to_string(i + 1) +
                               ": a message the host must pass over";
            (i < flood_lines / 2 ? before : after).push_back(line);
        }
        lines->insert(lines->end() - 1, after.begin(), after.end());
        lines->insert(lines->begin(), before.begin(), before.end());
    }
    if (faults.no_ok)
        lines->pop_back();
}

void fault_garble(const Faults &faults, std::mt19937 *rng, std::string *bytes)
{
    if (faults.garbage_permille <= 0)
        return;
    // Each byte is replaced independently with a chance of garbage_permille in 1000, and the
    // random byte may equal the old one.
    std::uniform_int_distribution<int> chance(0, 999), byte(0, 255);
    for (char &c : *bytes)
        if (chance(*rng) < faults.garbage_permille)
            c = (char)byte(*rng);
}

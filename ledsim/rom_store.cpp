// The EEPROM file is text: a header line, the settings, the comment and
// the column words in hexadecimal, 16 a line.
#include "rom_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util.h"

namespace {

// The first line must equal this text exactly; a trailing space or carriage return makes the load
// fail.
const char *rom_header = "ledsim-eeprom 1";

// Always returns false, so that callers can return its result directly; `line` is the 1-based line
// of the file.
bool fail(std::string *err, const std::string &path, int line, const std::string &what)
{
    *err = "eeprom file \"" + path + "\" line " + std::to_string(line) + ": " + what;
    return false;
}

// Reads one line, which must start with the key and one space; the rest must be only decimal
// digits, with an optional minus, inside the range. For example, "speed 5" passes, and "speed  5"
// or "speed 5 " fails.
bool read_setting(std::istream &in, const std::string &key, SettingRange range, int *value)
{
    std::string line;
    if (!std::getline(in, line) || line.compare(0, key.size() + 1, key + " ") != 0)
        return false;
    return util_parse_int(line.substr(key.size() + 1), range.lo, range.hi, value);
}

} // namespace

bool rom_store_load(const std::string &path, int capacity_words, RomContent *rom, std::string *err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file is no error: the call succeeds and leaves *rom as it was.
        if (errno == ENOENT)
            return true;
        *err = "eeprom file \"" + path + "\": " + strerror(errno);
        return false;
    }
    // The content is built in a local so that *rom changes only once the whole file has parsed.
    RomContent r;
    std::string line;
    if (!std::getline(in, line) || line != rom_header)
        return fail(err, path, 1, "not a ledsim eeprom file");
    if (!read_setting(in, "speed", board_speed_range, &r.speed))
        return fail(err, path, 2, "expected \"speed N\"");
    if (!read_setting(in, "bright", board_bright_range, &r.bright))
        return fail(err, path, 3, "expected \"bright N\"");
    if (!read_setting(in, "led_reverse", board_reverse_range, &r.led_reverse))
        return fail(err, path, 4, "expected \"led_reverse N\"");
    if (!std::getline(in, line) || line.compare(0, 8, "comment ") != 0)
        return fail(err, path, 5, "expected \"comment TEXT\"");
    r.comment = line.substr(8);
    int words = 0;
    if (!read_setting(in, "words", {0, 1 << 30}, &words))
        return fail(err, path, 6, "expected \"words N\"");
    if (words > capacity_words)
        return fail(err, path, 6,
                    std::to_string(words) + " words do not fit into " + std::to_string(capacity_words));
    int lineno = 6;
    // Each line may hold any number of whitespace-separated words. Reading stops once enough words
    // have been read; extra words on the last line are caught by the count check below.
    while ((int)r.data.size() < words && std::getline(in, line)) {
        lineno++;
        std::istringstream ws(line);
        std::string tok;
        while (ws >> tok) {
            uint16_t word;
            if (!util_parse_word(tok, &word))
                return fail(err, path, lineno, "bad column word \"" + tok + "\"");
            r.data.push_back(word);
        }
    }
    // Every line ends in a line feed: a file without one was cut short.
    if (words > 0 && in.eof())
        return fail(err, path, lineno, "the file is cut short");
    // Any further line, even an empty one, is an error.
    if (std::getline(in, line))
        return fail(err, path, lineno + 1, "unexpected text after the words");
    // Too few words when the file ended early, or too many from the last line.
    if ((int)r.data.size() != words)
        return fail(err, path, lineno, "expected " + std::to_string(words) + " words, found " +
                                           std::to_string(r.data.size()));
    *rom = r;
    return true;
}

bool rom_store_save(const std::string &path, const RomContent &rom, std::string *err)
{
    std::ostringstream out;
    out << rom_header << "\n"
        << "speed " << rom.speed << "\n"
        << "bright " << rom.bright << "\n"
        << "led_reverse " << rom.led_reverse << "\n"
        << "comment " << rom.comment << "\n"
        << "words " << rom.data.size() << "\n";
    // A 16-bit word needs at most four hex digits.
    char hex[8];
    for (size_t i = 0; i < rom.data.size(); i++) {
        snprintf(hex, sizeof hex, "%x", rom.data[i]);
        // A line feed follows every 16th word and the last one, so 20 words give a line of 16 and
        // a line of 4. With no words, nothing follows "words 0".
        out << hex << ((i % 16 == 15 || i + 1 == rom.data.size()) ? "\n" : " ");
    }
    const std::string text = out.str();

    // The text goes to a temporary file that is renamed over the old one, so a failed save leaves
    // the old file whole.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && util_write_all(fd, text);
    // The data must be on disk before the rename makes it the file.
    ok = ok && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    // errno is the one from the step that failed.
    if (!ok) {
        *err = "eeprom file \"" + path + "\": " + strerror(errno);
        unlink(tmp.c_str());
    }
    return ok;
}

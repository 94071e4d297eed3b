// libFuzzer target: the reply handling of the command exchange. The input
// is what the board sends, cut into the pieces that successive port reads
// return; the link runs commands and line reads against it until the
// replies run out. A time-out or a read error ends an input as the program
// would end (nabort); anything else that goes wrong is a finding.
//
// Input: byte 0 chooses the line buffer of the plain line reads (2 to 1024
// bytes) and byte 1 the order of commands and line reads; then records of
// a length byte and that many bytes, each one port read: length 0 is a read
// that finds nothing, 255 a read that fails.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sio.h"

namespace {

struct ScriptedReplies : FuzzPort {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    size_t piece_left = 0; // bytes of the current read record not yet read
    std::string sent;

    ScriptedReplies(const uint8_t *d, size_t n) : data(d), size(n) {}

    void write(const char *bytes, int len) override { sent.append(bytes, static_cast<size_t>(len)); }
    int read(char *buf, int room) override
    {
        if (piece_left == 0) {
            if (at >= size)
                return 0;
            int len = data[at++];
            if (len == 255)
                return -1;
            piece_left = std::min(static_cast<size_t>(len), size - at);
            if (piece_left == 0)
                return 0;
        }
        // A record longer than the room is read over several polls.
        size_t n = std::min(piece_left, static_cast<size_t>(room));
        memcpy(buf, data + at, n);
        at += n;
        piece_left -= n;
        return static_cast<int>(n);
    }
};

// A delivered line: at most buflen - 1 bytes, a line feed only at its end.
void check_line(const char *line, int buflen)
{
    size_t len = strlen(line);
    if (len > static_cast<size_t>(buflen - 1))
        abort();
    const char *lf = strchr(line, '\n');
    if (lf != nullptr && lf[1] != '\0')
        abort();
}

// The data line of an exchange: empty, or one line beginning with "D ".
void check_result(const char *res)
{
    if (res[0] == '\0')
        return;
    if (strncmp(res, "D ", 2) != 0)
        abort();
    check_line(res, 128);
}

// The commands on the wire: each text of at most 127 bytes and its CR.
void check_sent(const std::string &sent, const std::string &expected_text)
{
    if (sent != expected_text + "\r")
        abort();
}

// Empties the link's receive buffer, so that every input starts alike.
void drain(sio_t *scont)
{
    char byte[2];
    while (sio_gets(scont, byte, 2) != nullptr) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int buflen = 2 + data[0] * 1022 / 255;
    unsigned order = data[1];
    ScriptedReplies board(data + 2, size - 2);
    fuzz_set_port(&board);

    sio_t scont;
    sio_init(&scont);
    scont.comHandle = fuzz_port_fd();
    const std::string long_cmd = "sc_data" + std::string(200, 'f');
    try {
        for (unsigned step = 0;; step++) {
            board.sent.clear();
            switch (order >> (step % 4 * 2) & 3) {
            case 0:
                check_result(sio_cmd(&scont, "sc_data 1234 %u", step));
                check_sent(board.sent, "sc_data 1234 " + std::to_string(step));
                break;
            case 1:
                // Longer than a command may be: cut to 127 bytes.
                check_result(sio_cmd(&scont, "%s", long_cmd.c_str()));
                check_sent(board.sent, long_cmd.substr(0, 127));
                break;
            case 2: {
                // Exactly buflen bytes, so that a write past them is caught.
                std::vector<char> line(static_cast<size_t>(buflen));
                char *got = sio_gets(&scont, line.data(), buflen);
                if (got == nullptr)
                    throw FuzzAbort("no line");
                if (got != line.data())
                    abort();
                check_line(line.data(), buflen);
                break;
            }
            default:
                check_result(sio_cmd(&scont, "sc_mode"));
                check_sent(board.sent, "sc_mode");
                break;
            }
        }
    } catch (const FuzzAbort &) {
        // The replies ran out (a time-out) or a read failed.
    }
    board.data = nullptr;
    board.size = 0;
    board.piece_left = 0;
    drain(&scont);
    fuzz_set_port(nullptr);
    return 0;
}

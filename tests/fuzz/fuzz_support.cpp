// Stand-ins for the nabort module and the port layer (sio-posix), linked
// into every fuzz target instead of the program's own: their object files
// are never pulled out of the library, since every symbol they define is
// defined here (ntScanInt comes from the real source, see CMakeLists.txt).
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "nabort.h"

namespace {

bool tracking = false;
std::unordered_set<void *> &input_blocks()
{
    static auto *blocks = new std::unordered_set<void *>;
    return *blocks;
}

FuzzPort *port = nullptr;

} // namespace

void nabort(const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    throw FuzzAbort(msg);
}

void *ntMalloc(int size)
{
    if (size < 0)
        nabort("Memory allocation failed. size=%d byte\n", size);
    void *block = malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (block == nullptr)
        nabort("Memory allocation failed. size=%d byte\n", size);
    if (tracking)
        input_blocks().insert(block);
    return block;
}

char *ntStringNew(const char *str)
{
    size_t len = strlen(str);
    char *copy = static_cast<char *>(ntMalloc(static_cast<int>(len) + 1));
    memcpy(copy, str, len + 1);
    return copy;
}

void ntFree(void *block)
{
    input_blocks().erase(block);
    free(block);
}

void fuzz_begin_input()
{
    tracking = true;
}

void fuzz_end_input()
{
    for (void *block : input_blocks())
        free(block);
    input_blocks().clear();
    tracking = false;
}

// ---- Port layer ------------------------------------------------------------

void fuzz_set_port(FuzzPort *p)
{
    port = p;
}

int fuzz_port_fd()
{
    // The read end of a pipe with one byte in it that nobody reads.
    static int fd = [] {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1)
            abort();
        return fds[0];
    }();
    return fd;
}

void sio_open(sio_t *scont)
{
    scont->comHandle = fuzz_port_fd();
}

void sio_close(sio_t *scont)
{
    scont->comHandle = -1;
}

int sio_write(sio_t *, const void *buf, int len)
{
    if (port != nullptr)
        port->write(static_cast<const char *>(buf), len);
    return len;
}

int sio_read(sio_t *, void *buf, int len)
{
    if (len <= 0)
        abort(); // the link must always leave room for a read
    return port != nullptr ? port->read(static_cast<char *>(buf), len) : 0;
}

void sio_rts_set(sio_t *, int)
{
}

void sio_dtr_set(sio_t *, int)
{
}

void sio_wait_input(sio_t *, int)
{
}

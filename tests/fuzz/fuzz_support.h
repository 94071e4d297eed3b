// Shared by the fuzz targets: a stand-in for the nabort module that turns a
// fatal error into an exception, and a stand-in for the serial port layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sio-port.h"

// Thrown by the stand-in nabort with the formatted message: a fatal error is
// an expected outcome of a bad input, not a crash.
struct FuzzAbort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Blocks from ntMalloc are recorded while an input runs; the target releases
// the ones the input left behind (the program keeps them until it exits,
// and a fatal error skips the frees). Blocks taken outside an input (fonts
// loaded once at start) are kept.
void fuzz_begin_input();
void fuzz_end_input();

// The serial port stand-in. sio_write passes every byte to the sink set
// here; sio_read hands out what the source gives, up to the room asked for.
// comHandle of the link must be fuzz_port_fd(): a descriptor that always
// polls readable, so that the link's pauses end at once and the fuzzer
// never sleeps (a time-out costs 100 empty polls, not a second).
struct FuzzPort {
    virtual ~FuzzPort() = default;
    virtual void write(const char *bytes, int len) = 0;
    // -1 for a read error, 0 for nothing waiting, else the bytes stored.
    virtual int read(char *buf, int room) = 0;
};
void fuzz_set_port(FuzzPort *port);
int fuzz_port_fd();

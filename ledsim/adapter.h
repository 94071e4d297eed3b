// A USB serial adapter between the board and the host, as an FTDI chip
// behaves: the bytes that the board sends wait in the chip until its
// latency timer ticks, or go at once as a full packet of 62 bytes. Handed
// the time like the board model, so that tests drive it with a clock they set.
#pragma once

#include <cstdint>
#include <string>

struct Adapter {
    int64_t tick_us = 0;        // the latency timer's period; 0: bytes pass at once
    int64_t clock_start_us = 0; // the timer ticks at this time plus whole periods
    std::string held;           // bytes that have crossed the line, not yet sent on
    int64_t flush_at_us = -1;   // the tick that sends `held`; -1 while it is empty
};

// Bytes in one USB packet of the chip: 64 less its 2 status bytes.
const size_t adapter_packet = 62;

void adapter_init(Adapter *a, int tick_ms, int64_t clock_start_us);
// Takes the bytes that have reached the chip at `now_us`; returns those
// that reach the host now (whole packets, or everything without a timer).
std::string adapter_receive(Adapter *a, const std::string &bytes, int64_t now_us);
// Returns the held bytes when their tick has come by `now_us`, else "".
std::string adapter_due(Adapter *a, int64_t now_us);
// When adapter_due has something next; -1: nothing is held.
int64_t adapter_next_event(const Adapter &a);
// The host has gone: what the chip held is lost.
void adapter_clear(Adapter *a);

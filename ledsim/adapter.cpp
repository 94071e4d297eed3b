/*
 * Holds the board's bytes in `held` and passes whole 62-byte packets on at once; adapter_receive
 * sets the flush tick for any remainder, and the caller asks adapter_next_event when to call
 * adapter_due for it.
 */
#include "adapter.h"

void adapter_init(Adapter *a, int tick_ms, int64_t clock_start_us)
{
    *a = Adapter();
    a->tick_us = (int64_t)tick_ms * 1000;
    a->clock_start_us = clock_start_us;
}

std::string adapter_receive(Adapter *a, const std::string &bytes, int64_t now_us)
{
    if (a->tick_us <= 0)
        return bytes;
    a->held += bytes;
    size_t whole = a->held.size() / adapter_packet * adapter_packet;
    std::string out = a->held.substr(0, whole);
    a->held.erase(0, whole);
    if (a->held.empty()) {
        a->flush_at_us = -1;
    } else if (a->flush_at_us < 0) {
        // The first tick strictly after now: start 0, tick 16000 and now 20000 give ticks 2 and a
        // flush at 32000.
        int64_t ticks = (now_us - a->clock_start_us) / a->tick_us + 1;
        a->flush_at_us = a->clock_start_us + ticks * a->tick_us;
    }
    return out;
}

std::string adapter_due(Adapter *a, int64_t now_us)
{
    if (a->flush_at_us < 0 || now_us < a->flush_at_us)
        return "";
    std::string out;
    out.swap(a->held);
    a->flush_at_us = -1;
    return out;
}

int64_t adapter_next_event(const Adapter &a)
{
    return a.flush_at_us;
}

void adapter_clear(Adapter *a)
{
    a->held.clear();
    a->flush_at_us = -1;
}

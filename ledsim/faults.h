// Faults that ledsim can play, to test how the host copes with a board that
// misbehaves. Each kind is one entry of fault_table; the I/O loop asks the
// Faults record at the points where a fault changes what the board does.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct Faults {
    long silent_after = -1; // answer only this many commands, then nothing
    int delay_ms = 0;       // every answer this much late
    bool split = false;     // replies one byte at a time, 1 ms apart
    bool no_ok = false;     // replies never end with "Ok"
    int garbage_permille = 0; // share of reply bytes replaced by random ones
    long hangup_after = -1; // close the line when the command after this many comes
    bool eflood = false;    // many "E" and "V" lines in every reply
    bool long_lines = false; // reply lines of several hundred bytes
    bool stall = false;     // the board's clock stands still: no column leaves
    bool dnone = false;     // every data line is "D none"
    long power_cycle_after = -1; // power the board off and on after this many commands
};

struct FaultKind {
    const char *name;
    const char *arg;  // what follows "name:", or null for a kind without one
    const char *help;
    // Applies the kind with its argument; false when the argument is bad.
    bool (*apply)(Faults *faults, const std::string &arg);
    // Or, for a kind without an argument, the switch it turns on.
    bool Faults::*flag = nullptr;
};

extern const FaultKind fault_table[];
extern const int fault_table_size;

// Parses one --fault value ("split", "delay:20"); on failure returns false
// with a message in *err.
bool fault_parse(Faults *faults, const std::string &value, std::string *err);

// True when the command numbered `index` (1 for the first) gets no answer.
bool fault_swallows(const Faults &faults, long index);

// True when the command numbered `index` makes the board close the line.
bool fault_hangs_up(const Faults &faults, long index);

// True when the board loses its power and comes back in its power-on state
// right after answering the command numbered `index`.
bool fault_power_cycles(const Faults &faults, long index);

// Changes the reply lines of one command (the last of them "Ok") as the
// faults say: data lines, long lines, the flood of messages, the "Ok".
void fault_shape_reply(const Faults &faults, std::vector<std::string> *lines);

// Replaces each byte of `bytes` by a random one with the garbage fault's
// chance. The generator is seeded once, so that a run can be repeated.
void fault_garble(const Faults &faults, std::mt19937 *rng, std::string *bytes);

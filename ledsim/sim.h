// ledsim's I/O loop: the line between the pseudo-terminal and the board
// model, with its pacing, the faults, the log and the output files.
#pragma once

#include <csignal>
#include <string>

#include "board.h"
#include "faults.h"

struct SimOptions {
    BoardConfig board;
    std::string link_path;    // --link
    std::string device_path;  // --device: serve there instead of on a pseudo-terminal
    std::string log_path;     // --log
    std::string columns_path; // --columns
    std::string eeprom_path;  // --eeprom
    int baud = 0;             // --baud; 0: no pacing
    int reply_latency_ms = 0; // --reply-latency: a USB adapter's timer; 0: no adapter
    bool once = false;        // --once
    Faults faults;            // --fault
    bool view = false;        // --view
    std::string png_path;     // --png
    std::string png_eeprom_path; // --png-eeprom
    int png_scale = 4;        // --png-scale
    std::string gif_path;     // --gif
    std::string gif_eeprom_path; // --gif-eeprom
    int gif_scale = 0;        // --gif-scale; 0: the PNG's scale
};

// Runs the board until *stop is set (by a signal) or, with `once`, until
// the first client has closed the port. Returns the exit status: 1 when
// it could not start, or could not write a picture it was asked for.
int sim_run(const SimOptions &opt, volatile sig_atomic_t *stop);

// "N commands, N column words received, N words dropped, N commands not
// answered, N underruns"
std::string sim_summary(const BoardCounters &count);

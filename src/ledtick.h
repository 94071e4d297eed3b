// Layer 1 (the driver): uses layers 1 to 6.
// The driver: the defaults of the context, and the command line.
#pragma once

#include "lcont.h"

void lcont_init(lcont_t *lcont);
void process_command_line(lcont_t *lcont, int argc, char **argv);
[[noreturn]] void printUsageAndExit();

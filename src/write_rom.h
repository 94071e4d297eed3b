// Layer 2 (the EEPROM writer): uses only layers 2 to 6.
// Writing the rendered text into the board's EEPROM.
#pragma once

#include "lcont.h"

int rom_check(lcont_t *lcont);
void write_rom(lcont_t *lcont);

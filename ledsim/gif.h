// Animated pictures of the sign: a display run played back from the board's
// timeline, the display drawn with the same round LEDs as the PNG strips,
// written as a GIF with giflib.
#pragma once

#include <string>

#include "board.h"

// GIF delays are in hundredths of a second, and viewers stretch shorter
// delays than this: steps closer together are merged into one frame.
const int gif_min_delay_cs = 2;

// Writes the run that `timeline` recorded, from its first scroll step or
// still picture on, `scale` pixels per LED each way. A run that showed one
// picture gives one frame. On failure removes what was written and says why
// in *err.
bool gif_write_timeline(const std::string &path, const ShowTimeline &timeline, int scale, std::string *err);

// The EEPROM's content as the board scrolls it across a display `width`
// columns wide: a column every speed x `column_ms` ms, with the stored
// brightness and LED reverse, until the last column has left.
ShowTimeline gif_rom_timeline(const RomContent &rom, int width, int column_ms);

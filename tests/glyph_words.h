// The column words of a glyph as the board gets them: in lower-case
// hexadecimal without leading zeros, as ledsim's column file and log show
// them. The expected payload of the tests that draw with real fonts.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "guFont.h"
#include "ltio.h"

namespace testutil {

inline std::vector<std::string> glyph_words(GuFont *font, int code, bool vertical = false)
{
    GuGlyph glyph;
    guFontGlyph(font, code, &glyph);
    uint16_t w[lt_glyph_words_max];
    int n = vertical ? lt_get_glyph_bitmap_vertical(&glyph, w, lt_glyph_words_max)
                     : lt_get_glyph_bitmap(&glyph, w, lt_glyph_words_max);
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) {
        std::ostringstream s;
        s << std::hex << w[i];
        v.push_back(s.str());
    }
    return v;
}

} // namespace testutil

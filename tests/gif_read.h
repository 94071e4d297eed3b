// Reads an animated GIF of ledsim back with giflib and plays it the way a
// viewer does: each frame drawn over the one before (transparent pixels
// leave what is there), so that every frame is a whole picture that
// png_columns can read.
#pragma once

#include <gif_lib.h>

#include <string>
#include <vector>

#include "png_read.h"

namespace testutil {

struct GifMovie {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    int palette_size = 0;
    bool loops = false;              // has the extension that repeats it
    std::vector<PngImage> frames;    // each as the viewer shows it
    std::vector<int> delays_cs;
    std::vector<int> disposals;

    int total_cs() const
    {
        int sum = 0;
        for (int d : delays_cs)
            sum += d;
        return sum;
    }
};

inline GifMovie read_gif(const std::string &path)
{
    GifMovie m;
    int code = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &code);
    if (gif == nullptr) {
        m.error = "cannot open " + path;
        return m;
    }
    if (DGifSlurp(gif) != GIF_OK || gif->SColorMap == nullptr) {
        m.error = "cannot decode " + path;
        DGifCloseFile(gif, &code);
        return m;
    }
    m.width = gif->SWidth;
    m.height = gif->SHeight;
    m.palette_size = gif->SColorMap->ColorCount;
    // The extensions before the first frame are that frame's.
    for (int i = 0; gif->ImageCount > 0 && i < gif->SavedImages[0].ExtensionBlockCount; i++) {
        const ExtensionBlock &b = gif->SavedImages[0].ExtensionBlocks[i];
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
            std::string((const char *)b.Bytes, 11) == "NETSCAPE2.0")
            m.loops = true;
    }
    PngImage canvas;
    canvas.width = m.width;
    canvas.height = m.height;
    canvas.ok = true;
    canvas.rgb.assign((size_t)m.width * (size_t)m.height * 3, 0);
    for (int i = 0; i < gif->ImageCount; i++) {
        const SavedImage &img = gif->SavedImages[i];
        GraphicsControlBlock gcb = {};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const ColorMapObject *map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc &d = img.ImageDesc;
        for (int y = 0; y < d.Height; y++)
            for (int x = 0; x < d.Width; x++) {
                int idx = img.RasterBits[(size_t)y * (size_t)d.Width + (size_t)x];
                int cx = d.Left + x, cy = d.Top + y;
                if (idx == gcb.TransparentColor || idx >= map->ColorCount || cx >= m.width || cy >= m.height)
                    continue;
                uint8_t *p = &canvas.rgb[((size_t)cy * (size_t)m.width + (size_t)cx) * 3];
                p[0] = map->Colors[idx].Red;
                p[1] = map->Colors[idx].Green;
                p[2] = map->Colors[idx].Blue;
            }
        m.frames.push_back(canvas);
        m.delays_cs.push_back(gcb.DelayTime);
        m.disposals.push_back(gcb.DisposalMode);
    }
    DGifCloseFile(gif, &code);
    m.ok = true;
    return m;
}

} // namespace testutil

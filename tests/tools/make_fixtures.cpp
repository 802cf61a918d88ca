// Writes the small pictures that the utilgif script tests run on into the folder given as the
// only argument. Each file's name says what edge it sits on.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/xmemfile.h>

namespace {

namespace fs = std::filesystem;

bool Save(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A frame of flat colour k with a diagonal stripe, so frames differ and decode exactly.
void Frame(CxImage& im, int32_t w, int32_t h, int k, uint32_t delay, bool transparentCorner)
{
    im.Create(w, h, 8, 0);
    RGBQUAD pal[256] = {};
    for (int i = 0; i < 256; ++i)
        pal[i]
            = RGBQUAD { static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 91), static_cast<uint8_t>(i * 53), 0 };
    im.SetPalette(pal, 256);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelIndex(x, y, static_cast<uint8_t>((x + y) % 7 == 0 ? 200 : 1 + k % 100));
    if (transparentCorner) {
        im.SetTransIndex(0);
        for (int32_t y = 0; y < h / 3; ++y)
            for (int32_t x = 0; x < w / 3; ++x)
                im.SetPixelIndex(x, y, 0);
    }
    im.SetFrameDelay(delay);
}

// loops -1: no loop block, so the animation plays once.
bool Gif(const fs::path& path, int32_t w, int32_t h, int frames, uint32_t delay = 5, bool transparent = false,
    int32_t loops = 0)
{
    std::vector<CxImage> images(static_cast<size_t>(frames));
    std::vector<CxImage*> pointers;
    for (int i = 0; i < frames; ++i) {
        Frame(images[static_cast<size_t>(i)], w, h, i, delay, transparent);
        pointers.push_back(&images[static_cast<size_t>(i)]);
    }
    CxImageGIF gif;
    gif.SetLoops(loops);
    CxMemFile mem;
    return gif.Encode(&mem, pointers.data(), frames, false) && Save(path, mem.Data());
}

bool Still(const fs::path& path, int32_t w, int32_t h, uint32_t type)
{
    CxImage im;
    im.Create(w, h, 24, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelColor(x, y, RGBQUAD { static_cast<uint8_t>(x), static_cast<uint8_t>(y), 128, 255 }, false);
    CxMemFile mem;
    return im.Encode(&mem, type) && Save(path, mem.Data());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixtures DIR\n");
        return 2;
    }
    const fs::path dir = fs::u8path(argv[1]);
    fs::create_directories(dir);
    const std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    const std::vector<uint8_t> truncated = { 'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0x80, 0, 0 };
    // The headers of a 24-bit BMP 70000 pixels wide, past the kit's widest picture, and one row.
    std::vector<uint8_t> wide
        = { 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0x70, 0x11, 0x01, 0, 1, 0, 0, 0, 1, 0, 24, 0 };
    wide.resize(54, 0);
    wide.resize(54 + 210000, 0x80);
    bool ok = Still(dir / "a300x200.bmp", 300, 200, CXIMAGE_FORMAT_BMP)
        && Still(dir / "a300x200.jpg", 300, 200, CXIMAGE_FORMAT_JPG) && Gif(dir / "a300x200.gif", 300, 200, 2)
        && Gif(dir / "g40.gif", 20, 20, 40) && // the longest GIF that scale takes
        Gif(dir / "g41.gif", 20, 20, 41) && // one frame too many
        Gif(dir / "top40.gif", 40, 40, 2, 5, true) && // an overlap top with a transparent corner
        Gif(dir / "bot30.gif", 30, 30, 3) && Gif(dir / "bot50.gif", 50, 50, 3) && // larger than top40: refused
        Gif(dir / "m2_100.gif", 40, 100, 2) && Gif(dir / "m3_100.gif", 20, 100, 3)
        && Gif(dir / "m4_100.gif", 60, 100, 4) && Gif(dir / "m6_100.gif", 30, 100, 6)
        && Gif(dir / "m2_99.gif", 30, 99, 2) && // one pixel short
        Gif(dir / "m3_99.gif", 30, 99, 3) && // breaks the count and the height rule
        Gif(dir / "a@b.gif", 10, 100, 2) && // an '@' that is not an offset
        Gif(dir / fs::u8path(u8"ünï-😀.gif"), 16, 16, 2) && // a path beyond ASCII
        Gif(dir / "once.gif", 20, 20, 2, 5, false, -1) && // plays once: no loop block
        Gif(dir / "n100.gif", 40, 40, 100, 2) && Gif(dir / "n99.gif", 40, 40, 99, 2) && // 9900 frames together
        Gif(dir / "w32800.gif", 32800, 1, 1) && // two side by side are wider than the kit makes
        Save(dir / "notpic.png", png) && Save(dir / "empty.gif", {}) && Save(dir / "truncated.gif", truncated)
        && Save(dir / "wide70000.bmp", wide);
    if (!ok) {
        std::fprintf(stderr, "make_fixtures: could not write the fixtures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

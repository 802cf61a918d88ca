// Writes a seed folder per fuzz target into OUT: small pictures made with the kit (still and
// animated GIFs with transparency, local colour tables and each disposal, BMPs, a JPEG), plus
// every picture of at most the fuzzers' input cap found under CORPUS when that folder is given.
// The targets that split their input (scale, overlap, merge) get seeds in their own layout.
//   fuzz_seeds OUT [CORPUS]

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzCaps.h"

#include <UtilGif/kit/ximagegif.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Picture {
    std::string name;
    Bytes bytes;
    bool gif;
};

RGBQUAD Colour(int i)
{
    return RGBQUAD { uint8_t(i * 37), uint8_t(i * 91), uint8_t(i * 53), 0 };
}

// An indexed frame whose pixels depend on k, so frames differ; index 0 transparent in a corner.
void Frame(CxImage& im, int32_t w, int32_t h, int k, int colours, bool transparent)
{
    im.Create(w, h, 8, 0);
    RGBQUAD pal[256] = {};
    for (int i = 0; i < colours; ++i)
        pal[i] = Colour(i + k);
    im.SetPalette(pal, static_cast<uint32_t>(colours));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelIndex(x, y, static_cast<uint8_t>((x * 3 + y + k) % colours));
    if (transparent) {
        im.SetTransIndex(0);
        for (int32_t y = 0; y < h / 2; ++y)
            for (int32_t x = 0; x < w / 2; ++x)
                im.SetPixelIndex(x, y, 0);
    }
    im.SetFrameDelay(static_cast<uint32_t>(k % 3 == 0 ? 0 : 4 + k));
}

Bytes Gif(int32_t w, int32_t h, int frames, int colours, bool transparent, bool local, int disposal)
{
    std::vector<CxImage> images(static_cast<size_t>(frames));
    std::vector<CxImage*> pointers;
    for (int i = 0; i < frames; ++i) {
        Frame(images[size_t(i)], w, h, local ? i : 0, colours, transparent);
        pointers.push_back(&images[size_t(i)]);
    }
    CxImageGIF gif;
    gif.SetDisposalMethod(disposal);
    gif.SetLoops(frames > 1 ? 0 : -1);
    CxMemFile mem;
    return gif.Encode(&mem, pointers.data(), frames, local) ? mem.Data() : Bytes {};
}

Bytes Still(int32_t w, int32_t h, uint32_t bpp, uint32_t type)
{
    CxImage im;
    im.Create(w, h, 24, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelColor(x, y, RGBQUAD { uint8_t(x * 9), uint8_t(y * 7), uint8_t(x ^ y), 255 }, false);
    if (bpp == 8)
        im.DecreaseBpp(8, false);
    CxMemFile mem;
    return im.Encode(&mem, type) ? mem.Data() : Bytes {};
}

std::vector<Picture> OwnPictures()
{
    std::vector<Picture> all = {
        { "still-1x1.gif", Gif(1, 1, 1, 2, false, false, 0), true },
        { "still-7x5-trans.gif", Gif(7, 5, 1, 4, true, false, 0), true },
        { "anim-3-keep.gif", Gif(9, 6, 3, 16, false, false, 1), true },
        { "anim-4-background.gif", Gif(8, 8, 4, 5, true, false, 2), true },
        { "anim-3-previous-local.gif", Gif(6, 9, 3, 7, true, true, 3), true },
        { "anim-2-256colours.gif", Gif(16, 16, 2, 256, false, true, 0), true },
        { "bmp8-5x3.bmp", Still(5, 3, 8, CXIMAGE_FORMAT_BMP), false },
        { "bmp24-6x4.bmp", Still(6, 4, 24, CXIMAGE_FORMAT_BMP), false },
        { "jpeg-16x8.jpg", Still(16, 8, 24, CXIMAGE_FORMAT_JPG), false },
    };
    return all;
}

bool IsPicture(const Bytes& b)
{
    const bool gif = b.size() >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F';
    const bool bmp = b.size() >= 2 && b[0] == 'B' && b[1] == 'M';
    const bool jpeg = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8;
    return gif || bmp || jpeg;
}

std::vector<Picture> CorpusPictures(const fs::path& dir)
{
    std::vector<Picture> found;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (!entry.is_regular_file() || entry.file_size() > fuzzcaps::kMaxInputBytes)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!IsPicture(bytes))
            continue;
        std::string name = fs::relative(entry.path(), dir).string();
        for (char& c : name)
            if (c == '/')
                c = '_';
        found.push_back({ name, bytes, bytes[0] == 'G' });
    }
    return found;
}

bool Save(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

void Append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// The two-byte little-endian length that the splitting targets read.
void AppendLength(Bytes& to, size_t n)
{
    to.push_back(uint8_t(n & 0xFF));
    to.push_back(uint8_t((n >> 8) & 0xFF));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT [CORPUS]\n");
        return 2;
    }
    const fs::path out = argv[1];
    std::vector<Picture> pictures = OwnPictures();
    if (argc == 3)
        for (Picture& p : CorpusPictures(argv[2]))
            pictures.push_back(std::move(p));
    std::vector<const Picture*> gifs;
    for (const Picture& p : pictures)
        if (p.gif && !p.bytes.empty() && p.bytes.size() <= fuzzcaps::kMaxInputBytes / 3 - 3)
            gifs.push_back(&p);

    bool ok = true;
    auto write = [&](const std::string& target, const std::string& name, const Bytes& bytes) {
        fs::create_directories(out / target);
        ok = ok && !bytes.empty() && Save(out / target / name, bytes);
    };
    for (const Picture& p : pictures) {
        write("fuzz_decode", p.name, p.bytes);
        // scale: mode bit and side in the first byte; whole-picture 3x6 and centred-square 9x9.
        for (uint8_t lead : { uint8_t(0x05), uint8_t(0x10) }) {
            Bytes seed { lead };
            Append(seed, p.bytes);
            write("fuzz_scale", std::to_string(lead) + "-" + p.name, seed);
        }
        if (p.gif) {
            write("fuzz_loadgif", p.name, p.bytes);
            write("fuzz_frames", p.name, p.bytes);
            write("fuzz_roundtrip", p.name, p.bytes);
            write("fuzz_oracle", p.name, p.bytes);
        }
    }
    // Overlap and merge: each GIF with its neighbour (and the one after, for merge).
    for (size_t i = 0; i < gifs.size(); ++i) {
        const Bytes& a = gifs[i]->bytes;
        const Bytes& b = gifs[(i + 1) % gifs.size()]->bytes;
        const Bytes& c = gifs[(i + 2) % gifs.size()]->bytes;
        Bytes overlap;
        AppendLength(overlap, a.size());
        Append(overlap, a);
        Append(overlap, b);
        write("fuzz_overlap", gifs[i]->name, overlap);
        // Byte 0 gives 1 + byte % 3 inputs; each starts with its length and its start offset.
        const size_t inputs = 1 + i % 3;
        Bytes merge { uint8_t(i % 3) };
        const Bytes* parts[] = { &a, &b, &c };
        for (size_t k = 0; k < inputs; ++k) {
            AppendLength(merge, parts[k]->size());
            merge.push_back(uint8_t(k + i));
            Append(merge, *parts[k]);
        }
        write("fuzz_merge", gifs[i]->name, merge);
    }
    if (!ok) {
        std::fprintf(stderr, "fuzz_seeds: could not write the seeds into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

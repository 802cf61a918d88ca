// UtilGif from C++: each export once, on the pictures that `utilgif demo` draws.
//
//   utilgif demo pictures                   # draws pictures/in/: sticker.gif, scene.gif, lake.bmp, dusk.jpg
//   ./utilgif_example pictures/in results   # writes results/: one file per call
//
// Prints a line per call, what it wrote or why it failed; exit status 0 when every call did its
// work, 1 when one failed, 2 for a usage error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/host/ZuText.h>

namespace {

int failures = 0;

void Report(bool ok, const std::string& made, const char* why)
{
    if (ok) {
        std::printf("wrote %s\n", made.c_str());
    } else {
        std::fprintf(stderr, "failed: %s: %s\n", made.c_str(), why);
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Util::GIF;
    if (argc != 3) {
        std::fprintf(
            stderr, "usage: %s PICTURES OUT   (PICTURES: the in/ folder that `utilgif demo` makes)\n", argv[0]);
        return 2;
    }
    const std::string in = argv[1], out = argv[2];
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::u8path(out), made);

    // The library takes wide paths; on Linux a path's bytes are UTF-8.
    auto path = [](const std::string& dir, const char* name) {
        const std::string utf8 = dir + "/" + name;
        std::wstring wide;
        if (!ZuText::Utf8ToWide(utf8.data(), utf8.size(), wide))
            std::fprintf(stderr, "%s: not UTF-8\n", utf8.c_str());
        return wide;
    };

    // Whole picture (last argument 1): the request keeps the picture's shape. The scene is
    // 240x160, 3:2, so 120x80 fits and 240x135 would be refused.
    Report(GIFScale(path(in, "scene.gif").c_str(), path(out, "scene-120x80.gif").c_str(), 120, 80, 1) == 0,
        out + "/scene-120x80.gif", "GIFScale refused 120x80 for scene.gif (is it the demo's 240x160 GIF?)");

    // Centred square (0): the request is square, and the largest centred square is cut out first.
    Report(GIFScale(path(in, "dusk.jpg").c_str(), path(out, "dusk-square-100.jpg").c_str(), 100, 100, 0) == 0,
        out + "/dusk-square-100.jpg", "GIFScale refused a 100x100 square of dusk.jpg");

    // The first picture is drawn over the second: it must be at least as wide and as high (both
    // are 240x160 here). Every frame shows for 6/100 s.
    Report(Overlap(path(in, "sticker.gif").c_str(), path(in, "scene.gif").c_str(), path(out, "over.gif").c_str(), 6)
            == S_OK,
        out + "/over.gif", "Overlap failed (the top picture must be at least as large as the bottom one)");

    // Equally high animations side by side; every frame count divides the largest (12 and 6).
    // The sticker starts at its frame 2.
    const std::wstring scene = path(in, "scene.gif"), sticker = path(in, "sticker.gif");
    std::vector<const wchar_t*> inputs = { scene.c_str(), sticker.c_str() };
    std::vector<int> offsets = { 0, 2 };
    const long merged = Merge(inputs, offsets, path(out, "strip.gif").c_str(), 10);
    Report(merged == S_OK, out + "/strip.gif",
        merged == E_INVALIDARG ? "Merge: the frame counts do not fit together" : "Merge failed");

    // The stream overloads take CxFile streams; CreatexFile opens one (0x20 read, 0x1001 write)
    // or leaves it null, and deleting a stream closes it.
    CxFile* src = nullptr;
    CxFile* dst = nullptr;
    CreatexFile(&src, path(in, "lake.bmp").c_str(), 0x20);
    CreatexFile(&dst, path(out, "lake-square-120.bmp").c_str(), 0x1001);
    const bool scaled = src != nullptr && dst != nullptr && GIFScale(src, dst, 120, 120, 0) == 0;
    delete dst;
    delete src;
    Report(scaled, out + "/lake-square-120.bmp", "could not open lake.bmp, or GIFScale refused it");

    // The palette helpers work on the kit's pictures: the sticker's first frame, resized with its
    // palette and transparency kept, and the palette entry of its face's yellow.
    CxImage frame, copy;
    CreatexFile(&src, path(in, "sticker.gif").c_str(), 0x20);
    bool copied
        = src != nullptr && frame.Decode(src, CXIMAGE_FORMAT_GIF) && CreateCompatibleImage(frame, 120, 80, &copy) == 0;
    delete src;
    if (copied) {
        unsigned char index = 0;
        const int exact = GetPaletteIndex(copy, 255, 210, 40, index);
        std::printf(
            "yellow (255,210,40) is palette entry %d of the copy%s\n", index, exact ? ", exactly" : ", nearest");
        CreatexFile(&dst, path(out, "sticker-120x80.gif").c_str(), 0x1001);
        copied = dst != nullptr && copy.Encode(dst, CXIMAGE_FORMAT_GIF);
        delete dst;
    }
    Report(copied, out + "/sticker-120x80.gif", "could not read sticker.gif's first frame or write its copy");

    return failures == 0 ? 0 : 1;
}

// UtilGif from C++: each export once, on the pictures that `utilgif demo` draws.
//
//   utilgif demo pictures                   # draws pictures/in/: sticker.gif, scene.gif, lake.bmp, dusk.jpg
//   ./utilgif_example pictures/in results   # writes one file per call into results/
//
// Prints a line per call: what it wrote, or why it failed. Exit status 0 when every call did its
// work, 1 when one failed, 2 for a usage error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/host/ZuText.h>

int main(int argc, char** argv)
{
    using namespace Util::GIF;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURES OUT   (PICTURES: the in/ folder of `utilgif demo`)\n", argv[0]);
        return 2;
    }
    const std::string in = argv[1], out = argv[2];
    std::error_code ignored; // a folder that cannot be made shows as failed calls below
    std::filesystem::create_directories(std::filesystem::u8path(out), ignored);

    // The library takes wide paths; on Linux a path's bytes are UTF-8.
    auto wide = [](const std::string& utf8) {
        std::wstring text;
        ZuText::Utf8ToWide(utf8.data(), utf8.size(), text);
        return text;
    };
    const std::wstring scene = wide(in + "/scene.gif"), sticker = wide(in + "/sticker.gif");
    const std::wstring lake = wide(in + "/lake.bmp"), dusk = wide(in + "/dusk.jpg");
    auto dst = [&](const char* name) { return wide(out + "/" + name); };
    int failures = 0;
    auto report = [&](bool ok, const char* name, const char* why) {
        if (ok) {
            std::printf("wrote %s/%s\n", out.c_str(), name);
        } else {
            std::fprintf(stderr, "failed: %s/%s: %s\n", out.c_str(), name, why);
            ++failures;
        }
    };

    // Whole picture (last argument 1): the request keeps the picture's shape. The scene is
    // 240x160, 3:2, so 120x80 is accepted and 240x135 would be refused.
    report(GIFScale(scene.c_str(), dst("scene-120x80.gif").c_str(), 120, 80, 1) == 0, "scene-120x80.gif",
        "GIFScale refused 120x80 (a missing file, or not the demo's 240x160 scene?)");

    // Centred square (0): the request is square, and the largest centred square is cut out first.
    report(GIFScale(dusk.c_str(), dst("dusk-square-100.jpg").c_str(), 100, 100, 0) == 0, "dusk-square-100.jpg",
        "GIFScale refused a 100x100 square of dusk.jpg");

    // The first animation is drawn over the second, which must be no wider and no higher (both are
    // 240x160 here). Every frame shows for 6/100 s.
    report(Overlap(sticker.c_str(), scene.c_str(), dst("over.gif").c_str(), 6) == S_OK, "over.gif",
        "Overlap failed (the top animation must be at least as large as the bottom one)");

    // Equally high animations side by side, each frame count dividing the largest (12 and 6); the
    // sticker starts at its frame 2.
    std::vector<const wchar_t*> inputs = { scene.c_str(), sticker.c_str() };
    std::vector<int> offsets = { 0, 2 };
    const long merged = Merge(inputs, offsets, dst("strip.gif").c_str(), 10);
    report(merged == S_OK, "strip.gif",
        merged == E_INVALIDARG ? "Merge: the frame counts do not fit together" : "Merge failed");

    // The stream overloads take CxFile streams. CreatexFile opens one (0x20 to read, 0x1001 to
    // write) or leaves it null; deleting a stream closes it.
    CxFile* from = nullptr;
    CxFile* to = nullptr;
    CreatexFile(&from, lake.c_str(), 0x20);
    CreatexFile(&to, dst("lake-square-120.bmp").c_str(), 0x1001);
    const bool scaled = from != nullptr && to != nullptr && GIFScale(from, to, 120, 120, 0) == 0;
    delete to;
    delete from;
    report(scaled, "lake-square-120.bmp", "could not open lake.bmp, or GIFScale refused it");

    // The palette helpers work on the kit's pictures: the sticker's first frame resized with its
    // palette and transparency kept, and the palette entry of the smiley's yellow.
    CxImage frame, copy;
    CreatexFile(&from, sticker.c_str(), 0x20);
    bool copied = from != nullptr && frame.Decode(from, CXIMAGE_FORMAT_GIF)
        && CreateCompatibleImage(frame, 120, 80, &copy) == 0;
    delete from;
    if (copied) {
        unsigned char index = 0;
        const int exact = GetPaletteIndex(copy, 255, 210, 40, index);
        std::printf("yellow (255,210,40) is palette entry %d%s\n", index, exact ? ", exactly" : ", the nearest");
        CreatexFile(&to, dst("sticker-120x80.gif").c_str(), 0x1001);
        copied = to != nullptr && copy.Encode(to, CXIMAGE_FORMAT_GIF);
        delete to;
    }
    report(copied, "sticker-120x80.gif", "could not read sticker.gif's first frame, or write its copy");

    return failures == 0 ? 0 : 1;
}

// gif_frames: what CxImageHelper::LoadGif makes of one GIF, or CxImage::Decode of one BMP or
// JPEG, for tools that compare it with another decoder (scripts/browser-check.sh). Only the
// kit's public interface is used, so it measures whichever decoder the kit was built with.
//
//   gif_frames PICTURE [RGBA-OUT]
//
// Prints on stdout
//   size WIDTH HEIGHT
//   cap MAX-PIXELS
//   frames COUNT loops LOOPS        (loops: 0 forever, -1 none given)
//   frame I delay CS                (one line per frame)
// and, with RGBA-OUT, writes every frame there one after another as WIDTH x HEIGHT x 4 bytes,
// rows top-down, a transparent pixel as 0 0 0 0. A BMP or JPEG is one frame without a loop
// count. A refused file prints "refused STATUS" after the cap line and exits 1; a usage error
// exits 2.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

namespace {

// One frame as RGBA rows, written a row at a time: an animation's frames together can be far
// larger than one.
void WriteRgba(const CxImage& frame, std::ofstream& out)
{
    const auto width = static_cast<int32_t>(frame.GetWidth());
    const auto height = static_cast<int32_t>(frame.GetHeight());
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const RGBQUAD c = frame.GetPixelColor(x, y, true);
            uint8_t* p = &row[static_cast<size_t>(x) * 4];
            const bool clear = c.rgbReserved == 0;
            p[0] = clear ? 0 : c.rgbRed;
            p[1] = clear ? 0 : c.rgbGreen;
            p[2] = clear ? 0 : c.rgbBlue;
            p[3] = c.rgbReserved;
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
}

// Why LoadGif gave nothing: the single-picture decoder's status, or the frame budget when that
// decoder takes the file.
const char* RefusalOf(const std::vector<uint8_t>& bytes)
{
    CxMemFile in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CxImage probe;
    if (probe.Decode(&in, CXIMAGE_FORMAT_GIF))
        return "FrameArray";
    return CxStatusName(probe.GetLastStatus());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gif_frames GIF [RGBA-OUT]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "gif_frames: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    const std::string cap = std::to_string(CxImage::kMaxPixels);
    if (bytes.size() < 3 || bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'F') {
        CxMemFile in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        CxImage picture;
        if (!picture.Decode(&in, CXIMAGE_FORMAT_UNKNOWN)) {
            std::printf("cap %s\nrefused %s\n", cap.c_str(), CxStatusName(picture.GetLastStatus()));
            return 1;
        }
        std::printf("size %u %u\ncap %s\nframes 1 loops -1\nframe 0 delay 0\n", picture.GetWidth(), picture.GetHeight(),
            cap.c_str());
        if (argc == 3) {
            std::ofstream out(argv[2], std::ios::binary);
            WriteRgba(picture, out);
            if (!out.flush()) {
                std::fprintf(stderr, "gif_frames: cannot write %s\n", argv[2]);
                return 2;
            }
        }
        return 0;
    }
    CxMemFile in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int count = 0;
    const std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&in, count));
    if (!frames || count <= 0) {
        std::printf("cap %s\nrefused %s\n", cap.c_str(), RefusalOf(bytes));
        return 1;
    }
    const CxImage& first = frames[0];
    std::printf("size %u %u\ncap %s\nframes %d loops %d\n", first.GetWidth(), first.GetHeight(), cap.c_str(), count,
        first.GetGifLoops());
    std::ofstream out;
    if (argc == 3)
        out.open(argv[2], std::ios::binary);
    for (int i = 0; i < count; ++i) {
        const CxImage& frame = frames[static_cast<size_t>(i)];
        std::printf("frame %d delay %u\n", i, frame.GetFrameDelay());
        if (argc == 3)
            WriteRgba(frame, out);
    }
    if (argc == 3 && !out.flush()) {
        std::fprintf(stderr, "gif_frames: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}

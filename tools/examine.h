#pragma once

// What the kit sees in a picture file: the facts behind `utilgif info` and behind every refusal
// message, so that the tool explains a refusal from the input itself.

#include <cstdint>
#include <string>
#include <vector>

#include <UtilGif/kit/ximage.h>

namespace utilgif {

struct FrameFacts {
    uint32_t delay = 0; // 1/100 s
    uint32_t bpp = 0; // 8 or 24
    uint32_t colors = 0; // palette entries in use; 0 for a 24-bit frame
    int32_t transIndex = -1;
    bool alpha = false; // a 24-bit frame with an alpha plane
};

struct PictureFacts {
    bool decoded = false; // the kit decoded a first picture
    CxStatus status = CxStatus::Ok; // why not, when it did not
    uint32_t type = CXIMAGE_FORMAT_UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t frames = 0; // images in the file (1 for BMP and JPEG)
    int32_t loops = -1; // GIF loop count: 0 forever, -1 none given
    bool framesLoaded = false; // frameList holds every frame of a GIF as the kit loads it
    std::vector<FrameFacts> frameList;
};

// Decodes the first picture through the library's own stream over path; with loadFrames, a GIF's
// frames are loaded as a frame array too.
PictureFacts Inspect(const std::wstring& path, bool loadFrames);
// The format the file's first bytes name, as the kit finds it, without decoding (0: none).
uint32_t FormatOf(const std::wstring& path);

// "BMP", "GIF", "JPEG" or "unknown".
const char* TypeName(uint32_t type);
// What the first bytes of a file that the kit does not decode look like: "a PNG picture", "an
// empty file", "a damaged GIF (Truncated)", ...
std::string DescribeUndecoded(const std::string& utf8Path, CxStatus status);

} // namespace utilgif

#pragma once

// Kit-internal: the GIF decoder's faults, its frame loader over bytes, and each image's indices
// as the data decodes (what the tests compare with giflib's).

#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>

namespace xkit {

// Why the walk over a GIF's blocks ended. Past the screen, a fault only ends the file: the images
// before it stay, and only NotGif .. ScreenTooLarge, NoPixels and OverBudget refuse a file.
enum class GifFault : uint8_t {
    None, // the trailer
    NotGif, // no "GIF87a" or "GIF89a" signature, as Chromium, Pillow and ImageMagick require
    CutScreen, // the file ends in the screen descriptor or the global table
    ZeroScreen, // a screen of zero width or height
    ScreenTooLarge, // a screen over CxImage::kMaxPixels
    CutBlock, // the file ends between blocks or inside one outside image data
    BadBlock, // a byte that starts no block
    BadControl, // a graphic control extension of other than one 4-byte sub-block, as Chromium refuses
    CutData, // the file ends inside an image's data
    NoPixels, // every image broke before its first pixel
    OverBudget, // the next frame or canvas would pass the call's budget
    Paused, // not a fault: the sink stopped the walk after an image, to go on later (WalkState)
};
const char* GifFaultName(GifFault fault);

// Reads the stream to its end for LoadGif: bounded by the call's budget, not by kMaxInputBytes,
// so that every animation the library writes reads back; the bytes held stay taken from it.
CxStatus ReadAllWithin(CxFile& in, std::vector<uint8_t>& data, CxImageHelper::FrameBudget& budget);

// Every frame of the GIF in data, as LoadGif returns them; taken from budget as they are made.
CxImage* LoadGifFrames(const uint8_t* data, size_t size, CxImageHelper::FrameBudget& budget, int& count);

// One image as its data decodes, before compositing: rows top-down (interlacing undone), pixels
// that did not arrive 0.
struct GifImageIndices {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool interlaced = false;
    std::vector<uint8_t> indices; // empty for an image over maxImagePixels
    uint64_t decoded = 0; // pixels that arrived
    bool whole = false; // every pixel arrived and the sub-blocks end at their terminator
    // An extension since the image before began with its terminator: giflib reads the byte after
    // it as more of the extension, so its walk may part from ours here, unseen.
    bool afterEmptyExtension = false;
};
GifFault ReadGifImages(const uint8_t* data, size_t size, std::vector<GifImageIndices>& images,
    uint64_t maxImagePixels = uint64_t(CxImage::kMaxPixels));

} // namespace xkit

#pragma once

// giflib as the oracle of our GIF decoder: every file giflib reads whole (DGifSlurp) must give,
// image by image, the same descriptor and the same indices from our decoder's walk. giflib reads
// on through some LZW data that breaks the format's rules (a code for an entry not defined yet),
// where browsers and our decoder stop; there the pixels up to that point must agree (Verdict).

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <UtilGif/kit/src/gif_decode.h>

namespace gif_oracle {

enum class Verdict {
    Agree, // the same images, each whole, with the same indices
    GiflibRefuses, // not a file giflib reads whole: nothing to compare
    // The walks part: our decoder stops by rule where giflib reads on (broken LZW data, a screen
    // of zero size or over the pixel cap), or giflib reads the blocks otherwise (it takes the
    // byte after an extension's empty first sub-block for more of it). The images both read
    // alike agree on every pixel that arrived.
    Apart,
    Differ, // an image both read alike, with other indices
};

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

inline int ReadMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* src = static_cast<Source*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

// Bytes of an image's indices that arrived, top-down: all of them unless the data broke off,
// which with interlacing leaves rows missing in between.
inline size_t Arrived(const xkit::GifImageIndices& image)
{
    if (image.whole || image.interlaced)
        return image.whole ? image.indices.size() : 0;
    return static_cast<size_t>(std::min<uint64_t>(image.decoded, image.indices.size()));
}

// Compares the two decoders on data; `why` says where they part or differ.
inline Verdict Compare(const uint8_t* data, size_t size, std::string& why)
{
    Source src { data, size, 0 };
    int error = 0;
    GifFileType* gif = DGifOpen(&src, ReadMemory, &error);
    if (gif == nullptr)
        return Verdict::GiflibRefuses;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return Verdict::GiflibRefuses;
    }
    std::vector<xkit::GifImageIndices> ours;
    const xkit::GifFault fault = xkit::ReadGifImages(data, size, ours);
    const size_t theirCount = static_cast<size_t>(std::max(gif->ImageCount, 0));
    Verdict verdict = Verdict::Agree;
    const auto part = [&](const std::string& where) {
        if (verdict == Verdict::Agree) {
            why = where;
            verdict = Verdict::Apart;
        }
    };
    // giflib reads whole only up to a trailer: when our walk ends before one, the walks parted
    // somewhere, and images at the same place in both may not be the same images.
    if (fault != xkit::GifFault::None)
        part(std::string("our walk ends early: ") + xkit::GifFaultName(fault));
    if (ours.size() != theirCount)
        part("giflib reads " + std::to_string(theirCount) + " images, we " + std::to_string(ours.size()));
    const bool inStep = verdict == Verdict::Agree;
    for (size_t i = 0; inStep && i < theirCount; ++i) {
        const SavedImage& theirs = gif->SavedImages[i];
        const GifImageDesc& d = theirs.ImageDesc;
        const xkit::GifImageIndices& mine = ours[i];
        const std::string image = "image " + std::to_string(i) + ": ";
        if (mine.afterEmptyExtension) {
            part(image + "after an extension that begins with its terminator");
            break; // giflib may have read on into other blocks: the images may not be the same
        }
        if (d.Left != mine.left || d.Top != mine.top || d.Width != mine.width || d.Height != mine.height
            || d.Interlace != mine.interlaced) {
            part(image + "another descriptor");
            break; // the walks have parted: the images after are not the same ones
        }
        if (mine.indices.empty())
            continue; // no pixels, or over our cap and not held
        if (std::memcmp(mine.indices.data(), theirs.RasterBits, Arrived(mine)) != 0) {
            why = image + "other indices";
            verdict = Verdict::Differ;
            break;
        }
        if (!mine.whole)
            part(image + "ours ends after " + std::to_string(mine.decoded) + " pixels");
    }
    DGifCloseFile(gif, &error);
    return verdict;
}

} // namespace gif_oracle

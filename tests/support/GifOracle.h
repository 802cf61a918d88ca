#pragma once

// giflib as the oracle of our GIF decoder: every file giflib reads whole (DGifSlurp) must give,
// image by image, the same descriptor and the same indices from our decoder's walk. giflib reads
// on through some LZW data that breaks the format's rules (a code for an entry not defined yet),
// where browsers and our decoder stop; there the pixels up to that point must agree.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <UtilGif/kit/src/gif_decode.h>

namespace gif_oracle {

enum class Verdict {
    Agree,
    GiflibRefuses, // not a file giflib reads whole: nothing to compare
    GiflibLenient, // giflib reads on where our decoder finds broken data; the pixels before agree
    Differ,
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

// Compares the two decoders on data; `why` says where they differ.
inline Verdict Compare(const uint8_t* data, size_t size, std::string& why)
{
    Source src { data, size, 0 };
    int error = 0;
    GifFileType* gif = DGifOpen(&src, ReadMemory, &error);
    if (gif == nullptr)
        return Verdict::GiflibRefuses;
    const bool whole = DGifSlurp(gif) == GIF_OK;
    std::vector<xkit::GifImageIndices> ours;
    xkit::ReadGifImages(data, size, ours);
    Verdict verdict = whole ? Verdict::Agree : Verdict::GiflibRefuses;
    if (whole && ours.size() != static_cast<size_t>(gif->ImageCount)) {
        why = "giflib reads " + std::to_string(gif->ImageCount) + " images, we " + std::to_string(ours.size());
        verdict = Verdict::Differ;
    }
    for (size_t i = 0; verdict == Verdict::Agree && i < ours.size(); ++i) {
        const SavedImage& theirs = gif->SavedImages[i];
        const GifImageDesc& d = theirs.ImageDesc;
        const xkit::GifImageIndices& mine = ours[i];
        const std::string image = "image " + std::to_string(i) + ": ";
        if (d.Left != mine.left || d.Top != mine.top || d.Width != mine.width || d.Height != mine.height
            || d.Interlace != mine.interlaced) {
            why = image + "another descriptor";
            verdict = Verdict::Differ;
        } else if (mine.indices.empty() && size_t(d.Width) * size_t(d.Height) > 0) {
            continue; // over our pixel cap: not held
        } else if (std::memcmp(mine.indices.data(), theirs.RasterBits, Arrived(mine)) != 0) {
            why = image + "other indices";
            verdict = Verdict::Differ;
        } else if (!mine.whole) {
            why = image + "ours ends after " + std::to_string(mine.decoded) + " pixels";
            verdict = Verdict::GiflibLenient;
        }
    }
    DGifCloseFile(gif, &error);
    return verdict;
}

} // namespace gif_oracle

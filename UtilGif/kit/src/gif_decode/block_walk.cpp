/*
 * Decodes the small parts of a GIF that Walk meets around image data: extensions, colour tables
 * and the row order of interlaced images. ReadExtension writes to the caller's control and loop
 * count, so a later extension replaces what an earlier one set until Walk hands the control to an
 * image.
 */
#include <UtilGif/kit/src/gif_decode/block_walk.h>

#include <algorithm>
#include <cstring>

namespace xkit::gif {

Control ParseControl(const uint8_t* block, size_t size)
{
    Control c;
    if (size < 4)
        return c;
    // Disposal is bits 2 to 4: flags 0x09 give 2, with bit 0 marking a transparent index. Values 4
    // to 7 count as none.
    c.disposal = static_cast<uint8_t>((block[0] >> 2) & 7);
    if (c.disposal > kDisposePrevious)
        c.disposal = kDisposeNone;
    c.delay = static_cast<uint16_t>(block[1] | (block[2] << 8));
    if (block[0] & 1)
        c.transIndex = block[3];
    return c;
}

uint32_t TableEntries(uint8_t flags)
{
    // Flags 0x87 give 2 << 7 = 256 entries, the most a Table holds.
    return (flags & 0x80) ? 2u << (flags & 7) : 0;
}

uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void LoadTable(const uint8_t* rgb, uint32_t entries, uint32_t id, Table& t)
{
    t.id = entries > 0 ? id : kNoTable;
    t.size = entries;
    for (uint32_t i = 0; i < entries; ++i, rgb += 3)
        t.rgba[i] = 0xFF000000u | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
    // Walk reuses one local Table, so colours of a longer earlier table would otherwise remain.
    std::fill(t.rgba + entries, t.rgba + 256, 0xFF000000u);
}

// Entry i is the row that the i-th decoded line fills: height 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7,
// 9.
void InterlacedRows(int32_t height, std::vector<int32_t>& rows)
{
    static constexpr int32_t kStart[4] = { 0, 4, 2, 1 };
    static constexpr int32_t kStep[4] = { 8, 8, 4, 2 };
    rows.clear();
    rows.reserve(static_cast<size_t>(height));
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < height; y += kStep[pass])
            rows.push_back(y);
}

bool ReadExtension(Blocks& in, uint8_t label, Control& control, int32_t& loops)
{
    const uint8_t* block = nullptr;
    size_t size = 0;
    bool ended = false;
    // An extension without sub-blocks succeeds and changes nothing.
    if (!in.Next(block, size, ended))
        return ended;
    if (label == kControlLabel) {
        control = ParseControl(block, size);
    } else if (label == kApplicationLabel && size == 11
        && (std::memcmp(block, "NETSCAPE2.0", 11) == 0 || std::memcmp(block, "ANIMEXTS1.0", 11) == 0)) {
        while (in.Next(block, size, ended))
            if (size >= 3 && block[0] == 1)
                loops = Word(block + 1);
        // Next has already consumed the terminator here; a Skip would eat into the following
        // block.
        return ended;
    }
    return in.Skip();
}

} // namespace xkit::gif

namespace xkit {

const char* GifFaultName(GifFault fault)
{
    switch (fault) {
    case GifFault::None:
        return "none";
    case GifFault::NotGif:
        return "not a GIF";
    case GifFault::CutScreen:
        return "file ends in the screen descriptor or global table";
    case GifFault::ZeroScreen:
        return "screen of zero width or height";
    case GifFault::ScreenTooLarge:
        return "screen over the pixel cap";
    case GifFault::CutBlock:
        return "file ends between or inside blocks";
    case GifFault::BadBlock:
        return "unknown block introducer";
    case GifFault::CutData:
        return "file ends inside image data";
    case GifFault::NoPixels:
        return "no image shows a pixel";
    case GifFault::OverBudget:
        return "frames over the call's budget";
    }
    return "unknown fault";
}

} // namespace xkit

#pragma once

// The GIF decoder's one walk over a file's blocks, and what it finds there: the extensions that
// apply to the next image, its descriptor and colour table, and how its data ended.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <UtilGif/kit/src/gif_decode.h>
#include <UtilGif/kit/src/gif_decode/lzw_reader.h>
#include <UtilGif/kit/src/pixels.h>

namespace xkit::gif {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kControlLabel = 0xF9;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr size_t kScreenBytes = 13; // signature, version and logical screen descriptor
constexpr size_t kDescriptorBytes = 9; // after the separator

enum Disposal : uint8_t { kDisposeNone = 0, kDisposeKeep = 1, kDisposeBackground = 2, kDisposePrevious = 3 };

struct Control {
    uint16_t delay = 0;
    uint8_t disposal = kDisposeNone;
    int32_t transIndex = -1;
};

Control ParseControl(const uint8_t* block, size_t size);
uint32_t TableEntries(uint8_t flags);
uint16_t Word(const uint8_t* p);

// A cursor over the file's bytes.
class Blocks {
public:
    Blocks(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    // The next n bytes, or null (consuming nothing) when the file ends first.
    const uint8_t* Take(size_t n)
    {
        if (m_size - m_pos < n)
            return nullptr;
        const uint8_t* at = m_data + m_pos;
        m_pos += n;
        return at;
    }
    // The next data sub-block; false at its terminator (ended) or at the end of the file.
    bool Next(const uint8_t*& block, size_t& size, bool& ended)
    {
        ended = false;
        const uint8_t* n = Take(1);
        if (n == nullptr)
            return false;
        size = *n;
        if (size == 0) {
            ended = true;
            return false;
        }
        block = Take(size);
        return block != nullptr;
    }
    // Past the sub-blocks and their terminator; false when the file ends first.
    bool Skip()
    {
        const uint8_t* block = nullptr;
        size_t size = 0;
        bool ended = false;
        while (Next(block, size, ended)) { }
        return ended;
    }

    const uint8_t* Here() const { return m_data + m_pos; }
    size_t Left() const { return m_size - m_pos; }
    void Advance(size_t n) { m_pos += std::min(n, Left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

constexpr uint32_t kNoTable = 0xFFFFFF; // no table: transparent, or black without one
constexpr uint32_t kTableIds = kNoTable; // ids 0 .. kTableIds - 1 are in use

struct Table {
    uint32_t id = kNoTable;
    uint32_t size = 0;
    uint32_t rgba[256] = {};
};

// A colour table as the file stores it: `entries` RGB triples. An index past them (every index,
// without a table) is opaque black, as Chromium shows it.
void LoadTable(const uint8_t* rgb, uint32_t entries, uint32_t id, Table& t);

// Rows of an interlaced image arrive in four passes (GIF89a, appendix E).
void InterlacedRows(int32_t height, std::vector<int32_t>& rows);

// One image, as its descriptor and the blocks before it give it.
struct Image {
    uint64_t index = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool interlaced = false;
    bool localTable = false;
    const Table* table = nullptr; // the local table, else the global one (size 0: none at all)
    Control control;
    bool afterEmptyExtension = false; // see GifImageIndices
};

// How an image's data ended.
enum class DataEnd : uint8_t {
    Whole, // every pixel asked for arrived, and the sub-blocks reach their terminator
    Damaged, // the pixels stopped early, but the sub-blocks lead on to the next block
    Cut, // the file ends inside the image
};

// An extension after its label; false when the file ends inside it.
bool ReadExtension(Blocks& in, uint8_t label, Control& control, int32_t& loops);

// Reads the file block by block, once, and hands what it finds to the sink:
//   GifFault Screen(width, height, globalTable): before any image; a fault ends the walk.
//   int32_t Begin(image): how many of its rows, from the top, to decode (0: none).
//   void Row(image, y, line, pixels): row y of the image, its first `pixels` pixels.
//   GifFault End(image, DataEnd, pixels): after each image; a fault ends the walk.
// Returns the fault that ended the walk, None at the trailer; loops gets the loop count.
template <typename Sink> xkit::GifFault Walk(const uint8_t* data, size_t size, Sink& sink, int32_t& loops)
{
    using xkit::GifFault;
    loops = CxImage::kNoGifLoops;
    Blocks in(data, size);
    if (size < 3 || std::memcmp(data, "GIF", 3) != 0)
        return GifFault::NotGif;
    const uint8_t* screen = in.Take(kScreenBytes);
    if (screen == nullptr)
        return GifFault::CutScreen;
    const int32_t width = Word(screen + 6);
    const int32_t height = Word(screen + 8);
    if (width == 0 || height == 0)
        return GifFault::ZeroScreen;
    if (xkit::CheckSize(width, height) != CxStatus::Ok)
        return GifFault::ScreenTooLarge;
    Table global;
    const uint32_t globalEntries = TableEntries(screen[10]);
    const uint8_t* globalRgb = in.Take(3 * size_t(globalEntries));
    if (globalRgb == nullptr)
        return GifFault::CutScreen;
    LoadTable(globalRgb, globalEntries, 0, global);
    GifFault fault = sink.Screen(width, height, global);
    if (fault != GifFault::None)
        return fault;

    Table local;
    Control control;
    bool emptyExtension = false;
    uint64_t images = 0;
    std::vector<int32_t> rows;
    const auto lzw = std::make_unique<LzwReader>();
    for (;;) {
        const uint8_t* introducer = in.Take(1);
        if (introducer == nullptr)
            return GifFault::CutBlock;
        if (*introducer == kTrailer)
            return GifFault::None;
        if (*introducer == kExtensionIntroducer) {
            const uint8_t* label = in.Take(1);
            emptyExtension |= in.Left() > 0 && *in.Here() == 0;
            if (label == nullptr || !ReadExtension(in, *label, control, loops))
                return GifFault::CutBlock;
            continue;
        }
        if (*introducer != kImageSeparator)
            return GifFault::BadBlock;
        const uint8_t* d = in.Take(kDescriptorBytes);
        if (d == nullptr)
            return GifFault::CutBlock;
        Image im;
        im.index = images;
        im.left = Word(d);
        im.top = Word(d + 2);
        im.width = Word(d + 4);
        im.height = Word(d + 6);
        im.interlaced = (d[8] & 0x40) != 0;
        im.control = control;
        im.afterEmptyExtension = std::exchange(emptyExtension, false);
        im.table = &global;
        const uint32_t entries = TableEntries(d[8]);
        const uint8_t* rgb = in.Take(3 * size_t(entries));
        // An image without pixels is whole with its descriptor, whatever follows.
        const bool cut = rgb == nullptr;
        if (cut && im.width != 0 && im.height != 0)
            return GifFault::CutBlock;
        if (entries > 0 && !cut) {
            // Id 0 is the global table's; local ones count up and wrap.
            LoadTable(rgb, entries, static_cast<uint32_t>(images % (kTableIds - 1)) + 1, local);
            im.table = &local;
            im.localTable = true;
        }
        control = Control();
        ++images;

        // Rows below the canvas are never decompressed (an image may claim 65535 x 65535 over a
        // small screen), and neither is an image beside it.
        const int32_t asked = sink.Begin(im);
        const int32_t visible = im.width > 0 ? std::min(asked, im.height) : 0;
        int32_t wanted = visible;
        if (im.interlaced && visible > 0) {
            InterlacedRows(im.height, rows);
            wanted = 0;
            for (int32_t r = 0; r < im.height; ++r)
                if (rows[size_t(r)] < visible)
                    wanted = r + 1;
        }
        DataEnd end = DataEnd::Whole;
        uint64_t pixels = 0;
        const uint8_t* codeSize = cut ? nullptr : in.Take(1);
        if (codeSize == nullptr) {
            end = DataEnd::Cut;
        } else if (*codeSize > LzwReader::kMaxCodeSize) {
            end = in.Skip() ? DataEnd::Damaged : DataEnd::Cut;
        } else if (wanted == 0) {
            end = in.Skip() ? DataEnd::Whole : DataEnd::Cut;
        } else {
            const size_t w = size_t(im.width);
            lzw->Start(in.Here(), in.Left(), *codeSize, w, uint64_t(w) * uint64_t(wanted));
            for (int32_t r = 0; r < wanted; ++r) {
                const uint8_t* line = nullptr;
                const size_t got = lzw->Fill(w, line);
                if (got > 0)
                    sink.Row(im, im.interlaced ? rows[size_t(r)] : r, line, static_cast<int32_t>(got));
                pixels += got;
                if (got < w) {
                    end = DataEnd::Damaged;
                    break;
                }
            }
            if (!lzw->SkipToEnd())
                end = DataEnd::Cut;
            in.Advance(lzw->Used());
        }
        fault = sink.End(im, end, pixels);
        if (fault != GifFault::None)
            return fault;
        if (end == DataEnd::Cut)
            return GifFault::CutData;
    }
}

} // namespace xkit::gif

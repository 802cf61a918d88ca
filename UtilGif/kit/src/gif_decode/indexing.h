#pragma once

// A GIF frame stored indexed on its own colour table: from the drawn canvas, or straight from the
// indices of an image that covers an empty screen.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/src/gif_decode/block_walk.h>
#include <UtilGif/kit/src/gif_decode/canvas.h>

namespace xkit::gif {

// The canvas as 8-bit indices on table t with `trans` as the transparent entry, adding one when
// needed and free; false when some visible colour is not in t or no entry is free.
// Most pixels were drawn from t itself with an entry other than `trans`: their index is their
// tag's low byte, checked and copied sixteen at a time where SSE2 is there. Transparent pixels
// (colour 0, which the canvas only ever stores with kNoTag) take the transparent index as they
// go, since which one it will be is known up front.
bool ToIndexed(const Canvas& cv, const Table& t, int32_t& trans, uint32_t& numColors, std::vector<uint8_t>& pixels);

// What ToIndexed gives for an image drawn over a wholly transparent canvas that it covers exactly,
// found from the image's own indices without drawing it: `image` holds its rows, `width` each, of
// which row y has its first arrived[y] pixels. The image's indices and transIndex are those it
// was drawn with; trans and numColors as ToIndexed's. False, with image untouched, where
// ToIndexed fails on that canvas.
// Drawn, a pixel of the image's transparent index leaves the canvas transparent, as does one
// that never arrived; any other takes its table's colour (with its tag) or, past the table,
// opaque black (with a tag no table entry owns).
bool OwnIndices(const Table& t, int32_t transIndex, const std::vector<int32_t>& arrived, size_t width, int32_t& trans,
    uint32_t& numColors, std::vector<uint8_t>& image);

} // namespace xkit::gif

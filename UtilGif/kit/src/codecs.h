#pragma once

// The kit's format codecs, behind CxImage::Decode and CxImage::Encode. A decoder takes the whole
// file as bytes (CxImage::Decode reads the stream from its current position first, with ReadAll)
// and fills an empty picture and returns Ok, or returns why it failed (the caller then empties the
// picture). An encoder appends a complete file to out and writes nothing anywhere else.

#include <cstdint>
#include <vector>

#include <UtilGif/kit/ximage.h>

namespace xkit {

CxStatus DecodeBmp(const uint8_t* data, size_t size, CxImage& out);
CxStatus EncodeBmp(const CxImage& image, std::vector<uint8_t>& out);

CxStatus DecodeJpeg(const uint8_t* data, size_t size, CxImage& out);
CxStatus EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out);

// Frame `frame` of the animation in data[0, size) (composited at the full canvas size), with
// out's frame count set to the number of images in the file.
CxStatus DecodeGif(const uint8_t* data, size_t size, int32_t frame, CxImage& out);
// A one-frame GIF.
CxStatus EncodeGif(const CxImage& image, std::vector<uint8_t>& out);

// Reads the stream from its current position to its end (bounded, so a hostile stream that
// never ends cannot exhaust memory).
CxStatus ReadAll(CxFile& in, std::vector<uint8_t>& data);

} // namespace xkit

// CxImage: storage, pixel and palette access, depth changes and the codec dispatch. Cropping
// lives in crop.cpp, drawing in draw.cpp, resampling in resample/, colour reduction in
// quantize.cpp, the codecs in bmp.cpp, jpeg.cpp, gif_decode/ and gif_encode.cpp.

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <UtilGif/kit/src/codecs.h>
#include <UtilGif/kit/src/nearest.h>
#include <UtilGif/kit/src/pixels.h>

// Keeps one picture as either 8-bit palette indices or 24-bit blue, green, red bytes, the latter
// with an optional separate alpha plane, and moves it between files, memory and single pixels.
// Rows lie back to back without padding, so a pixel's position is y * width + x in both the pixel
// buffer and the alpha plane. Indexed pictures mark transparency with one palette index instead of
// a plane. Decode identifies a file by its first bytes and hands it to a codec, while Encode
// builds a whole file in memory before writing. Operations that can fail leave their outcome in
// m_status, which later calls overwrite.
const char* CxStatusName(CxStatus status)
{
    switch (status) {
    case CxStatus::Ok:
        return "ok";
    case CxStatus::InvalidArgument:
        return "invalid argument";
    case CxStatus::TooLarge:
        return "too large";
    case CxStatus::NoImage:
        return "no image";
    case CxStatus::UnknownFormat:
        return "unknown format";
    case CxStatus::Truncated:
        return "truncated";
    case CxStatus::Corrupt:
        return "corrupt";
    case CxStatus::Unsupported:
        return "unsupported";
    case CxStatus::WriteFailed:
        return "write failed";
    }
    // Reached only by a value that is none of the enumerators. With no default case above,
    // compilers that check enum switches can point out an enumerator that has no name yet.
    return "unknown status";
}

namespace xkit {

// Rejects empty and negative sizes as InvalidArgument and oversized ones as TooLarge.
// bytesPerPixel must not be zero, as it divides the byte limit.
CxStatus CheckSize(int64_t width, int64_t height, uint64_t bytesPerPixel)
{
    if (width <= 0 || height <= 0)
        return CxStatus::InvalidArgument;
    // The sides are tested first, so the product is only formed from bounded values. Dividing the
    // limit, rather than multiplying the area by bytesPerPixel, keeps a large size from
    // overflowing past the check.
    if (width > CxImage::kMaxSide || height > CxImage::kMaxSide
        || uint64_t(width) * uint64_t(height) > CxLimits::kMaxPictureBytes / bytesPerPixel)
        return CxStatus::TooLarge;
    return CxStatus::Ok;
}

// The palette gets all 256 entries, so that any 8-bit pixel value can index it without a range
// check. GetPixelColor and IncreaseBpp rely on this.
void FillGreyPalette(std::vector<RGBQUAD>& palette)
{
    palette.assign(256, RGBQUAD { 0, 0, 0, 0 });
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t v = static_cast<uint8_t>(i);
        palette[i] = RGBQUAD { v, v, v, 0 };
    }
}

} // namespace xkit

CxImage::CxImage(uint32_t imagetype)
    : m_type(imagetype)
{
}
CxImage::CxImage(const CxImage& other) = default;
CxImage& CxImage::operator=(const CxImage& other) = default;

CxImage::CxImage(CxImage&& other) noexcept
{
    *this = std::move(other);
}

// Takes over the buffers and leaves the source with no picture: zero size, zero depth and empty
// vectors. Descriptive fields such as the type, delay and transparent index are copied and stay
// set in the source.
CxImage& CxImage::operator=(CxImage&& other) noexcept
{
    if (&other == this)
        return *this;
    m_width = std::exchange(other.m_width, 0);
    m_height = std::exchange(other.m_height, 0);
    m_bpp = std::exchange(other.m_bpp, 0);
    m_stride = std::exchange(other.m_stride, 0);
    m_pixels = std::exchange(other.m_pixels, {});
    m_alpha = std::exchange(other.m_alpha, {});
    m_palette = std::exchange(other.m_palette, {});
    m_numColors = std::exchange(other.m_numColors, 0);
    m_transIndex = other.m_transIndex;
    m_transColor = other.m_transColor;
    m_type = other.m_type;
    m_delay = other.m_delay;
    m_numFrames = other.m_numFrames;
    m_frame = other.m_frame;
    m_gifLoops = other.m_gifLoops;
    m_gifDisposal = other.m_gifDisposal;
    m_iccProfile = std::exchange(other.m_iccProfile, {});
    m_status = other.m_status;
    return *this;
}
CxImage::~CxImage() = default;

// Starts a blank picture: black in 24-bit, index 0 in 8-bit, which the grey palette also makes
// black. A rejected size or depth changes m_status alone and keeps the old picture. Delay, frame,
// loop and colour profile fields are not reset here.
bool CxImage::Create(int32_t width, int32_t height, uint32_t bpp, uint32_t imagetype)
{
    m_status = CxStatus::Ok;
    if (bpp != 8 && bpp != 24) {
        m_status = CxStatus::InvalidArgument;
        return false;
    }
    // A colour picture is counted with the alpha plane it may be given later.
    const CxStatus size
        = xkit::CheckSize(width, height, bpp == 8 ? CxLimits::kIndexedBytesPerPixel : CxLimits::kColourBytesPerPixel);
    if (size != CxStatus::Ok) {
        m_status = size;
        return false;
    }
    // No padding is added: a 24-bit picture 5 pixels wide has a stride of 15, not 16. The pixel
    // accessors compute positions from the width and depend on this.
    const uint32_t stride = static_cast<uint32_t>(width) * (bpp / 8);
    // Allocated before the picture's fields change, so if memory runs out the old picture is still
    // whole. After the swap, the old pixels are released when this local goes out of scope.
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);

    m_pixels.swap(pixels);
    m_alpha.clear();
    m_alpha.shrink_to_fit();
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_stride = stride;
    if (bpp == 8) {
        xkit::FillGreyPalette(m_palette);
        m_numColors = 256;
    } else {
        m_palette.clear();
        m_numColors = 0;
    }
    m_transIndex = -1;
    m_type = imagetype;
    return true;
}

// Frees the picture but keeps the type, transparent index, animation fields, colour profile and
// status. Decode therefore resets the ones it needs to itself.
void CxImage::Destroy()
{
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    m_alpha.clear();
    m_alpha.shrink_to_fit();
    m_palette.clear();
    m_numColors = 0;
    m_width = 0;
    m_height = 0;
    m_bpp = 0;
    m_stride = 0;
}

// Copies all fields first, then undoes what was not wanted: without copypixels the buffer keeps
// its size but is zeroed. Copying a picture onto itself returns early, whatever the flags say.
bool CxImage::Copy(const CxImage& src, bool copypixels, bool /*copyselection: no selections*/, bool copyalpha)
{
    m_status = CxStatus::Ok;
    if (&src == this)
        return true;
    *this = src;
    if (!copypixels)
        std::fill(m_pixels.begin(), m_pixels.end(), uint8_t(0));
    if (!copyalpha)
        AlphaDelete();
    // The assignment above also brought over src's status, which may be an old failure, so it is
    // set again.
    m_status = CxStatus::Ok;
    return true;
}

// Leaves src's dimensions beside empty buffers, so the caller must then supply pixels and matching
// geometry, as Resample does. src must not be this picture, because its pixels would be cleared.
void CxImage::AssignAllButPixels(const CxImage& src)
{
    m_pixels.clear();
    m_alpha.clear();
    m_width = src.m_width;
    m_height = src.m_height;
    m_bpp = src.m_bpp;
    m_stride = src.m_stride;
    m_palette = src.m_palette;
    m_numColors = src.m_numColors;
    m_transIndex = src.m_transIndex;
    m_transColor = src.m_transColor;
    m_type = src.m_type;
    m_delay = src.m_delay;
    m_numFrames = src.m_numFrames;
    m_frame = src.m_frame;
    m_gifLoops = src.m_gifLoops;
    m_gifDisposal = src.m_gifDisposal;
    m_iccProfile = src.m_iccProfile;
    m_status = CxStatus::Ok;
}

// The pointer goes straight into the pixel buffer, writable even from a const picture. It no
// longer holds once the buffer is replaced, for example by Create, IncreaseBpp or an in-place
// Resample.
uint8_t* CxImage::GetDIB() const
{
    return m_pixels.empty() ? nullptr : const_cast<uint8_t*>(m_pixels.data());
}

uint8_t* CxImage::AlphaGetPointer() const
{
    return m_alpha.empty() ? nullptr : const_cast<uint8_t*>(m_alpha.data());
}

RGBQUAD CxImage::GetPixelColor(int32_t x, int32_t y, bool bGetAlpha) const
{
    if (!IsValid() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return RGBQUAD { 0, 0, 0, 0 };
    // Counts pixels, not bytes. With a width of 5, pixel (2, 1) is position 7: index byte 7, alpha
    // byte 7, or colour bytes 21 to 23.
    const size_t pos = static_cast<size_t>(y) * m_width + static_cast<size_t>(x);
    RGBQUAD c;
    if (m_bpp == 8) {
        const uint8_t idx = m_pixels[pos];
        c = m_palette[idx];
        // With no transparent index set, m_transIndex is -1, which no 8-bit index equals, so the
        // pixel reads as opaque.
        c.rgbReserved = bGetAlpha ? (idx == m_transIndex ? 0 : 255) : 0;
    } else {
        const uint8_t* p = &m_pixels[pos * 3];
        c = RGBQUAD { p[0], p[1], p[2], 0 };
        if (bGetAlpha)
            c.rgbReserved = m_alpha.empty() ? 255 : m_alpha[pos];
    }
    return c;
}

void CxImage::SetPixelColor(int32_t x, int32_t y, RGBQUAD c, bool bSetAlpha)
{
    if (!IsValid() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    const size_t pos = static_cast<size_t>(y) * m_width + static_cast<size_t>(x);
    if (m_bpp == 8) {
        // An indexed pixel can only be fully clear or opaque, so alpha is cut at the threshold.
        // Without a transparent index the alpha is dropped and the nearest palette colour is
        // stored.
        if (bSetAlpha && c.rgbReserved < xkit::kAlphaThreshold && m_transIndex >= 0)
            m_pixels[pos] = static_cast<uint8_t>(m_transIndex);
        else
            m_pixels[pos] = GetNearestIndex(c);
        return;
    }
    uint8_t* p = &m_pixels[pos * 3];
    p[0] = c.rgbBlue;
    p[1] = c.rgbGreen;
    p[2] = c.rgbRed;
    if (bSetAlpha) {
        // The plane is made only when the first value other than 255 arrives. AlphaCreate fills it
        // with 255, so the other pixels stay opaque.
        if (m_alpha.empty() && c.rgbReserved != 255)
            AlphaCreate();
        if (!m_alpha.empty())
            m_alpha[pos] = c.rgbReserved;
    }
}

// An out-of-range position or a picture that is not indexed gives 0, which cannot be told apart
// from a real index 0.
uint8_t CxImage::GetPixelIndex(int32_t x, int32_t y) const
{
    if (!IsIndexed() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return m_pixels[static_cast<size_t>(y) * m_width + static_cast<size_t>(x)];
}

void CxImage::SetPixelIndex(int32_t x, int32_t y, uint8_t index)
{
    if (!IsIndexed() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    m_pixels[static_cast<size_t>(y) * m_width + static_cast<size_t>(x)] = index;
}

// An existing plane is kept as it is, so calling this again loses nothing. Indexed pictures are
// refused with InvalidArgument, as their transparency lives in m_transIndex.
bool CxImage::AlphaCreate()
{
    m_status = CxStatus::Ok;
    if (!IsValid() || m_bpp != 24) {
        m_status = IsValid() ? CxStatus::InvalidArgument : CxStatus::NoImage;
        return false;
    }
    if (m_alpha.empty())
        m_alpha.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 255);
    return true;
}

RGBQUAD* CxImage::GetPalette() const
{
    return IsIndexed() ? const_cast<RGBQUAD*>(m_palette.data()) : nullptr;
}

void CxImage::SetPalette(const RGBQUAD* pPal, uint32_t nColors)
{
    if (pPal == nullptr || !IsIndexed())
        return;
    // Only entries already in use are replaced: with 16 in use, passing 20 copies 16, and passing
    // 4 leaves the other 12 alone. Unlike SetPaletteColor, this never raises m_numColors.
    const uint32_t n = std::min(nColors, m_numColors);
    std::copy(pPal, pPal + n, m_palette.begin());
}

RGBQUAD CxImage::GetPaletteColor(uint8_t idx) const
{
    return IsIndexed() ? m_palette[idx] : RGBQUAD { 0, 0, 0, 0 };
}

// Red is in the lowest byte of cr and blue in the third, while RGBQUAD starts with blue. So
// 0x00FF8040 becomes blue 255, green 128, red 64.
void CxImage::SetPaletteColor(uint8_t idx, uint32_t cr)
{
    SetPaletteColor(
        idx, RGBQUAD { static_cast<uint8_t>(cr >> 16), static_cast<uint8_t>(cr >> 8), static_cast<uint8_t>(cr), 0 });
}

void CxImage::SetPaletteColor(uint8_t idx, RGBQUAD c)
{
    if (!IsIndexed())
        return;
    m_palette[idx] = c;
    // Setting an entry puts it in use, so GetNearestIndex and the encoders see it.
    m_numColors = std::max<uint32_t>(m_numColors, uint32_t(idx) + 1);
}

uint8_t CxImage::GetNearestIndex(RGBQUAD c) const
{
    if (!IsIndexed() || m_numColors == 0)
        return 0;
    // Searches just the first m_numColors entries, so unused ones at the end of the palette are
    // not matched.
    return xkit::NearestFinder::Scan(m_palette.data(), m_numColors, -1, c.rgbRed, c.rgbGreen, c.rgbBlue);
}

// Any negative index means no transparency and is stored as -1; on a 24-bit picture it also
// removes the alpha plane. An index above 255 is refused and the old one kept.
void CxImage::SetTransIndex(int32_t idx)
{
    m_status = CxStatus::Ok;
    if (idx > 255) {
        m_status = CxStatus::InvalidArgument;
        return;
    }
    if (idx < 0) {
        m_transIndex = -1;
        if (m_bpp == 24)
            AlphaDelete();
        return;
    }
    m_transIndex = idx;
}

// Expands indices to colours; a picture already at 24 bits is left untouched. Both new buffers are
// complete before the swaps, so a failed allocation leaves the indexed picture intact.
bool CxImage::IncreaseBpp(uint32_t nbit)
{
    m_status = CxStatus::Ok;
    if (nbit != 24) {
        m_status = CxStatus::InvalidArgument;
        return false;
    }
    if (!IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    if (m_bpp == 24)
        return true;

    const size_t count = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    std::vector<uint8_t> rgb(count * 3);
    bool transparent = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t idx = m_pixels[i];
        const RGBQUAD& q = m_palette[idx];
        rgb[i * 3] = q.rgbBlue;
        rgb[i * 3 + 1] = q.rgbGreen;
        rgb[i * 3 + 2] = q.rgbRed;
        transparent |= (idx == m_transIndex);
    }
    std::vector<uint8_t> alpha;
    // The plane is built only if some pixel really uses the transparent index. Those pixels keep
    // their palette colour and get alpha 0.
    if (transparent) {
        alpha.resize(count);
        for (size_t i = 0; i < count; ++i)
            alpha[i] = m_pixels[i] == m_transIndex ? 0 : 255;
    }
    m_pixels.swap(rgb);
    m_alpha.swap(alpha);
    m_palette.clear();
    m_numColors = 0;
    m_bpp = 24;
    m_stride = static_cast<uint32_t>(m_width) * 3;
    return true;
}

// Each size test comes before the bytes it guards, so short or empty data is never read past its
// end. "GIF8" covers both GIF87a and GIF89a.
uint32_t CxImage::FormatOfSignature(const uint8_t* data, size_t size)
{
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return CXIMAGE_FORMAT_BMP;
    if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0)
        return CXIMAGE_FORMAT_GIF;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return CXIMAGE_FORMAT_JPG;
    return CXIMAGE_FORMAT_UNKNOWN;
}

bool CxImage::Decode(CxFile* hFile, uint32_t imagetype)
{
    // The old picture goes first, so it is lost even when decoding fails. m_frame is deliberately
    // absent from the resets below: it selects the frame that DecodeGif is asked for.
    Destroy();
    m_type = CXIMAGE_FORMAT_UNKNOWN;
    m_transIndex = -1;
    m_numFrames = 0;
    m_delay = 0;
    m_gifLoops = -1;
    m_gifDisposal = 0;
    m_iccProfile.clear();
    m_status = CxStatus::Ok;
    if (hFile == nullptr) {
        m_status = CxStatus::InvalidArgument;
        return false;
    }

    // The whole file is read first, so sniffing needs no seekable stream and every decoder
    // works on memory.
    std::vector<uint8_t> data;
    CxStatus result = xkit::ReadAll(*hFile, data);
    uint32_t type = CXIMAGE_FORMAT_UNKNOWN;
    if (result == CxStatus::Ok) {
        type = FormatOfSignature(data.data(), data.size());
        // imagetype is only a check on what the bytes say: a JPEG opened as BMP fails with
        // UnknownFormat. Empty input is reported as Truncated instead.
        if (type == CXIMAGE_FORMAT_UNKNOWN || (imagetype != CXIMAGE_FORMAT_UNKNOWN && imagetype != type))
            result = data.empty() ? CxStatus::Truncated : CxStatus::UnknownFormat;
    }
    if (result == CxStatus::Ok) {
        switch (type) {
        case CXIMAGE_FORMAT_BMP:
            result = xkit::DecodeBmp(data.data(), data.size(), *this);
            break;
        case CXIMAGE_FORMAT_GIF:
            result = xkit::DecodeGif(data.data(), data.size(), m_frame, *this);
            break;
        case CXIMAGE_FORMAT_JPG:
            result = xkit::DecodeJpeg(data.data(), data.size(), *this);
            break;
        default:
            result = CxStatus::UnknownFormat;
            break;
        }
    }
    // A decoder that reports success without leaving a usable picture is treated as a failure.
    if (result == CxStatus::Ok && !IsValid())
        result = CxStatus::Corrupt;
    if (result != CxStatus::Ok) {
        // A decoder may have filled in part of the picture before failing. Destroy does not touch
        // the type or transparent index, so they are reset separately.
        Destroy();
        m_type = CXIMAGE_FORMAT_UNKNOWN;
        m_transIndex = -1;
        m_status = result;
        return false;
    }
    // Set after decoding, since Create stores whatever type it is passed.
    m_type = type;
    m_status = CxStatus::Ok;
    return true;
}

bool CxImage::Encode(CxFile* hFile, uint32_t imagetype)
{
    m_status = CxStatus::Ok;
    if (hFile == nullptr) {
        m_status = CxStatus::InvalidArgument;
        return false;
    }
    if (!IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    std::vector<uint8_t> out;
    // Stays in force for a format that has no case below.
    CxStatus result = CxStatus::InvalidArgument;
    switch (imagetype) {
    case CXIMAGE_FORMAT_BMP:
        result = xkit::EncodeBmp(*this, out);
        break;
    case CXIMAGE_FORMAT_GIF:
        result = xkit::EncodeGif(*this, out);
        break;
    case CXIMAGE_FORMAT_JPG:
        result = xkit::EncodeJpeg(*this, out);
        break;
    default:
        break;
    }
    // Write is given a 32-bit count, so a larger size would lose its upper bits in the cast below.
    if (result == CxStatus::Ok && (out.empty() || out.size() > std::numeric_limits<uint32_t>::max()))
        result = CxStatus::TooLarge;
    // Reached only with a complete encoded file, so a failed encode writes nothing to hFile.
    if (result == CxStatus::Ok && hFile->Write(out.data(), 1, static_cast<uint32_t>(out.size())) == 0)
        result = CxStatus::WriteFailed;
    m_status = result;
    return result == CxStatus::Ok;
}

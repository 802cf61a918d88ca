#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <UtilGif/kit/xImageExport.h>
#include <UtilGif/kit/xfile.h>
#include <UtilGif/kit/xlimits.h>

#if defined(_WIN32)
#include <windows.h> // RGBQUAD
#else
// Four-byte colour, in the byte order of a Windows palette entry.
struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
#endif

// Image type codes, as stored in files' metadata by hosts: never renumber.
enum : uint32_t {
    CXIMAGE_FORMAT_UNKNOWN = 0,
    CXIMAGE_FORMAT_BMP = 1,
    CXIMAGE_FORMAT_GIF = 2,
    CXIMAGE_FORMAT_JPG = 3,
};

// Why the last operation on a picture failed. Operations report success through their own
// result; this only explains a failure (for tools and logs), and is reset by each operation.
enum class CxStatus : uint8_t {
    Ok,
    InvalidArgument, // a size, rectangle or mode the operation does not accept
    TooLarge, // over kMaxSide, a picture's memory (CxLimits::kMaxPictureBytes) or the call's budget
    NoImage, // the operation needs pixels and the picture has none
    UnknownFormat, // no decoder recognises the data
    Truncated, // the data ends before the picture does
    Corrupt, // the data breaks its format's rules
    Unsupported, // a legal variant that the kit does not handle (12-bit JPEG, ...)
    WriteFailed, // the stream refused the encoded file
};
XIMAGE_API const char* CxStatusName(CxStatus status);

class CxImageAccess;

// CxImage: one picture.
//
// Pixels are 8-bit palette indices (up to 256 colours; the palette storage always has 256
// entries, of which GetNumColors are in use) or 24-bit colour, with an optional 8-bit alpha plane
// on 24-bit pictures. Rows are stored top-down and tightly packed: (0, 0) is the top-left pixel.
//
// Transparency: an indexed picture has a transparent index (GetTransIndex, negative for none); a
// 24-bit picture has its alpha plane. GetPixelColor(x, y, true) reports 0 in rgbReserved for a
// transparent pixel and 255 for an opaque one (or the alpha value of a 24-bit picture).
// SetTransIndex(-1) means "no transparency": on an indexed picture it clears the index, on a
// 24-bit picture it also drops the alpha plane, so transparent pixels show their stored colour.
// A non-negative SetTransIndex on a 24-bit picture is remembered as the index that DecreaseBpp
// gives to transparent pixels.
//
// Metadata: image type (CXIMAGE_FORMAT_*), frame delay in 1/100 s, the frame count of a decoded
// GIF and the frame to decode, and for frames that came from a GIF, the loop count and disposal
// method the file gave them; for a picture decoded from a JPEG, its ICC colour profile.
//
// Sizes and coordinates are signed 32-bit. Every operation that makes pixel storage checks the
// size against kMaxSide and the memory of one picture (CxLimits::kMaxPictureBytes: a colour
// picture counted with an alpha plane, so at most kMaxPixels), in 64-bit arithmetic, before it
// allocates.
class XIMAGE_API CxImage {
public:
    // The size limits (reasons in xlimits.h).
    static constexpr int32_t kMaxSide = CxLimits::kMaxSide;
    static constexpr int64_t kMaxPixels = CxLimits::kMaxPixels;

    explicit CxImage(uint32_t imagetype = CXIMAGE_FORMAT_UNKNOWN);
    CxImage(const CxImage& other);
    CxImage& operator=(const CxImage& other);
    // Moving hands the storage over without copying it; the source is left empty, as Destroy
    // leaves a picture.
    CxImage(CxImage&& other) noexcept;
    CxImage& operator=(CxImage&& other) noexcept;
    virtual ~CxImage();

    // --- Lifetime -------------------------------------------------------------------------
    // bpp 8 (a 256-entry greyscale palette) or 24. Pixels start at 0. Refuses zero, negative or
    // oversize dimensions and other depths, leaving the picture as it was.
    bool Create(int32_t width, int32_t height, uint32_t bpp, uint32_t imagetype = 0);
    // Frees the pixels and the alpha plane; the metadata stays.
    void Destroy();
    bool IsValid() const { return !m_pixels.empty(); }
    // Full copy of pixels, palette, transparency, alpha, delay, type and GIF metadata.
    bool Copy(const CxImage& src, bool copypixels = true, bool copyselection = true, bool copyalpha = true);

    // --- Codecs ---------------------------------------------------------------------------
    // imagetype 0 finds the format from the data's signature; a given type decodes only that
    // format. Reads from the stream's current position. On failure the picture has no pixels
    // and type 0.
    bool Decode(CxFile* hFile, uint32_t imagetype);
    // The format a file's first bytes name, as Decode with imagetype 0 finds it (0: none); four
    // bytes are enough.
    static uint32_t FormatOfSignature(const uint8_t* data, size_t size);
    // Writes the picture as BMP (1), GIF (2, one frame) or JPEG (3). The whole file is built in
    // memory and written with one Write, only when encoding succeeded.
    bool Encode(CxFile* hFile, uint32_t imagetype);
    uint32_t GetType() const { return m_type; }
    // Number of images in the GIF last decoded into this picture (0 for other formats).
    int32_t GetNumFrames() const { return m_numFrames; }
    // Which frame of a GIF the next Decode gives (composited as a browser shows it).
    void SetFrame(int32_t frame) { m_frame = frame; }
    int32_t GetFrame() const { return m_frame; }
    uint32_t GetFrameDelay() const { return m_delay; }
    void SetFrameDelay(uint32_t delay) { m_delay = delay; }
    // From the GIF this frame was decoded from: its loop count (0 forever, kNoGifLoops when the
    // file has no loop block and plays once) and this frame's disposal method.
    static constexpr int32_t kNoGifLoops = -1;
    int32_t GetGifLoops() const { return m_gifLoops; }
    void SetGifLoops(int32_t loops) { m_gifLoops = loops; }
    uint8_t GetGifDisposal() const { return m_gifDisposal; }
    void SetGifDisposal(uint8_t disposal) { m_gifDisposal = disposal; }
    // The ICC profile of the JPEG this picture was decoded from, whole (empty: none). Copy, Crop
    // and Resample keep it and a JPEG Encode writes it unchanged, so colours show as they did.
    const std::vector<uint8_t>& GetIccProfile() const { return m_iccProfile; }
    void SetIccProfile(std::vector<uint8_t> profile) { m_iccProfile = std::move(profile); }

    // --- Geometry -------------------------------------------------------------------------
    uint32_t GetWidth() const { return static_cast<uint32_t>(m_width); }
    uint32_t GetHeight() const { return static_cast<uint32_t>(m_height); }
    uint32_t GetBpp() const { return m_bpp; }
    // Cuts [left, right) x [top, bottom), clipped to the picture, into dst or in place when dst is
    // null. A rectangle that is empty after clipping is refused and changes nothing.
    bool Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, CxImage* dst = nullptr);
    // Resizes into dst, or in place when dst is null. Mode 1: every new pixel is one source pixel
    // (centre sampling); indexed stays indexed. Mode 0: high-quality filtering on premultiplied
    // alpha; the result is 24-bit, with alpha where the source had transparency.
    bool Resample(int32_t newx, int32_t newy, int32_t mode = 1, CxImage* dst = nullptr);
    // Draws src's non-transparent pixels with its top-left corner at (x, y), clipped; partly
    // transparent pixels are blended. An indexed destination turns 24-bit first when a drawn
    // colour is not in its palette.
    bool MixFrom(const CxImage& src, int32_t x, int32_t y);
    // Writes every pixel of src at offset (x, y), clipped: exactly what
    // SetPixelColor(x + i, y + j, src.GetPixelColor(i, j, true), false) over all of src does,
    // a row at a time.
    bool CopyPixelsFrom(const CxImage& src, int32_t x, int32_t y);

    // --- Pixels ---------------------------------------------------------------------------
    // The top row's first byte; null exactly when the picture has no pixel storage.
    uint8_t* GetDIB() const;
    // Bytes per row (width for 8-bit, 3 x width for 24-bit; rows are not padded).
    uint32_t GetEffWidth() const { return m_stride; }
    // Outside positions give a zeroed colour.
    RGBQUAD GetPixelColor(int32_t x, int32_t y, bool bGetAlpha = true) const;
    // Outside positions are ignored. On an indexed picture the nearest palette entry is stored
    // (the transparent index when bSetAlpha and the alpha is below 128). With bSetAlpha on a
    // 24-bit picture, rgbReserved becomes the pixel's alpha.
    void SetPixelColor(int32_t x, int32_t y, RGBQUAD c, bool bSetAlpha = false);
    uint8_t GetPixelIndex(int32_t x, int32_t y) const;
    void SetPixelIndex(int32_t x, int32_t y, uint8_t index);

    bool AlphaIsValid() const { return !m_alpha.empty(); }
    // Adds an opaque alpha plane to a 24-bit picture.
    bool AlphaCreate();
    void AlphaDelete()
    {
        m_alpha.clear();
        m_alpha.shrink_to_fit();
    }
    // The alpha plane's first byte (rows top-down, width bytes each), or null.
    uint8_t* AlphaGetPointer() const;

    // --- Palette --------------------------------------------------------------------------
    bool IsIndexed() const { return m_bpp == 8 && IsValid(); }
    uint32_t GetNumColors() const { return IsIndexed() ? m_numColors : 0; }
    // 256 entries; null when the picture is not indexed.
    RGBQUAD* GetPalette() const;
    // Copies up to nColors entries, within the picture's palette; null or a non-indexed picture:
    // no change.
    void SetPalette(const RGBQUAD* pPal, uint32_t nColors = 256);
    RGBQUAD GetPaletteColor(uint8_t idx) const;
    // cr as a Windows COLORREF, 0x00BBGGRR (0xFFFFFF is white).
    void SetPaletteColor(uint8_t idx, uint32_t cr);
    void SetPaletteColor(uint8_t idx, RGBQUAD c);
    // Nearest entry of the palette in use, by red, green and blue; ties go to the lowest index.
    uint8_t GetNearestIndex(RGBQUAD c) const;
    int32_t GetTransIndex() const { return m_transIndex; }
    void SetTransIndex(int32_t idx);
    RGBQUAD GetTransColor() const { return m_transColor; }
    void SetTransColor(RGBQUAD rgb) { m_transColor = rgb; }
    // To 8 bits per pixel. With ppal: onto those 256 entries (transparent pixels, alpha below
    // 128, take the transparent index). Without: onto a palette the kit builds for the picture,
    // exact when it has at most 256 colours. errordiffusion: serpentine Floyd-Steinberg that never
    // carries error into or out of transparent pixels.
    bool DecreaseBpp(uint32_t nbit, bool errordiffusion, const RGBQUAD* ppal = nullptr, uint32_t clrimportant = 0);
    // To 24 bits per pixel; transparent pixels of an indexed picture become alpha 0.
    bool IncreaseBpp(uint32_t nbit);

    CxStatus GetLastStatus() const { return m_status; }

private:
    friend class CxImageAccess;

    // Every member but the pixels and alpha plane, which the caller fills next (geometry
    // operations writing into another picture).
    void AssignAllButPixels(const CxImage& src);

    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_bpp = 0;
    uint32_t m_stride = 0;
    std::vector<uint8_t> m_pixels;
    std::vector<uint8_t> m_alpha;
    std::vector<RGBQUAD> m_palette; // 256 entries when indexed
    uint32_t m_numColors = 0;
    int32_t m_transIndex = -1;
    RGBQUAD m_transColor = { 0, 0, 0, 0 };
    uint32_t m_type = CXIMAGE_FORMAT_UNKNOWN;
    uint32_t m_delay = 0;
    int32_t m_numFrames = 0;
    int32_t m_frame = 0;
    int32_t m_gifLoops = -1;
    uint8_t m_gifDisposal = 0;
    std::vector<uint8_t> m_iccProfile;
    mutable CxStatus m_status = CxStatus::Ok;
};

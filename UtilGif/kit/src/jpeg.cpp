// JPEG through libjpeg-turbo.
//
// Decodes 8-bit baseline, extended, progressive and arithmetic-coded JFIF/EXIF files: YCbCr and
// RGB to 24-bit colour, greyscale to an 8-bit grey palette, CMYK and YCCK, with or without an
// Adobe marker, to colour as Chromium shows them. Refuses, cleanly and through the error manager
// (libjpeg's default would exit the process): 12- and 16-bit samples, lossless files, data cut
// short, pictures over the kit's size limits, and progressive files of more than
// CxLimits::kMaxJpegScans scans (a crafted file can otherwise keep the decoder busy for minutes).
// The EXIF orientation (all eight, from the first APP1 EXIF block) is applied as
// browsers apply it, so the picture is the one shown; a malformed EXIF block is ignored. The ICC
// profile (APP2 chunks, joined) is kept on the picture. Other metadata is not read.
// Encodes 24-bit colour at quality 90 with optimised Huffman tables, upright (no EXIF) and with
// the picture's ICC profile when it describes RGB, as every file written here is; transparency
// does not exist in JPEG, so transparent and partly transparent pixels are composited over white.

#include <UtilGif/kit/src/codecs.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/src/pixels.h>
#include <UtilGif/kit/xlimits.h>

namespace xkit {

namespace {

constexpr int kQuality = 90;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    CxStatus status = CxStatus::Corrupt;
};

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    switch (err->pub.msg_code) {
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
    case JERR_NOT_COMPILED:
        err->status = CxStatus::Unsupported;
        break;
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
        err->status = CxStatus::Truncated;
        break;
    default:
        err->status = CxStatus::Corrupt;
        break;
    }
    std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    // Warnings (level -1) are otherwise printed; a premature end means part of the picture is
    // made up, which we refuse rather than show. Refusing at once spares decoding the made-up
    // rest: a header alone may promise 64 Mpixel.
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && err->pub.msg_code == JWRN_JPEG_EOF) {
        err->status = CxStatus::Truncated;
        std::longjmp(err->jump, 1);
    }
}

void Silent(j_common_ptr) { }

void OnProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > CxLimits::kMaxJpegScans) {
        ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        err->status = CxStatus::Corrupt;
        std::longjmp(err->jump, 1);
    }
}

void InstallErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = Silent;
}

constexpr int kApp1 = JPEG_APP0 + 1; // EXIF
constexpr int kApp2 = JPEG_APP0 + 2; // ICC profile chunks
constexpr unsigned kMaxMarkerBytes = 0xFFFF;

constexpr size_t kExifHeader = 6; // "Exif\0\0"

bool IsExif(const uint8_t* p, size_t n)
{
    return n >= kExifHeader && std::memcmp(p, "Exif\0\0", kExifHeader) == 0;
}

// The orientation tag of an EXIF block's first image directory (1 to 8), or 0 when the block is
// malformed or gives none. Every offset is checked against the block, in 64 bits.
int ExifOrientation(const uint8_t* p, size_t n)
{
    if (n < kExifHeader + 8)
        return 0;
    const uint8_t* t = p + kExifHeader;
    const size_t size = n - kExifHeader;
    bool big;
    if (t[0] == 'I' && t[1] == 'I')
        big = false;
    else if (t[0] == 'M' && t[1] == 'M')
        big = true;
    else
        return 0;
    const auto u16
        = [&](size_t at) { return big ? uint32_t(t[at] << 8 | t[at + 1]) : uint32_t(t[at] | t[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | u16(at + 2) << 16); };
    if (u16(2) != 42)
        return 0;
    const uint64_t ifd = u32(4);
    if (ifd + 2 > size)
        return 0;
    const uint32_t entries = u16(size_t(ifd));
    constexpr uint32_t kOrientationTag = 0x0112;
    constexpr uint32_t kShort = 3;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t at = ifd + 2 + uint64_t(i) * 12;
        if (at + 12 > size)
            return 0;
        if (u16(size_t(at)) != kOrientationTag)
            continue;
        if (u16(size_t(at) + 2) != kShort || u32(size_t(at) + 4) != 1)
            return 0;
        const uint32_t value = u16(size_t(at) + 8);
        return value >= 1 && value <= 8 ? int(value) : 0;
    }
    return 0;
}

// As in Chromium, the first EXIF block decides, even one that gives no orientation.
int OrientationOf(j_decompress_ptr cinfo)
{
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        if (m->marker != kApp1 || !IsExif(m->data, m->data_length))
            continue;
        const int value = ExifOrientation(m->data, m->data_length);
        return value != 0 ? value : 1;
    }
    return 1;
}

// Turns the decoded picture as EXIF orientation `orientation` says, so that it stands as shown.
// Output pixel (x, y) is stored pixel Source(x, y); 5 to 8 swap the sides.
void ApplyOrientation(CxImage& im, int orientation)
{
    if (orientation <= 1 || orientation > 8)
        return;
    const int32_t w = static_cast<int32_t>(im.GetWidth());
    const int32_t h = static_cast<int32_t>(im.GetHeight());
    const bool swap = orientation >= 5;
    const int32_t ow = swap ? h : w;
    const int32_t oh = swap ? w : h;
    const size_t bytes = im.GetBpp() / 8;
    const std::vector<uint8_t>& src = CxImageAccess::Pixels(im);
    std::vector<uint8_t> out(src.size());
    for (int32_t y = 0; y < oh; ++y) {
        uint8_t* d = &out[size_t(y) * size_t(ow) * bytes];
        for (int32_t x = 0; x < ow; ++x, d += bytes) {
            int32_t sx = x, sy = y;
            switch (orientation) {
            case 2: // mirrored
                sx = w - 1 - x;
                break;
            case 3: // turned half round
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4: // mirrored top to bottom
                sy = h - 1 - y;
                break;
            case 5: // transposed
                sx = y;
                sy = x;
                break;
            case 6: // stored a quarter turn anticlockwise: shown turned clockwise
                sx = y;
                sy = h - 1 - x;
                break;
            case 7: // transposed across the other diagonal
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            default: // 8: stored a quarter turn clockwise
                sx = w - 1 - y;
                sy = x;
                break;
            }
            std::memcpy(d, &src[(size_t(sy) * size_t(w) + size_t(sx)) * bytes], bytes);
        }
    }
    CxImageAccess::Pixels(im).swap(out);
    CxImageAccess::Width(im) = ow;
    CxImageAccess::Height(im) = oh;
    CxImageAccess::Stride(im) = static_cast<uint32_t>(size_t(ow) * bytes);
}

// The profile's data colour space, bytes 16 to 19 of its header.
bool IsRgbProfile(const std::vector<uint8_t>& icc)
{
    return icc.size() >= 20 && std::memcmp(&icc[16], "RGB ", 4) == 0;
}

// Everything the decoder touches between setjmp and a longjmp lives here, behind one pointer
// that does not change, so nothing depends on registers a longjmp may have clobbered.
struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> row;
    std::vector<uint8_t> icc;
    bool created = false;
};

CxStatus RunDecode(DecodeState* s, CxImage& out)
{
    if (setjmp(s->err.jump) != 0)
        return s->err.status;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->progress.progress_monitor = OnProgress;
    s->cinfo.progress = &s->progress;
    jpeg_mem_src(&s->cinfo, s->data, static_cast<unsigned long>(s->size));
    jpeg_save_markers(&s->cinfo, kApp1, kMaxMarkerBytes);
    jpeg_save_markers(&s->cinfo, kApp2, kMaxMarkerBytes);
    if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK)
        return CxStatus::Truncated;
    if (s->cinfo.data_precision != 8)
        return CxStatus::Unsupported;
    const bool greyFile = s->cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const CxStatus size = CheckSize(s->cinfo.image_width, s->cinfo.image_height,
        greyFile ? CxLimits::kIndexedBytesPerPixel : CxLimits::kColourBytesPerPixel);
    if (size != CxStatus::Ok)
        return size;
    const int orientation = OrientationOf(&s->cinfo);
    // A profile whose chunks do not add up is left out, as browsers leave it.
    JOCTET* icc = nullptr;
    unsigned int iccBytes = 0;
    if (jpeg_read_icc_profile(&s->cinfo, &icc, &iccBytes) && icc != nullptr) {
        s->icc.assign(icc, icc + iccBytes);
        std::free(icc);
    }

    const J_COLOR_SPACE space = s->cinfo.jpeg_color_space;
    const bool grey = space == JCS_GRAYSCALE;
    const bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
    s->cinfo.out_color_space = grey ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_EXT_BGR);
    jpeg_start_decompress(&s->cinfo);

    const int32_t w = static_cast<int32_t>(s->cinfo.output_width);
    const int32_t h = static_cast<int32_t>(s->cinfo.output_height);
    if (!out.Create(w, h, grey ? 8 : 24, 0))
        return out.GetLastStatus();
    if (cmyk)
        s->row.resize(size_t(w) * 4);
    uint8_t* base = out.GetDIB();
    const uint32_t stride = out.GetEffWidth();
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        uint8_t* dst = base + size_t(s->cinfo.output_scanline) * stride;
        JSAMPROW rows[1] = { cmyk ? s->row.data() : dst };
        if (jpeg_read_scanlines(&s->cinfo, rows, 1) != 1)
            return CxStatus::Truncated;
        if (cmyk) {
            // As in Chromium, every file's CMYK is taken as Adobe stores it, inverted (255 is no
            // ink), with or without an Adobe marker; R = C * K / 255 on the stored values,
            // truncated as there, gives its colours to the byte.
            const uint8_t* p = s->row.data();
            for (int32_t x = 0; x < w; ++x, p += 4, dst += 3) {
                const uint32_t k = p[3];
                dst[0] = static_cast<uint8_t>(p[2] * k / 255);
                dst[1] = static_cast<uint8_t>(p[1] * k / 255);
                dst[2] = static_cast<uint8_t>(p[0] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&s->cinfo);
    ApplyOrientation(out, orientation);
    out.SetIccProfile(std::move(s->icc));
    return CxStatus::Ok;
}

struct EncodeState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    std::vector<uint8_t> row;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
};

CxStatus RunEncode(EncodeState* s, const CxImage& image)
{
    if (setjmp(s->err.jump) != 0)
        return s->err.status;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
    const uint32_t w = image.GetWidth();
    const uint32_t h = image.GetHeight();
    s->cinfo.image_width = w;
    s->cinfo.image_height = h;
    s->cinfo.input_components = 3;
    s->cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, kQuality, TRUE);
    s->cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&s->cinfo, TRUE);
    const std::vector<uint8_t>& icc = image.GetIccProfile();
    if (IsRgbProfile(icc))
        jpeg_write_icc_profile(&s->cinfo, icc.data(), static_cast<unsigned int>(icc.size()));

    const uint8_t* px = image.GetDIB();
    const uint8_t* alpha = image.AlphaGetPointer();
    const bool indexed = image.IsIndexed();
    const RGBQUAD* pal = image.GetPalette();
    const int32_t trans = image.GetTransIndex();
    const bool direct = !indexed && alpha == nullptr;
    if (!direct)
        s->row.resize(size_t(w) * 3);
    while (s->cinfo.next_scanline < h) {
        const size_t y = s->cinfo.next_scanline;
        const uint8_t* src = px + y * image.GetEffWidth();
        if (!direct) {
            uint8_t* d = s->row.data();
            for (uint32_t x = 0; x < w; ++x, d += 3) {
                uint8_t b, g, r, a;
                if (indexed) {
                    const RGBQUAD& q = pal[src[x]];
                    b = q.rgbBlue, g = q.rgbGreen, r = q.rgbRed;
                    a = int32_t(src[x]) == trans ? 0 : 255;
                } else {
                    b = src[x * 3], g = src[x * 3 + 1], r = src[x * 3 + 2];
                    a = alpha[y * w + x];
                }
                d[0] = static_cast<uint8_t>((b * a + 255 * (255 - a) + 127) / 255);
                d[1] = static_cast<uint8_t>((g * a + 255 * (255 - a) + 127) / 255);
                d[2] = static_cast<uint8_t>((r * a + 255 * (255 - a) + 127) / 255);
            }
        }
        JSAMPROW rows[1] = { const_cast<JSAMPROW>(direct ? src : s->row.data()) };
        jpeg_write_scanlines(&s->cinfo, rows, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    return CxStatus::Ok;
}

} // namespace

CxStatus DecodeJpeg(const uint8_t* data, size_t size, CxImage& out)
{
    // Decode bounds size by CxLimits::kMaxInputBytes, which fits libjpeg's unsigned long.
    if (size == 0)
        return CxStatus::Truncated;
    std::unique_ptr<DecodeState> state(new DecodeState());
    std::memset(&state->cinfo, 0, sizeof(state->cinfo));
    state->data = data;
    state->size = size;
    InstallErrors(state->err);
    state->cinfo.err = &state->err.pub;
    const CxStatus result = RunDecode(state.get(), out);
    if (state->created)
        jpeg_destroy_decompress(&state->cinfo);
    return result;
}

CxStatus EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out)
{
    if (image.GetDIB() == nullptr)
        return CxStatus::NoImage;
    std::unique_ptr<EncodeState> state(new EncodeState());
    std::memset(&state->cinfo, 0, sizeof(state->cinfo));
    InstallErrors(state->err);
    state->cinfo.err = &state->err.pub;
    const CxStatus result = RunEncode(state.get(), image);
    if (result == CxStatus::Ok)
        out.insert(out.end(), state->buffer, state->buffer + state->size);
    if (state->created)
        jpeg_destroy_compress(&state->cinfo);
    std::free(state->buffer);
    return result;
}

} // namespace xkit

/*
 * Reads picture files through the library's streams and turns them into plain facts and wording
 * for messages. Inspect decodes the first picture with a probe and, if asked and the file is a
 * GIF, opens it again to load all frames, falling back on the probe's facts if that fails.
 * FormatOf looks at the leading bytes only. DescribeUndecoded takes the status of a failed decode
 * and reads the file's start itself to say what it resembles.
 */
#include "examine.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <UtilGif/UtilGif.h>
#include <UtilGif/host/ZuFile.h>
#include <UtilGif/kit/ximagehelper.h>

namespace utilgif {

namespace {

// The library's shared-read mode, as its own operations open their sources.
constexpr unsigned long kOpenSource = FS::kOpenReadShared;

// The caller owns the stream and must test it, since it is null when CreatexFile sets no pointer.
std::unique_ptr<CxFile> OpenSource(const std::wstring& path)
{
    CxFile* raw = nullptr;
    Util::GIF::CreatexFile(&raw, CZuStringW(path.c_str()), kOpenSource);
    return std::unique_ptr<CxFile>(raw);
}

FrameFacts FactsOf(const CxImage& frame)
{
    FrameFacts facts;
    facts.delay = frame.GetFrameDelay();
    facts.bpp = frame.GetBpp();
    facts.colors = frame.GetNumColors();
    facts.transIndex = frame.GetTransIndex();
    facts.alpha = frame.AlphaIsValid();
    return facts;
}

} // namespace

const char* TypeName(uint32_t type)
{
    switch (type) {
    case CXIMAGE_FORMAT_BMP:
        return "BMP";
    case CXIMAGE_FORMAT_GIF:
        return "GIF";
    case CXIMAGE_FORMAT_JPG:
        return "JPEG";
    default:
        return "unknown";
    }
}

uint32_t FormatOf(const std::wstring& path)
{
    auto stream = OpenSource(path);
    uint8_t head[4] = {};
    // Reading items of one byte makes the result a byte count. It is passed on so that the zero
    // padding of a short file is not taken for content.
    const uint32_t got = stream ? stream->Read(head, 1, sizeof head) : 0;
    return CxImage::FormatOfSignature(head, got);
}

PictureFacts Inspect(const std::wstring& path, bool loadFrames)
{
    PictureFacts facts;
    {
        // The block ends the life of the probe and its stream before the file is opened again for
        // the frames.
        auto stream = OpenSource(path);
        if (!stream) {
            facts.status = CxStatus::InvalidArgument;
            return facts;
        }
        CxImage probe;
        facts.decoded = probe.Decode(stream.get(), CXIMAGE_FORMAT_UNKNOWN);
        facts.status = probe.GetLastStatus();
        if (!facts.decoded)
            return facts;
        facts.type = probe.GetType();
        facts.width = probe.GetWidth();
        facts.height = probe.GetHeight();
        facts.frames = facts.type == CXIMAGE_FORMAT_GIF ? probe.GetNumFrames() : 1;
        facts.loops = probe.GetGifLoops();
        // The first picture's facts go in now, so a GIF whose frames cannot be loaded still has
        // one entry.
        facts.frameList.push_back(FactsOf(probe));
    }
    if (!loadFrames || facts.type != CXIMAGE_FORMAT_GIF)
        return facts;

    // A fresh stream starts at the beginning, whereas the probe has already read from the first
    // one.
    auto stream = OpenSource(path);
    if (!stream)
        return facts;
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(stream.get(), count));
    if (!frames)
        return facts; // over the frame budget, say: the first picture's facts stand
    facts.framesLoaded = true;
    // Drops the probe's entry, which would otherwise list the first frame twice.
    facts.frameList.clear();
    for (int i = 0; i < count; ++i) {
        facts.frameList.push_back(FactsOf(frames[static_cast<size_t>(i)]));
    }
    facts.frames = count;
    if (count > 0)
        facts.loops = frames[0].GetGifLoops();
    return facts;
}

std::string DescribeUndecoded(const std::string& utf8Path, CxStatus status)
{
    // Twelve bytes reach the end of the furthest test, four characters at offset 8.
    unsigned char head[12] = {};
    std::ifstream in(std::filesystem::u8path(utf8Path), std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto got = static_cast<size_t>(in.gcount());
    auto starts = [&](const char* magic, size_t at = 0) {
        const size_t n = std::strlen(magic);
        // The length test keeps the comparison within the bytes actually read. Since strlen stops
        // at a zero byte, signatures containing one, as TIFF's do, are compared byte by byte
        // below.
        return got >= at + n && std::memcmp(head + at, magic, n) == 0;
    };
    const std::string why = status == CxStatus::TooLarge ? " (larger than the library holds: at most "
            + std::to_string(CxLimits::kMaxSide) + " a side and " + std::to_string(CxLimits::kMaxPictureBytes >> 20)
            + " MiB a picture, " + std::to_string(CxLimits::kMaxPixels) + " pixels in colour)"
                                                         : std::string(" (") + CxStatusName(status) + ")";
    if (got == 0)
        return "an empty file";
    if (starts("GIF8"))
        return "a damaged or unsupported GIF" + why;
    if (starts("BM"))
        return "a damaged or unsupported BMP" + why;
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return "a damaged or unsupported JPEG" + why;
    if (starts("\x89PNG"))
        return "a PNG picture";
    // RIFF is a general container also used for sound, so the name at offset 8 has to match too.
    if (starts("RIFF") && starts("WEBP", 8))
        return "a WebP picture";
    // The number 42 is stored low byte first after II and high byte first after MM.
    if (got >= 4
        && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0)
            || (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)))
        return "a TIFF picture";
    // The first four bytes hold the box's size, which varies, so the test starts after them.
    if (starts("ftyp", 4))
        return "an ISO media file (AVIF, HEIC or video)";
    return "not a picture the kit knows";
}

} // namespace utilgif

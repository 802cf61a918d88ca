// scale, overlap and merge: each checks its command line and its paths, calls the library once,
// and when the library refuses, looks at the inputs with the kit to say why in one line.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <UtilGif/UtilGif.h>

#include "cli.h"
#include "commands.h"
#include "examine.h"

namespace utilgif {

namespace {

// GIFScale takes no longer animation.
constexpr int32_t kMaxScaleFrames = 40;
// Used when the first input's first frame gives no delay of its own.
constexpr uint32_t kFallbackDelayCs = 10;

const char kScaleHelp[] = "usage: utilgif scale SRC DST WIDTHxHEIGHT [--square]\n"
                          "\n"
                          "Resizes a BMP, JPEG or GIF (up to 40 frames) and writes it in the same format.\n"
                          "Without --square the size must keep the picture's exact shape (300x200 -> 150x100);\n"
                          "with --square it must be square, and the largest centred square is cut out first.\n"
                          "\n"
                          "Exit status: 0 done, 1 refused or failed (the reason goes to stderr), 2 usage error.\n";

const char kOverlapHelp[]
    = "usage: utilgif overlap TOP BOTTOM OUT [--delay CS]\n"
      "\n"
      "Draws each frame of the animated GIF TOP over a frame of BOTTOM, centred, and writes the\n"
      "animation OUT. It runs through both inputs a whole number of times: the frame count is the\n"
      "least common multiple of theirs. TOP must be at least as wide and as high as BOTTOM.\n"
      "--delay CS  frame delay in 1/100 s (default: that of TOP's first frame)\n"
      "\n"
      "Exit status: 0 done, 1 refused or failed (the reason goes to stderr), 2 usage error.\n";

const char kMergeHelp[] = "usage: utilgif merge OUT IN[@OFFSET]... [--delay CS]\n"
                          "\n"
                          "Joins equally high animated GIFs left to right into one strip animation OUT. IN@3 starts\n"
                          "that input at its frame 3. Every input's frame count must divide the largest one, which is\n"
                          "the strip's frame count.\n"
                          "--delay CS  frame delay in 1/100 s (default: that of the first input's first frame)\n"
                          "\n"
                          "Exit status: 0 done, 1 refused or failed (the reason goes to stderr), 2 usage error.\n";

int Fail(const std::string& why)
{
    Complain(why);
    return kExitFailed;
}

// A path argument as the library takes it; empty optional (and a message) when it is not UTF-8.
std::optional<std::wstring> WidePath(const std::string& path)
{
    auto wide = Utf8ToWide(path);
    if (!wide || wide->empty())
        Complain(path.empty() ? "an empty path" : path + ": not valid UTF-8");
    return wide && !wide->empty() ? wide : std::nullopt;
}

// Output's modification stamp, so a call that reported success but wrote nothing shows.
struct Stamp {
    bool exists = false;
    std::filesystem::file_time_type time {};
    bool operator==(const Stamp& o) const { return exists == o.exists && time == o.time; }
};
Stamp StampOf(const std::string& path)
{
    std::error_code ec;
    Stamp s;
    s.time = std::filesystem::last_write_time(std::filesystem::u8path(path), ec);
    s.exists = !ec;
    return s;
}

int CheckWritten(const std::string& out, const Stamp& before)
{
    const Stamp after = StampOf(out);
    return !after.exists || after == before ? Fail(out + ": could not be written") : kExitOk;
}

std::string Dims(uint32_t w, uint32_t h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

// One line on why src does not decode as a picture the operation takes, or empty.
std::string FormatProblem(const std::string& src, const PictureFacts& f, const char* takes)
{
    if (!f.decoded)
        return src + ": " + DescribeUndecoded(src, f.status) + "; " + takes;
    return {};
}

uint32_t DefaultDelay(const std::wstring& first)
{
    const PictureFacts f = Inspect(first, false);
    if (f.decoded && !f.frameList.empty() && f.frameList[0].delay > 0)
        return f.frameList[0].delay;
    return kFallbackDelayCs;
}

std::optional<uint32_t> DelayArg(const Args& args)
{
    if (!args.delay)
        return uint32_t { 0 };
    return ParseCount(*args.delay, kMaxDelayCs);
}

// The size nearest to the request that keeps the picture's shape: the requested width if it
// fits the ratio, else the requested height, else the closest multiple of the reduced ratio.
Size KeepShape(uint32_t w, uint32_t h, Size asked)
{
    const uint32_t g = std::gcd(w, h);
    const int64_t rx = w / g, ry = h / g;
    if (asked.width % rx == 0 && asked.width / rx * ry <= kMaxRequestSide)
        return { asked.width, static_cast<int32_t>(asked.width / rx * ry) };
    if (asked.height % ry == 0 && asked.height / ry * rx <= kMaxRequestSide)
        return { static_cast<int32_t>(asked.height / ry * rx), asked.height };
    int64_t k = (asked.width + rx / 2) / rx;
    if (k < 1)
        k = 1;
    while (k > 1 && (k * rx > kMaxRequestSide || k * ry > kMaxRequestSide))
        --k;
    return { static_cast<int32_t>(k * rx), static_cast<int32_t>(k * ry) };
}

std::string ExplainScale(const std::string& src, const std::wstring& wsrc, Size asked, bool square)
{
    const PictureFacts f = Inspect(wsrc, false);
    const char* takes = "scale takes BMP, JPEG or GIF";
    if (std::string p = FormatProblem(src, f, takes); !p.empty())
        return p;
    if (f.type != CXIMAGE_FORMAT_BMP && f.type != CXIMAGE_FORMAT_GIF && f.type != CXIMAGE_FORMAT_JPG)
        return src + ": a picture of type " + std::to_string(f.type) + "; " + takes;
    const std::string req = Dims(static_cast<uint32_t>(asked.width), static_cast<uint32_t>(asked.height));
    if (square && asked.width != asked.height) {
        const int32_t side = std::min(asked.width, asked.height);
        return "--square needs a square size and " + req + " is not; try " + Dims(side, side);
    }
    if (!square && int64_t(asked.width) * f.height != int64_t(asked.height) * f.width) {
        const uint32_t g = std::gcd(f.width, f.height);
        const Size keep = KeepShape(f.width, f.height, asked);
        return Dims(f.width, f.height) + " is " + std::to_string(f.width / g) + ":" + std::to_string(f.height / g)
            + " and " + req + " is not; " + Dims(keep.width, keep.height) + " keeps the shape, or use --square";
    }
    if (f.type == CXIMAGE_FORMAT_GIF && f.frames > kMaxScaleFrames)
        return src + ": a GIF of " + std::to_string(f.frames) + " frames; scale takes at most "
            + std::to_string(kMaxScaleFrames);
    return src + ": refused by the library for a reason the tool cannot see";
}

// Loads a GIF input of overlap or merge with the kit; empty when it is usable, else why not.
std::string GifProblem(const std::string& path, const std::wstring& wpath, PictureFacts& f, const char* takes)
{
    f = Inspect(wpath, true);
    if (std::string p = FormatProblem(path, f, takes); !p.empty())
        return p;
    if (f.type != CXIMAGE_FORMAT_GIF)
        return path + ": a " + TypeName(f.type) + " picture; " + takes;
    if (!f.framesLoaded)
        return path + ": its frames do not all fit in memory at once (" + Dims(f.width, f.height) + ", "
            + std::to_string(f.frames) + " frames)";
    if (f.frameList.empty())
        return path + ": a GIF without frames";
    return {};
}

} // namespace

int RunScale(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, { "--square" });
    if (args.help) {
        std::fputs(kScaleHelp, stdout);
        return kExitOk;
    }
    if (!args.error.empty())
        return Usage(args.error, "scale");
    if (args.positional.size() != 3)
        return Usage("scale needs SRC, DST and WIDTHxHEIGHT", "scale");
    const std::string& src = args.positional[0];
    const std::string& dst = args.positional[1];
    const auto size = ParseSize(args.positional[2]);
    if (!size)
        return Usage("bad size '" + args.positional[2] + "': give WIDTHxHEIGHT, each side 1 to "
                + std::to_string(kMaxRequestSide),
            "scale");
    const auto wsrc = WidePath(src);
    const auto wdst = WidePath(dst);
    if (!wsrc || !wdst)
        return kExitUsage;
    if (std::string p = InputProblem(src); !p.empty())
        return Fail(p);
    if (std::string p = OutputProblem(dst); !p.empty())
        return Fail(p);

    const Stamp before = StampOf(dst);
    const long result
        = Util::GIF::GIFScale(wsrc->c_str(), wdst->c_str(), size->width, size->height, args.square ? 0 : 1);
    if (result != 0) {
        return Fail(ExplainScale(src, *wsrc, *size, args.square));
    }
    return CheckWritten(dst, before);
}

int RunOverlap(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, { "--delay" });
    if (args.help) {
        std::fputs(kOverlapHelp, stdout);
        return kExitOk;
    }
    if (!args.error.empty())
        return Usage(args.error, "overlap");
    if (args.positional.size() != 3)
        return Usage("overlap needs TOP, BOTTOM and OUT", "overlap");
    const auto delayArg = DelayArg(args);
    if (!delayArg)
        return Usage(
            "bad delay '" + *args.delay + "': give hundredths of a second, 0 to " + std::to_string(kMaxDelayCs),
            "overlap");
    const std::string& top = args.positional[0];
    const std::string& bottom = args.positional[1];
    const std::string& out = args.positional[2];
    const auto wtop = WidePath(top);
    const auto wbottom = WidePath(bottom);
    const auto wout = WidePath(out);
    if (!wtop || !wbottom || !wout)
        return kExitUsage;
    for (const std::string* in : { &top, &bottom })
        if (std::string p = InputProblem(*in); !p.empty())
            return Fail(p);
    if (std::string p = OutputProblem(out); !p.empty())
        return Fail(p);

    const uint32_t delay = args.delay ? *delayArg : DefaultDelay(*wtop);
    const Stamp before = StampOf(out);
    const long result = Util::GIF::Overlap(wtop->c_str(), wbottom->c_str(), wout->c_str(), delay);
    if (result == S_OK)
        return CheckWritten(out, before);

    const char* takes = "overlap takes animated GIFs";
    PictureFacts ft, fb;
    std::string why = GifProblem(top, *wtop, ft, takes);
    if (why.empty())
        why = GifProblem(bottom, *wbottom, fb, takes);
    if (why.empty() && (fb.width > ft.width || fb.height > ft.height))
        why = bottom + " (" + Dims(fb.width, fb.height) + ") is larger than " + top + " (" + Dims(ft.width, ft.height)
            + "): the top picture must be at least as wide and as high";
    if (why.empty())
        why = out + ": could not be written";
    return Fail(why);
}

int RunMerge(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, { "--delay" });
    if (args.help) {
        std::fputs(kMergeHelp, stdout);
        return kExitOk;
    }
    if (!args.error.empty())
        return Usage(args.error, "merge");
    if (args.positional.size() < 2)
        return Usage("merge needs OUT and at least one IN", "merge");
    const auto delayArg = DelayArg(args);
    if (!delayArg)
        return Usage(
            "bad delay '" + *args.delay + "': give hundredths of a second, 0 to " + std::to_string(kMaxDelayCs),
            "merge");
    const std::string& out = args.positional[0];
    const auto wout = WidePath(out);
    if (!wout)
        return kExitUsage;

    // IN@OFFSET: an '@' followed only by digits ends the path; any other '@' belongs to it.
    std::vector<std::string> ins;
    std::vector<std::wstring> wins;
    std::vector<int> offsets;
    for (size_t k = 1; k < args.positional.size(); ++k) {
        std::string in = args.positional[k];
        int offset = 0;
        const size_t at = in.rfind('@');
        if (at != std::string::npos) {
            if (const auto o = ParseCount(in.substr(at + 1), INT32_MAX)) {
                offset = static_cast<int>(*o);
                in.resize(at);
            }
        }
        if (in.empty())
            return Usage("'" + args.positional[k] + "': an offset without a path", "merge");
        const auto win = WidePath(in);
        if (!win)
            return kExitUsage;
        ins.push_back(in);
        wins.push_back(*win);
        offsets.push_back(offset);
    }
    for (const auto& in : ins)
        if (std::string p = InputProblem(in); !p.empty())
            return Fail(p);
    if (std::string p = OutputProblem(out); !p.empty())
        return Fail(p);

    const uint32_t delay = args.delay ? *delayArg : DefaultDelay(wins[0]);
    std::vector<const wchar_t*> paths;
    for (const auto& w : wins)
        paths.push_back(w.c_str());
    const Stamp before = StampOf(out);
    const long result = Util::GIF::Merge(paths, offsets, wout->c_str(), delay);
    if (result == S_OK)
        return CheckWritten(out, before);

    // The library's own order: each input is loaded, then the frame counts so far, then its
    // height; the first rule broken is the one to name.
    const char* takes = "merge takes animated GIFs";
    std::string why;
    int32_t largest = 0;
    size_t largestAt = 0;
    uint32_t height = 0;
    size_t heightAt = 0;
    std::vector<int32_t> counts;
    for (size_t k = 0; k < ins.size() && why.empty(); ++k) {
        PictureFacts f;
        why = GifProblem(ins[k], wins[k], f, takes);
        if (!why.empty())
            break;
        const int32_t n = f.frames;
        counts.push_back(n);
        if (n > largest)
            largest = n, largestAt = k;
        for (size_t j = 0; j <= k; ++j) {
            if (largest % counts[j] == 0)
                continue;
            why = ins[j] + " has " + std::to_string(counts[j]) + " frames, which does not divide the "
                + std::to_string(largest) + " of " + ins[largestAt] + ": every frame count must divide the largest";
            break;
        }
        if (!why.empty())
            break;
        if (height == 0)
            height = f.height, heightAt = k;
        if (f.height != height)
            why = ins[k] + " is " + std::to_string(f.height) + " pixels high and " + ins[heightAt] + " "
                + std::to_string(height) + ": all inputs must be equally high";
    }
    if (why.empty())
        why = result == E_INVALIDARG ? "the inputs' frame counts do not fit together" : out + ": could not be written";
    return Fail(why);
}

} // namespace utilgif

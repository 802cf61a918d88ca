// scale, overlap and merge: each checks its command line and its paths, calls the library once
// through the form that says why it failed (outcome.h), and words that reason in one line. The
// verdict is the library's; the inputs are looked at with the kit only for the numbers a message
// quotes (frame counts, sizes), and the limits quoted are the library's own constants.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/gif/outcome.h>
#include <UtilGif/gif/rules.h>

#include "cli.h"
#include "commands.h"
#include "examine.h"

namespace utilgif {

namespace {

namespace rules = Util::GIF;
using rules::Failure;
using rules::Outcome;

// Used when the first input's first frame gives no delay of its own.
constexpr uint32_t kFallbackDelayCs = 10;
// Browsers show a frame of a shorter delay for 10 cs (100 ms) instead.
constexpr uint32_t kBrowserShortestDelayCs = 2;

const char kExitStatus[] = "Exit status: 0 done, 1 refused or failed (the reason goes to stderr), 2 usage error.\n";
const char kOutputNote[] = "The output is named with -o OUT (or --output OUT), after the inputs, as with gifsicle;\n"
                           "it is never one of the inputs, and it is replaced only once it is complete.\n";

std::string ScaleHelp()
{
    return "usage: utilgif scale SRC WIDTHxHEIGHT -o DST [--square]\n"
           "\n"
           "Resizes a BMP, JPEG or GIF (up to "
        + std::to_string(rules::kMaxScaleFrames)
        + " frames) and writes it in the same format, so DST's extension,\n"
          "if it has one, must be the source's (.bmp, .jpg or .jpeg, .gif).\n"
          "Without --square the size must keep the picture's exact shape (300x200 -> 150x100);\n"
          "with --square it must be square, and the largest centred square is cut out first.\n"
          "\n"
        + kOutputNote + "\n" + kExitStatus;
}

std::string OverlapHelp()
{
    return std::string("usage: utilgif overlap TOP BOTTOM -o OUT [--delay CS]\n"
                       "\n"
                       "Draws each frame of the animated GIF TOP over a frame of BOTTOM, centred, and writes the\n"
                       "animation OUT. It runs through both inputs a whole number of times: the frame count is the\n"
                       "least common multiple of theirs. TOP must be at least as wide and as high as BOTTOM.\n"
                       "--delay CS  frame delay in 1/100 s (default: that of TOP's first frame)\n"
                       "\n")
        + kOutputNote + "\n" + kExitStatus;
}

std::string MergeHelp()
{
    return std::string("usage: utilgif merge IN[@OFFSET]... -o OUT [--delay CS]\n"
                       "\n"
                       "Joins equally high animated GIFs left to right into one strip animation OUT. IN@3 starts\n"
                       "that input at its frame 3, IN@-1 at its last; offsets count round the input's frames.\n"
                       "Frame counts: the inputs are taken in order, and after each one every count so far must\n"
                       "divide the largest count so far; the strip has that largest count of frames. So 6, 3, 2\n"
                       "is taken and 2, 3, 6 is refused at the 3: put the input with the most frames first.\n"
                       "--delay CS  frame delay in 1/100 s (default: that of the first input's first frame)\n"
                       "\n")
        + kOutputNote + "\n" + kExitStatus;
}

// Prints the reason and gives the exit status, so a caller can refuse in a single return
// statement.
int Fail(const std::string& why)
{
    Complain(why);
    return kExitFailed;
}

// A path argument as the library takes it; empty optional (and a message) when it is not UTF-8.
std::optional<std::wstring> WidePath(const std::string& path)
{
    // An empty argument is caught before the conversion, so that it gets its own message and is
    // not reported as bad UTF-8.
    auto wide = path.empty() ? std::nullopt : LibraryPath(path);
    if (!wide || wide->empty())
        Complain(path.empty() ? "an empty path" : path + ": not valid UTF-8");
    return wide && !wide->empty() ? wide : std::nullopt;
}

std::string Dims(uint64_t w, uint64_t h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

std::string Mib(uint64_t bytes)
{
    return std::to_string((bytes + (uint64_t(1) << 20) - 1) >> 20) + " MiB";
}

std::string Budget()
{
    return "the memory budget of " + Mib(rules::kFrameBudgetBytes);
}

std::string SystemError(int32_t error)
{
    return error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
}

// The reasons every operation shares: the inputs could not be read, or the output not written.
std::string OpenOrWriteProblem(const Outcome& o, const std::vector<std::string>& inputs, const std::string& out)
{
    const std::string in = o.input >= 0 && size_t(o.input) < inputs.size() ? inputs[size_t(o.input)] : out;
    switch (o.failure) {
    case Failure::CannotOpen:
        return in + ": cannot be read" + SystemError(o.error);
    case Failure::CannotWrite:
        return out + ": could not be written" + SystemError(o.error);
    case Failure::SourceTooLarge:
        return in + ": larger than the library reads a picture: at most " + std::to_string(CxLimits::kMaxSide)
            + " a side and " + std::to_string(CxLimits::kMaxPixels) + " pixels";
    default:
        return {};
    }
}

// Overlap and Merge past the memory budget: what one frame of each input and of the output
// hold at once, as the library's rule counts it (the animation's length does not count).
std::string OverBudget(const std::string& what, uint64_t w, uint64_t h, uint64_t bytes)
{
    return what + ": frames of " + Dims(w, h) + " would hold " + Mib(bytes) + " at once, past " + Budget();
}

// A successful call whose frames browsers will not show for as long as asked.
int NoteShortDelay(uint32_t delay)
{
    if (delay < kBrowserShortestDelayCs)
        Complain("note: browsers show frames of delay " + std::to_string(delay) + " for 100 ms; "
            + std::to_string(kBrowserShortestDelayCs) + " is the shortest they keep");
    return kExitOk;
}

// Decodes only the first picture, as no other frame matters here. A delay of 0 gives the fallback,
// and so does a file that does not decode; the refusal of such a file is left to the operation
// that follows.
uint32_t DefaultDelay(const std::wstring& first)
{
    const PictureFacts f = Inspect(first, false);
    if (f.decoded && !f.frameList.empty() && f.frameList[0].delay > 0)
        return f.frameList[0].delay;
    return kFallbackDelayCs;
}

// The --delay argument, 0 when absent; empty (and the usage message said) when it is no count.
std::optional<uint32_t> DelayArg(const Args& args, const char* command)
{
    // This 0 only marks the argument as acceptable. Callers look at args.delay to tell a missing
    // option from an explicit --delay 0, which is a valid request.
    if (!args.delay)
        return uint32_t { 0 };
    const auto delay = ParseCount(*args.delay, kMaxDelayCs);
    // The message is printed here, so a caller that gets an empty optional just returns the usage
    // status.
    if (!delay)
        Usage("bad delay '" + *args.delay + "': give hundredths of a second, 0 to " + std::to_string(kMaxDelayCs),
            command);
    return delay;
}

// The output of a command: -o OUT, which must not be one of the inputs. An old command line
// (the output among the positional arguments) is refused with the new one spelled out.
std::optional<std::string> OutputArg(
    const Args& args, const std::vector<std::string>& inputs, const char* command, const std::string& newForm)
{
    if (!args.output) {
        Usage(std::string(command) + " takes its output with -o: utilgif " + command + " " + newForm, command);
        return std::nullopt;
    }
    const std::string& out = *args.output;
    for (const std::string& in : inputs) {
        if (SameFile(in, out)) {
            Usage(out + " is the input " + in + "; give the output another name, with -o", command);
            return std::nullopt;
        }
    }
    return out;
}

// Joins arguments for a suggested command line.
std::string Joined(const std::vector<std::string>& parts)
{
    std::string line;
    for (const std::string& part : parts)
        line += (line.empty() ? "" : " ") + part;
    return line;
}

// A size the library would make. The sides are tested first, so the rest fits 32 bits.
bool WithinLimits(int64_t w, int64_t h)
{
    return w <= rules::kMaxRequestSide && h <= rules::kMaxRequestSide
        && rules::CheckScaleRequest(static_cast<int32_t>(w), static_cast<int32_t>(h)) == rules::ScaleRefusal::None;
}

// The size nearest to the request that keeps the picture's shape: the requested width if it
// fits the ratio, else the requested height, else the closest multiple of the reduced ratio.
Size KeepShape(uint32_t w, uint32_t h, Size asked)
{
    // Both w and h must be above zero, since a zero would end up as a divisor below. Dividing by
    // the common divisor gives the smallest whole-number shape: 300x200 has g = 100 and becomes
    // 3:2, and every size of that exact shape is a multiple k of it.
    const int64_t g = rules::GreatestCommonDivisor(static_cast<int32_t>(w), static_cast<int32_t>(h));
    const int64_t rx = w / g, ry = h / g;
    // The division comes first and is exact, because the remainder was just tested. For a 3:2
    // picture, 150x90 keeps its width and becomes 150x100.
    if (asked.width % rx == 0 && WithinLimits(asked.width, asked.width / rx * ry))
        return { asked.width, static_cast<int32_t>(asked.width / rx * ry) };
    // Tried when the width does not fit: for 3:2, 100x90 fails on 100 % 3 but 90 is even, so the
    // answer is 135x90.
    if (asked.height % ry == 0 && WithinLimits(asked.height / ry * rx, asked.height))
        return { static_cast<int32_t>(asked.height / ry * rx), asked.height };
    // Neither side fits, so the width is rounded to the nearest multiple. For 3:2, 100x75 gives k
    // = (100 + 1) / 3 = 33 and so 99x66.
    int64_t k = (asked.width + rx / 2) / rx;
    // A width under half of rx rounds to 0, which would suggest an empty picture.
    if (k < 1)
        k = 1;
    // Rounding up, or a tall shape, can pass the limits, so k steps down until the size fits. It
    // stops at 1, the reduced shape itself, which is no larger than the source picture.
    while (k > 1 && !WithinLimits(k * rx, k * ry))
        --k;
    return { static_cast<int32_t>(k * rx), static_cast<int32_t>(k * ry) };
}

// The extensions that name each format scale writes, the first one suggested.
std::vector<std::string> ExtensionsOf(uint32_t type)
{
    switch (type) {
    case CXIMAGE_FORMAT_BMP:
        return { "bmp", "dib" };
    case CXIMAGE_FORMAT_GIF:
        return { "gif" };
    case CXIMAGE_FORMAT_JPG:
        return { "jpg", "jpeg", "jpe", "jfif" };
    default:
        return {};
    }
}

// Extensions that name a picture format: a destination with one of them must be the source's.
bool NamesAPictureFormat(const std::string& ext)
{
    static const char* const kPictureExtensions[] = { "bmp", "dib", "gif", "jpg", "jpeg", "jpe", "jfif", "png", "apng",
        "webp", "tif", "tiff", "ico", "cur", "heic", "heif", "avif", "jxl", "tga", "pcx", "ppm", "pgm", "pbm", "pnm",
        "psd", "svg", "jp2", "j2k", "qoi" };
    return std::any_of(
        std::begin(kPictureExtensions), std::end(kPictureExtensions), [&](const char* known) { return ext == known; });
}

std::string ExplainScale(
    const Outcome& o, const std::string& src, const std::wstring& wsrc, const std::string& dst, Size asked)
{
    if (std::string why = OpenOrWriteProblem(o, { src }, dst); !why.empty())
        return why;
    const PictureFacts f = Inspect(wsrc, false);
    const char* takes = "scale takes BMP, JPEG or GIF";
    const std::string req = Dims(static_cast<uint32_t>(asked.width), static_cast<uint32_t>(asked.height));
    switch (o.failure) {
    case Failure::SizeBelowOne:
        return req + ": each side must be at least 1";
    case Failure::TooLarge:
        return req + " is larger than the library makes a picture: at most " + std::to_string(rules::kMaxRequestSide)
            + " a side and " + std::to_string(rules::kMaxRequestPixels) + " pixels";
    case Failure::NotAPicture:
        return src + ": " + DescribeUndecoded(src, f.status) + "; " + takes;
    case Failure::WrongType:
        return src + ": a picture of type " + std::to_string(f.type) + "; " + takes;
    case Failure::NotSquare: {
        const int32_t side = std::min(asked.width, asked.height);
        return "--square needs a square size and " + req + " is not; try " + Dims(side, side);
    }
    case Failure::WrongShape: {
        const uint32_t g = static_cast<uint32_t>(
            rules::GreatestCommonDivisor(static_cast<int32_t>(f.width), static_cast<int32_t>(f.height)));
        const Size keep = KeepShape(f.width, f.height, asked);
        return Dims(f.width, f.height) + " is " + std::to_string(f.width / g) + ":" + std::to_string(f.height / g)
            + " and " + req + " is not; " + Dims(keep.width, keep.height) + " keeps the shape, or use --square";
    }
    case Failure::TooManyFrames:
        return src + ": a GIF of " + (f.decoded ? std::to_string(f.frames) + " frames" : std::string("more frames"))
            + "; scale takes at most " + std::to_string(rules::kMaxScaleFrames);
    case Failure::OverBudget: {
        const int64_t bytes = FileBytes(src);
        const rules::ScaleSource source { static_cast<int32_t>(f.width), static_cast<int32_t>(f.height), f.type,
            f.frames, bytes > 0 ? uint64_t(bytes) : 0 };
        const std::string what = f.type == CXIMAGE_FORMAT_GIF ? std::to_string(f.frames) + " frames" : "the picture";
        return src + ": " + what + " to " + req + " would hold "
            + Mib(rules::ScaleBytes(source, asked.width, asked.height)) + " at once, past " + Budget();
    }
    case Failure::NoFrames:
        return src + ": no frame could be read from it";
    default:
        return dst + ": could not be written";
    }
}

// Loads a GIF input of overlap or merge with the kit, for the numbers a message quotes.
PictureFacts GifFacts(const std::wstring& wpath)
{
    return Inspect(wpath, true);
}

// What an input of overlap or merge that the library refused as such is.
std::string RefusedInput(const Outcome& o, const std::string& path, const std::wstring& wpath, const char* takes)
{
    if (o.failure != Failure::NotAPicture && o.failure != Failure::WrongType && o.failure != Failure::NoFrames)
        return {};
    const PictureFacts f = GifFacts(wpath);
    if (!f.decoded)
        return path + ": " + DescribeUndecoded(path, f.status) + "; " + takes;
    if (f.type != CXIMAGE_FORMAT_GIF)
        return path + ": a " + std::string(TypeName(f.type)) + " picture; " + takes;
    return path + ": a GIF without frames";
}

// The input an outcome names. A failure about an input that names none is about the first input
// the kit finds wanting, in the library's order.
std::optional<size_t> InputOf(const Outcome& o, const std::vector<std::wstring>& inputs)
{
    if (o.input >= 0 && size_t(o.input) < inputs.size())
        return size_t(o.input);
    if (o.failure != Failure::NotAPicture && o.failure != Failure::WrongType && o.failure != Failure::NoFrames)
        return std::nullopt;
    for (size_t k = 0; k < inputs.size(); ++k) {
        const PictureFacts f = GifFacts(inputs[k]);
        if (!f.decoded || f.type != CXIMAGE_FORMAT_GIF || f.frameList.empty())
            return k;
    }
    return std::nullopt;
}

// Splits IN@OFFSET: an '@' followed only by a signed decimal ends the path; any other '@' belongs
// to it.
struct MergeInput {
    std::string path;
    int32_t offset = 0;
};
MergeInput SplitOffset(const std::string& arg)
{
    const size_t at = arg.rfind('@');
    if (at != std::string::npos) {
        if (const auto o = ParseOffset(arg.substr(at + 1)))
            return { arg.substr(0, at), *o };
    }
    return { arg, 0 };
}

} // namespace

int RunScale(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, { "--square", "-o" });
    if (args.help) {
        std::fputs(ScaleHelp().c_str(), stdout);
        return kExitOk;
    }
    if (!args.error.empty())
        return Usage(args.error, "scale");
    const std::vector<std::string>& pos = args.positional;
    const char* square = args.square ? " --square" : "";
    if (pos.size() > 3)
        return Usage("unexpected argument '" + pos[3] + "': scale takes one SRC and one WIDTHxHEIGHT", "scale");
    // The old order, SRC DST WIDTHxHEIGHT: said with the new one, and nothing is written.
    if (!args.output && pos.size() == 3 && ParseSize(pos[2]))
        return Usage(
            "scale takes its output with -o now: utilgif scale " + Joined({ pos[0], pos[2], "-o", pos[1] }) + square,
            "scale");
    if (pos.size() < 2)
        return Usage("scale needs SRC and WIDTHxHEIGHT, and -o DST", "scale");
    if (pos.size() > 2)
        return Usage("unexpected argument '" + pos[2] + "': scale takes one SRC and one WIDTHxHEIGHT", "scale");
    const std::string& src = pos[0];
    const auto size = ParseSize(pos[1]);
    if (!size)
        return Usage(
            "bad size '" + pos[1] + "': give WIDTHxHEIGHT, each side 1 to " + std::to_string(kMaxRequestSide), "scale");
    const auto out = OutputArg(args, { src }, "scale", Joined({ src, pos[1], "-o", "DST" }) + square);
    if (!out)
        return kExitUsage;
    const std::string& dst = *out;
    const auto wsrc = WidePath(src);
    const auto wdst = WidePath(dst);
    if (!wsrc || !wdst)
        return kExitUsage;
    if (std::string p = InputProblem(src); !p.empty())
        return Fail(p);
    if (std::string p = OutputProblem(dst); !p.empty())
        return Fail(p);

    // The result is in the source's format: an extension that names another one would lie.
    const std::string ext = Extension(dst);
    if (!ext.empty() && NamesAPictureFormat(ext)) {
        // By the signature the kit decodes by: a second decode here would cost a frame's time.
        const uint32_t type = FormatOf(*wsrc);
        const std::vector<std::string> fits = ExtensionsOf(type);
        if (!fits.empty() && std::find(fits.begin(), fits.end(), ext) == fits.end())
            return Usage(dst + ": scale writes " + src + " as " + TypeName(type) + "; give DST the extension ."
                    + fits[0] + " (or none)",
                "scale");
    }

    const Outcome o = rules::ScaleFile(wsrc->c_str(), wdst->c_str(), size->width, size->height, !args.square);
    if (!o.Done())
        return Fail(ExplainScale(o, src, *wsrc, dst, *size));
    return kExitOk;
}

int RunOverlap(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, { "--delay", "-o" });
    if (args.help) {
        std::fputs(OverlapHelp().c_str(), stdout);
        return kExitOk;
    }
    if (!args.error.empty())
        return Usage(args.error, "overlap");
    const std::vector<std::string>& pos = args.positional;
    if (pos.size() > 3)
        return Usage("unexpected argument '" + pos[3] + "': overlap takes one TOP and one BOTTOM", "overlap");
    if (!args.output && pos.size() == 3)
        return Usage(
            "overlap takes its output with -o now: utilgif overlap " + Joined({ pos[0], pos[1], "-o", pos[2] }),
            "overlap");
    if (pos.size() < 2)
        return Usage("overlap needs TOP and BOTTOM, and -o OUT", "overlap");
    if (pos.size() > 2)
        return Usage("unexpected argument '" + pos[2] + "': overlap takes one TOP and one BOTTOM", "overlap");
    const auto delayArg = DelayArg(args, "overlap");
    if (!delayArg)
        return kExitUsage;
    const std::string& top = pos[0];
    const std::string& bottom = pos[1];
    const auto outArg = OutputArg(args, { top, bottom }, "overlap", Joined({ top, bottom, "-o", "OUT" }));
    if (!outArg)
        return kExitUsage;
    const std::string& out = *outArg;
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
    const Outcome o = rules::OverlapFile(wtop->c_str(), wbottom->c_str(), wout->c_str(), delay);
    if (o.Done())
        return NoteShortDelay(delay);

    const std::vector<std::string> ins = { top, bottom };
    const std::vector<std::wstring> wins = { *wtop, *wbottom };
    if (std::string why = OpenOrWriteProblem(o, ins, out); !why.empty())
        return Fail(why);
    const char* takes = "overlap takes animated GIFs";
    if (const auto k = InputOf(o, wins)) {
        if (std::string why = RefusedInput(o, ins[*k], wins[*k], takes); !why.empty())
            return Fail(why);
    }
    const PictureFacts ft = GifFacts(*wtop);
    const PictureFacts fb = GifFacts(*wbottom);
    const int64_t frames = rules::LeastCommonMultiple(std::max(ft.frames, 1), std::max(fb.frames, 1));
    switch (o.failure) {
    case Failure::SecondLarger:
        return Fail(bottom + " (" + Dims(fb.width, fb.height) + ") is larger than " + top + " ("
            + Dims(ft.width, ft.height) + "): the top picture must be at least as wide and as high");
    case Failure::TooManyFrames:
        return Fail(out + ": " + std::to_string(frames) + " frames, the least common multiple of "
            + std::to_string(ft.frames) + " and " + std::to_string(fb.frames) + ", are more than a GIF can count");
    case Failure::OverBudget:
        return Fail(OverBudget(out, ft.width, ft.height,
            rules::OverlapBytes(rules::AnimationInput { ft.frames, ft.width, ft.height },
                rules::AnimationInput { fb.frames, fb.width, fb.height })));
    default:
        return Fail(out + ": could not be written");
    }
}

int RunMerge(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, { "--delay", "-o" });
    if (args.help) {
        std::fputs(MergeHelp().c_str(), stdout);
        return kExitOk;
    }
    if (!args.error.empty())
        return Usage(args.error, "merge");
    const std::vector<std::string>& pos = args.positional;
    // The old order put OUT first: "merge a.gif b.gif" meant to join the two and replaced a.gif.
    if (!args.output && !pos.empty())
        return Usage(
            "merge takes its output with -o, after the inputs: utilgif merge " + Joined(pos) + " -o OUT", "merge");
    if (pos.empty())
        return Usage("merge needs at least one IN, and -o OUT", "merge");
    const auto delayArg = DelayArg(args, "merge");
    if (!delayArg)
        return kExitUsage;

    std::vector<std::string> ins;
    std::vector<std::wstring> wins;
    std::vector<int32_t> offsets;
    for (const std::string& arg : pos) {
        const MergeInput in = SplitOffset(arg);
        if (in.path.empty())
            return Usage("'" + arg + "': an offset without a path", "merge");
        const auto win = WidePath(in.path);
        if (!win)
            return kExitUsage;
        ins.push_back(in.path);
        wins.push_back(*win);
        offsets.push_back(in.offset);
    }
    const auto outArg = OutputArg(args, ins, "merge", Joined(pos) + " -o OUT");
    if (!outArg)
        return kExitUsage;
    const std::string& out = *outArg;
    const auto wout = WidePath(out);
    if (!wout)
        return kExitUsage;
    for (const auto& in : ins)
        if (std::string p = InputProblem(in); !p.empty())
            return Fail(p);
    if (std::string p = OutputProblem(out); !p.empty())
        return Fail(p);

    const uint32_t delay = args.delay ? *delayArg : DefaultDelay(wins[0]);
    std::vector<const wchar_t*> paths;
    for (const auto& w : wins)
        paths.push_back(w.c_str());
    const Outcome o = rules::MergeFile(paths, offsets, wout->c_str(), delay);
    if (o.Done())
        return NoteShortDelay(delay);

    if (std::string why = OpenOrWriteProblem(o, ins, out); !why.empty())
        return Fail(why);
    const char* takes = "merge takes animated GIFs";
    const auto named = InputOf(o, wins);
    if (named) {
        if (std::string why = RefusedInput(o, ins[*named], wins[*named], takes); !why.empty())
            return Fail(why);
    }
    // The numbers behind the verdict: the inputs through the library's rules, in its order, up to
    // the one the library named.
    const size_t last = named ? *named : ins.size() - 1;
    rules::MergeTally tally;
    std::vector<int32_t> counts;
    std::vector<PictureFacts> facts;
    for (size_t k = 0; k <= last; ++k) {
        facts.push_back(GifFacts(wins[k]));
        const PictureFacts& f = facts.back();
        counts.push_back(f.frames);
        const rules::MergeTally sofar = tally;
        const rules::MergeRefusal refusal
            = rules::AddMergeInput(tally, rules::AnimationInput { f.frames, f.width, f.height });
        if (o.failure == Failure::CountsDoNotDivide && refusal == rules::MergeRefusal::CountsDoNotDivide) {
            const bool newLargest = f.frames > sofar.largest;
            const int32_t largest = newLargest ? f.frames : sofar.largest;
            const size_t largestAt = newLargest ? k : sofar.largestAt;
            size_t j = 0;
            while (j < k && largest % std::max(counts[j], 1) == 0)
                ++j;
            return Fail(ins[j] + " has " + std::to_string(counts[j]) + " frames, which does not divide the "
                + std::to_string(largest) + " of " + ins[largestAt]
                + ": every frame count must divide the largest so far (put the input with the most frames first)");
        }
        if (o.failure == Failure::HeightDiffers && refusal == rules::MergeRefusal::HeightDiffers)
            return Fail(ins[k] + " is " + std::to_string(f.height) + " pixels high and " + ins[sofar.heightAt] + " "
                + std::to_string(sofar.height) + ": all inputs must be equally high");
    }
    switch (o.failure) {
    case Failure::CountsDoNotDivide:
        return Fail("the inputs' frame counts do not fit together: every count must divide the largest so far");
    case Failure::HeightDiffers:
        return Fail("the inputs are not equally high");
    case Failure::OverBudget:
        return Fail(OverBudget(out, tally.width, tally.height, rules::MergeBytes(tally)));
    case Failure::TooWide:
        return Fail(out + ": the strip would be " + std::to_string(tally.width) + " pixels wide; the library makes "
            + "pictures up to " + std::to_string(rules::kMaxRequestSide));
    default:
        return Fail(out + ": could not be written");
    }
}

} // namespace utilgif

// scale, overlap and merge: each checks its command line and its paths, calls the library once,
// and when the library refuses, looks at the inputs with the kit and asks the library's own rules
// (rules.h) which one the request breaks, to say why in one line.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/gif/rules.h>

#include "cli.h"
#include "commands.h"
#include "examine.h"

namespace utilgif {

namespace {

namespace rules = Util::GIF;

// Used when the first input's first frame gives no delay of its own.
constexpr uint32_t kFallbackDelayCs = 10;
// Browsers show a frame of a shorter delay for 10 cs (100 ms) instead.
constexpr uint32_t kBrowserShortestDelayCs = 2;

// Built on each call because the frame limit comes from the library's rules, where the other two
// help texts are constants.
std::string ScaleHelp()
{
    return "usage: utilgif scale SRC DST WIDTHxHEIGHT [--square]\n"
           "\n"
           "Resizes a BMP, JPEG or GIF (up to "
        + std::to_string(rules::kMaxScaleFrames)
        + " frames) and writes it in the same format.\n"
          "Without --square the size must keep the picture's exact shape (300x200 -> 150x100);\n"
          "with --square it must be square, and the largest centred square is cut out first.\n"
          "\n"
          "Exit status: 0 done, 1 refused or failed (the reason goes to stderr), 2 usage error.\n";
}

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

// Output's modification stamp, so a call that reported success but wrote nothing shows.
struct Stamp {
    bool exists = false;
    std::filesystem::file_time_type time {};
    // Both parts count: an output that is new differs in exists, one that was overwritten differs
    // in time.
    bool operator==(const Stamp& o) const { return exists == o.exists && time == o.time; }
};
Stamp StampOf(const std::string& path)
{
    std::error_code ec;
    Stamp s;
    // The error_code form does not throw; a path whose time cannot be read, a missing file among
    // them, counts as not existing.
    s.time = std::filesystem::last_write_time(std::filesystem::u8path(path), ec);
    s.exists = !ec;
    return s;
}

// before must be taken ahead of the library call. The output has to exist afterwards and its stamp
// must have changed, or the run fails even though the library reported success.
int CheckWritten(const std::string& out, const Stamp& before)
{
    const Stamp after = StampOf(out);
    return !after.exists || after == before ? Fail(out + ": could not be written") : kExitOk;
}

std::string Dims(uint64_t w, uint64_t h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

std::string Budget()
{
    // The shift by 20 turns bytes into MiB, dropping any remainder.
    return "the memory budget of " + std::to_string(rules::kFrameBudgetBytes >> 20) + " MiB";
}

// Frames of one output, held at once, that the library's rules find past the budget.
std::string OverBudget(const std::string& what, int64_t frames, uint64_t w, uint64_t h)
{
    return what + ": " + std::to_string(frames) + " frames of " + Dims(w, h) + " held at once pass " + Budget();
}

// A successful call whose frames browsers will not show for as long as asked.
int NoteShortDelay(int status, uint32_t delay)
{
    // Delays 0 and 1 draw the note. It is said only after success and leaves the status alone, so
    // the command still exits with 0.
    if (status == kExitOk && delay < kBrowserShortestDelayCs)
        Complain("note: browsers show frames of delay " + std::to_string(delay) + " for 100 ms; "
            + std::to_string(kBrowserShortestDelayCs) + " is the shortest they keep");
    return status;
}

// One line on why src does not decode as a picture the operation takes, or empty.
std::string FormatProblem(const std::string& src, const PictureFacts& f, const char* takes)
{
    if (!f.decoded)
        return src + ": " + DescribeUndecoded(src, f.status) + "; " + takes;
    return {};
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

// Runs only after GIFScale has refused. It looks at the source again, puts the facts and the
// request through the library's CheckScale, and words the rule that comes back, so the limits are
// not restated here. Decoding the first picture is enough, because the frame count comes from the
// probe.
std::string ExplainScale(
    const std::string& src, const std::wstring& wsrc, const std::string& dst, Size asked, bool square)
{
    const PictureFacts f = Inspect(wsrc, false);
    const rules::ScaleSource source { static_cast<int32_t>(f.width), static_cast<int32_t>(f.height),
        f.decoded ? f.type : CXIMAGE_FORMAT_UNKNOWN, f.frames };
    const char* takes = "scale takes BMP, JPEG or GIF";
    const std::string req = Dims(static_cast<uint32_t>(asked.width), static_cast<uint32_t>(asked.height));
    // The last argument asks for the exact shape to be kept, the opposite of square. It must agree
    // with the flag RunScale passes to GIFScale, or the reason given would belong to a different
    // request.
    switch (rules::CheckScale(source, asked.width, asked.height, !square)) {
    case rules::ScaleRefusal::None:
        break;
    case rules::ScaleRefusal::SizeBelowOne:
        return req + ": each side must be at least 1";
    case rules::ScaleRefusal::TooLarge:
        return req + " is larger than the library makes a picture: at most " + std::to_string(rules::kMaxRequestSide)
            + " a side and " + std::to_string(rules::kMaxRequestPixels) + " pixels";
    case rules::ScaleRefusal::NotAPicture:
        return src + ": " + DescribeUndecoded(src, f.status) + "; " + takes;
    case rules::ScaleRefusal::WrongType:
        return src + ": a picture of type " + std::to_string(f.type) + "; " + takes;
    // Suggests the shorter side, so the advice never exceeds the request: 200x150 leads to
    // 150x150.
    case rules::ScaleRefusal::NotSquare: {
        const int32_t side = std::min(asked.width, asked.height);
        return "--square needs a square size and " + req + " is not; try " + Dims(side, side);
    }
    case rules::ScaleRefusal::WrongShape: {
        // Not zero here, as this refusal concerns the shape of a picture that decoded. It reduces
        // 300x200 to the 3:2 shown in the message.
        const uint32_t g = static_cast<uint32_t>(
            rules::GreatestCommonDivisor(static_cast<int32_t>(f.width), static_cast<int32_t>(f.height)));
        const Size keep = KeepShape(f.width, f.height, asked);
        return Dims(f.width, f.height) + " is " + std::to_string(f.width / g) + ":" + std::to_string(f.height / g)
            + " and " + req + " is not; " + Dims(keep.width, keep.height) + " keeps the shape, or use --square";
    }
    case rules::ScaleRefusal::TooManyFrames:
        return src + ": a GIF of " + std::to_string(f.frames) + " frames; scale takes at most "
            + std::to_string(rules::kMaxScaleFrames);
    case rules::ScaleRefusal::OverBudget:
        return OverBudget(src, f.frames, static_cast<uint32_t>(asked.width), static_cast<uint32_t>(asked.height));
    }
    // Accepted, but not carried out: the source could not be read again or the output not written.
    return dst + ": could not be written";
}

// Loads a GIF input of overlap or merge with the kit; empty when it is usable, else why not.
std::string GifProblem(const std::string& path, const std::wstring& wpath, PictureFacts& f, const char* takes)
{
    // f is filled whatever the outcome, and callers go on to use its frame count and size once the
    // returned text is empty.
    f = Inspect(wpath, true);
    if (std::string p = FormatProblem(path, f, takes); !p.empty())
        return p;
    // Must come before the framesLoaded test: Inspect loads a frame array for GIFs only, so a BMP
    // would otherwise be reported as over the budget.
    if (f.type != CXIMAGE_FORMAT_GIF)
        return path + ": a " + TypeName(f.type) + " picture; " + takes;
    if (!f.framesLoaded)
        return OverBudget(path, f.frames, f.width, f.height) + " (the kit's limit on one animation)";
    if (f.frameList.empty())
        return path + ": a GIF without frames";
    return {};
}

} // namespace

// Command line errors come first and exit with 2; only then are the files looked at, where a
// problem exits with 1. The library is called once, and ExplainScale is asked for a reason only if
// it refuses.
int RunScale(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, { "--square" });
    if (args.help) {
        std::fputs(ScaleHelp().c_str(), stdout);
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
    // Both paths are converted before either is tested, so two bad paths are both reported in one
    // run.
    const auto wsrc = WidePath(src);
    const auto wdst = WidePath(dst);
    if (!wsrc || !wdst)
        return kExitUsage;
    if (std::string p = InputProblem(src); !p.empty())
        return Fail(p);
    if (std::string p = OutputProblem(dst); !p.empty())
        return Fail(p);

    // Taken right before the call, for CheckWritten to compare with afterwards.
    const Stamp before = StampOf(dst);
    // The final argument is 1 to keep the exact shape and 0 to cut out a square.
    const long result
        = Util::GIF::GIFScale(wsrc->c_str(), wdst->c_str(), size->width, size->height, args.square ? 0 : 1);
    if (result != 0)
        return Fail(ExplainScale(src, *wsrc, dst, *size, args.square));
    return CheckWritten(dst, before);
}

// Same order as RunScale: arguments, then paths, then files, then one library call. After a
// refusal the inputs are loaded in full, which a successful run never pays for.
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
    const auto delayArg = DelayArg(args, "overlap");
    if (!delayArg)
        return kExitUsage;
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

    // Tests whether the option was given, not whether its value is 0, so --delay 0 is passed on as
    // asked. The default needs TOP to be read, hence its place after InputProblem.
    const uint32_t delay = args.delay ? *delayArg : DefaultDelay(*wtop);
    const Stamp before = StampOf(out);
    const long result = Util::GIF::Overlap(wtop->c_str(), wbottom->c_str(), wout->c_str(), delay);
    if (result == S_OK)
        return NoteShortDelay(CheckWritten(out, before), delay);

    const char* takes = "overlap takes animated GIFs";
    PictureFacts ft, fb;
    // TOP is examined first, and BOTTOM is loaded only if TOP is usable, so a single reason is
    // given.
    std::string why = GifProblem(top, *wtop, ft, takes);
    if (why.empty())
        why = GifProblem(bottom, *wbottom, fb, takes);
    if (!why.empty())
        return Fail(why);
    // GifProblem has passed both inputs, so each frame count is at least 1 and the least common
    // multiple is well defined.
    const rules::AnimationInput a { ft.frames, ft.width, ft.height };
    const rules::AnimationInput b { fb.frames, fb.width, fb.height };
    // Kept in 64 bits, as the product of two large counts can pass 32. Counts of 4 and 6 give 12
    // output frames: three runs of TOP and two of BOTTOM.
    const int64_t frames = rules::LeastCommonMultiple(a.frames, b.frames);
    switch (rules::CheckOverlap(a, b)) {
    case rules::OverlapRefusal::None:
    case rules::OverlapRefusal::NoFrames: // GifProblem names a GIF without frames
        break;
    case rules::OverlapRefusal::SecondLarger:
        return Fail(bottom + " (" + Dims(fb.width, fb.height) + ") is larger than " + top + " ("
            + Dims(ft.width, ft.height) + "): the top picture must be at least as wide and as high");
    case rules::OverlapRefusal::TooManyFrames:
        return Fail(out + ": " + std::to_string(frames) + " frames, the least common multiple of "
            + std::to_string(a.frames) + " and " + std::to_string(b.frames) + ", are more than a GIF can count");
    case rules::OverlapRefusal::OverBudget:
        return Fail(OverBudget(out, frames, ft.width, ft.height));
    }
    // No rule is broken, so the output is what remains to be named.
    return Fail(out + ": could not be written");
}

// Parses every IN before touching any file, so a usage error in the last argument wins over a
// missing first input. On refusal the inputs are replayed one at a time through the library's own
// tally to find the one to name.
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
    const auto delayArg = DelayArg(args, "merge");
    if (!delayArg)
        return kExitUsage;
    const std::string& out = args.positional[0];
    const auto wout = WidePath(out);
    if (!wout)
        return kExitUsage;

    // IN@OFFSET: an '@' followed only by digits ends the path; any other '@' belongs to it.
    std::vector<std::string> ins;
    // ins, wins and offsets grow together: index k is the same input in all three, and the refusal
    // messages below rely on that.
    std::vector<std::wstring> wins;
    std::vector<int> offsets;
    // Starts at 1 because the first positional argument is OUT.
    for (size_t k = 1; k < args.positional.size(); ++k) {
        std::string in = args.positional[k];
        int offset = 0;
        const size_t at = in.rfind('@');
        if (at != std::string::npos) {
            // The upper bound keeps the value within an int for the cast below.
            if (const auto o = ParseCount(in.substr(at + 1), INT32_MAX)) {
                offset = static_cast<int>(*o);
                in.resize(at);
            }
        }
        // An argument such as "@3" has nothing left once its offset is cut off.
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
    // These pointers borrow from the strings in wins, which must stay unchanged until Merge has
    // returned.
    std::vector<const wchar_t*> paths;
    for (const auto& w : wins)
        paths.push_back(w.c_str());
    const Stamp before = StampOf(out);
    const long result = Util::GIF::Merge(paths, offsets, wout->c_str(), delay);
    if (result == S_OK)
        return NoteShortDelay(CheckWritten(out, before), delay);

    // The inputs go to the library's rules in its order: the first one that breaks a rule is the
    // one named, as it is the last one the library read.
    const char* takes = "merge takes animated GIFs";
    rules::MergeTally tally;
    // The frame counts of the inputs seen so far, kept so that a count that does not divide can be
    // traced back to its file.
    std::vector<int32_t> counts;
    for (size_t k = 0; k < ins.size(); ++k) {
        PictureFacts f;
        if (std::string why = GifProblem(ins[k], wins[k], f, takes); !why.empty())
            return Fail(why);
        counts.push_back(f.frames);
        // A copy from before this input is added, because the messages compare it with the earlier
        // ones and the tally may have changed by then.
        const rules::MergeTally sofar = tally;
        switch (rules::AddMergeInput(tally, rules::AnimationInput { f.frames, f.width, f.height })) {
        case rules::MergeRefusal::CountsDoNotDivide: {
            // This input may itself be the new largest, and then an earlier one can be at fault.
            // With counts 4 then 6 the largest becomes 6, and 6 % 4 is not 0, so the first input
            // is named.
            const bool newLargest = f.frames > sofar.largest;
            const int32_t largest = newLargest ? f.frames : sofar.largest;
            const size_t largestAt = newLargest ? k : sofar.largestAt;
            // Finds the first earlier count that does not divide the largest. If all of them do, j
            // stops at k and this input is named: with 12 then 5, the second is at fault. counts
            // already holds entry k, so the index stays in range.
            size_t j = 0;
            while (j < k && largest % counts[j] == 0)
                ++j;
            return Fail(ins[j] + " has " + std::to_string(counts[j]) + " frames, which does not divide the "
                + std::to_string(largest) + " of " + ins[largestAt] + ": every frame count must divide the largest");
        }
        case rules::MergeRefusal::HeightDiffers:
            return Fail(ins[k] + " is " + std::to_string(f.height) + " pixels high and " + ins[sofar.heightAt] + " "
                + std::to_string(sofar.height) + ": all inputs must be equally high");
        default: // GifProblem names a GIF without frames
            break;
        }
    }
    // Checked after the loop because the strip's width and frame count are settled only once every
    // input is in the tally.
    switch (rules::CheckMergeStrip(tally)) {
    case rules::MergeRefusal::OverBudget:
        return Fail(OverBudget(out, tally.common, tally.width, tally.height));
    case rules::MergeRefusal::TooWide:
        return Fail(out + ": the strip would be " + std::to_string(tally.width) + " pixels wide; the library makes "
            + "pictures up to " + std::to_string(rules::kMaxRequestSide));
    default:
        break;
    }
    // Reached when the inputs break none of the rules; the library's own result then chooses
    // between the two remaining messages.
    return Fail(
        result == E_INVALIDARG ? "the inputs' frame counts do not fit together" : out + ": could not be written");
}

} // namespace utilgif

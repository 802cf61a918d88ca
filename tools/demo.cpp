// demo: draws its own sample pictures with the kit (an animated sticker on a transparent
// background, an animated sunset scene, a BMP and a JPEG landscape), runs every export of the
// library on them through its path overloads, and writes the results with an index.html that
// shows each input beside its output.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/host/ZuFile.h>
#include <UtilGif/kit/ximagegif.h>

#include "cli.h"
#include "commands.h"
#include "examine.h"

namespace utilgif {

namespace {

namespace fs = std::filesystem;

// Each string carries its own line breaks, since RunDemo prints the text with fputs, which adds
// none.
const char kDemoHelp[] = "usage: utilgif demo [DIR]\n"
                         "\n"
                         "Draws sample pictures (an animated sticker, an animated scene, a BMP and a JPEG), runs\n"
                         "every operation of the library on them and writes inputs, results and index.html into\n"
                         "DIR (default: demo-out). Open DIR/index.html in a browser to compare them.\n";

// The library's open modes for a file it writes (host file service).
constexpr unsigned long kOpenWrite = FS::kOpenWrite;
constexpr double kPi = 3.14159265358979323846;

// Sample sizes: the scene keeps 3:2, the BMP 4:3 and the JPEG 16:9, so that whole-picture and
// centred-square scaling each look different.
constexpr int32_t kSceneW = 240, kSceneH = 160, kSceneFrames = 12;
constexpr int32_t kStickerFrames = 6; // divides kSceneFrames, as Merge needs
constexpr int32_t kBmpW = 320, kBmpH = 240;
constexpr int32_t kJpegW = 400, kJpegH = 225;

// Channels run on a 0 to 255 scale but may leave it while a scene is being computed, as where the
// glow is added to the sky. Quad is the place that brings them back into range.
struct Rgb {
    double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t)
{
    // Clamping lets the scene functions pass a ratio without checking its range. Halfway between
    // the two red values 28 and 252, t = 0.5 gives 140.
    t = std::clamp(t, 0.0, 1.0);
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t };
}

// Film grain, so that the samples quantise like photographs rather than flat drawings.
double Grain(int32_t x, int32_t y, int32_t salt)
{
    // Unsigned arithmetic wraps on overflow by definition, so the same pixel and salt give the
    // same grain on every run.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u
        + static_cast<uint32_t>(salt) * 2246822519u;
    // The shifts fold high bits into low ones, which matters because just the lowest byte is kept
    // below.
    h = (h ^ (h >> 13)) * 1274126177u;
    // Byte 0 becomes -5 and byte 255 becomes +5.
    return static_cast<double>((h ^ (h >> 16)) & 0xFF) / 255.0 * 10.0 - 5.0;
}

// One grain value goes to all three channels, so it changes brightness and not hue.
RGBQUAD Quad(Rgb c, double grain)
{
    // The clamp must come before the cast: 252 with grain 5 is 257, which would wrap to 1 as a
    // byte instead of staying at 255.
    auto byte = [&](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v + grain, 0.0, 255.0))); };
    // RGBQUAD stores blue first, so the channels are passed in reverse.
    return RGBQUAD { byte(c.b), byte(c.g), byte(c.r), 255 };
}

// A sunset over the sea at phase t in [0, 1): the sun bobs at the horizon, the waves run.
Rgb Seascape(double u, double v, double t)
{
    // u runs left to right and v top to bottom, both over the unit square. Time enters only
    // through sines that complete whole cycles as t goes from 0 to 1, so the last frame leads back
    // into the first without a jump.
    const double horizon = 0.62;
    // The sun's centre moves between v = 0.30 and 0.54. At its lowest the rim reaches 0.625, just
    // below the horizon at 0.62, where the sea branch cuts it off.
    const double sunX = 0.62, sunY = 0.42 + 0.12 * std::sin(2 * kPi * t), sunR = 0.085;
    // The factor 1.5 is the scene's 240:160 ratio; without it the sun would come out as a wide
    // ellipse.
    const double dx = (u - sunX) * 1.5, dy = v - sunY;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (v < horizon) {
        // The exponent holds the orange near the horizon: halfway down the sky, 0.5 to the power
        // 1.6 is only about 0.33.
        Rgb sky = Mix({ 28, 36, 96 }, { 252, 148, 70 }, std::pow(v / horizon, 1.6));
        // Adds 90 at the sun's centre and about 71 at its rim, falling off smoothly. Sums above
        // 255 are left for Quad to clamp.
        const double glow = std::exp(-d * d / 0.03) * 90;
        sky = { sky.r + glow, sky.g + glow * 0.7, sky.b + glow * 0.2 };
        // The disc is blended over the glowing sky, fully at the centre and down to 70 percent at
        // the rim.
        if (d < sunR)
            sky = Mix(sky, { 255, 236, 170 }, 1.0 - d / sunR * 0.3);
        // This is the v of the hill's top edge, so a point is inside the hill when its v is
        // greater. Where the edge falls below the horizon, no hill shows.
        const double hill = horizon - 0.05 - 0.05 * std::sin(u * 9.0) - 0.03 * std::sin(u * 23.0 + 1.0);
        // The hill is solid up to u = 0.40 and fades into the sky by 0.45; at u = 0.425 the blend
        // is half hill, half sky.
        if (u < 0.45 && v > hill)
            sky = Mix({ 58, 36, 66 }, sky, (0.45 - u) < 0.05 ? 1.0 - (0.45 - u) / 0.05 : 0.0);
        return sky;
    }
    // Zero at the horizon and close to one at the bottom edge.
    const double depth = (v - horizon) / (1.0 - horizon);
    Rgb sea = Mix({ 90, 70, 110 }, { 14, 30, 62 }, depth);
    // Over one loop the first sine shifts by two whole periods and the second by one, which keeps
    // the loop seamless. The product stays within -1 to 1.
    const double wave = std::sin(u * 60.0 + depth * 30.0 - 2 * kPi * t * 2) * std::sin(depth * 80.0 + 2 * kPi * t);
    sea = { sea.r + wave * 8, sea.g + wave * 8, sea.b + wave * 10 };
    // The sun's reflection is a strip whose half-width grows from 0.05 at the horizon to 0.17 at
    // the bottom. A value below 1 lies inside it.
    const double path = std::abs(u - sunX) / (0.05 + 0.12 * depth);
    // Leaving out the wave troughs breaks the strip into glints, and the blend weakens towards the
    // sides and the bottom.
    if (path < 1.0 && wave > -0.2)
        sea = Mix(sea, { 250, 170, 90 }, (1.0 - path) * (1.0 - depth * 0.6));
    return sea;
}

// Snowy mountains over a still lake, for the two single pictures.
Rgb Mountains(double u, double v, Rgb skyTop, Rgb skyLow)
{
    // A smaller v is higher up. The sines keep the ridge between 0.19 and 0.53, above the forest
    // line, which starts no higher than 0.60, so the divisions in land have positive divisors.
    // Changed amplitudes must keep that order.
    const double ridge
        = 0.45 - 0.18 * std::abs(std::sin(u * 5.0 + 0.6)) - 0.06 * std::sin(u * 17.0) - 0.02 * std::sin(u * 41.0);
    const double shore = 0.72;
    // The bands are tested from the top down, sky, snow, forest, rock, and each test relies on the
    // earlier ones having returned.
    auto land = [&](double vv) -> Rgb {
        if (vv < ridge)
            return Mix(skyTop, skyLow, vv / ridge);
        if (vv < ridge + 0.04 && ridge < 0.31)
            return { 236, 240, 246 }; // snow on the high peaks
        const double forest = 0.62 + 0.02 * std::sin(u * 70.0);
        if (vv > forest)
            return Mix({ 34, 70, 40 }, { 18, 44, 26 }, (vv - forest) / (shore - forest));
        return Mix({ 108, 104, 120 }, { 70, 80, 86 }, (vv - ridge) / (forest - ridge));
    };
    if (v < shore)
        return land(v);
    // Reflects v about the shore: 0.72 maps to itself and 1.0 to 0.44, so the lake repeats the
    // lower part of the land upside down.
    const Rgb mirrored = land(2 * shore - v);
    // The ripple depends on v alone, so it forms horizontal bands of at most 6 levels either way.
    const double ripple = std::sin(v * 300.0) * 6;
    // The factors darken the reflection and the offsets tint it, blue most of all.
    return { mirrored.r * 0.7 + 10 + ripple, mirrored.g * 0.75 + 20 + ripple, mirrored.b * 0.8 + 40 + ripple };
}

// The scene is sampled at pixel centres, so u and v lie strictly between 0 and 1 and the same
// function serves pictures of different sizes. The salt picks the grain pattern: the animation
// passes its frame number, and the two single pictures pass 100 and 200.
void Paint(CxImage& im, int32_t w, int32_t h, int32_t salt, const std::function<Rgb(double, double)>& scene)
{
    im.Create(w, h, 24, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelColor(x, y, Quad(scene((x + 0.5) / w, (y + 0.5) / h), Grain(x, y, salt)), false);
}

// The sticker's palette: entry 0 is the transparent background.
enum StickerInk : uint8_t { kClear, kFace, kLine, kHeart, kCheek, kShine, kInkCount };
// Entries are in blue, green, red order and must follow StickerInk, because pixels store the enum
// value itself. The face entry is thus red 255, green 210, blue 40, the colour RunDemo later looks
// up. Background and shine are both white, and only the index tells them apart.
const RGBQUAD kStickerPalette[kInkCount] = {
    { 255, 255, 255, 0 },
    { 40, 210, 255, 0 },
    { 16, 48, 92, 0 },
    { 64, 32, 228, 0 },
    { 170, 140, 250, 0 },
    { 255, 255, 255, 0 },
};

bool InHeart(double x, double y)
{
    // (x^2 + y^2 - 1)^3 - x^2 y^3 <= 0, with y pointing up.
    const double a = x * x + y * y - 1;
    // The odd power of y makes the shape lopsided: (1, 1) gives 1 - 1 = 0 and is inside, while (1,
    // -1) gives 1 + 1 = 2 and is outside.
    return a * a * a - x * x * y * y * y <= 0;
}

// A smiley that bounces, with three hearts circling it, on a transparent 240x160 canvas.
void DrawSticker(CxImage& im, int32_t frame)
{
    // The canvas has the scene's size, so the two animations can be laid over each other and
    // joined.
    im.Create(kSceneW, kSceneH, 8, 0);
    // Zero-filling leaves the entries after the sticker's inks black; no pixel refers to them.
    RGBQUAD pal[256] = {};
    std::copy(std::begin(kStickerPalette), std::end(kStickerPalette), pal);
    im.SetPalette(pal, 256);
    im.SetTransIndex(kClear);
    const double t = static_cast<double>(frame) / kStickerFrames;
    // The face makes one hop per loop: its centre is at y = 86 in frame 0, at 64 in frame 3, and
    // heading back to 86 as the loop restarts. The other features are placed relative to this
    // centre and move with it.
    const double cx = 120, cy = 86 - 22 * std::abs(std::sin(kPi * t)), r = 38;
    for (int32_t y = 0; y < kSceneH; ++y) {
        for (int32_t x = 0; x < kSceneW; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d = std::hypot(dx, dy);
            // Each later test overwrites the ink of an earlier one, so the order of the tests is
            // the stacking order, with the hearts on top.
            uint8_t ink = kClear;
            if (d < r) {
                // The outer 3 pixels of the disc form the outline.
                ink = d > r - 3 ? kLine : kFace;
                // Taking the absolute dx mirrors one ellipse into two eyes, 13 pixels either side
                // of the centre and 10 above it.
                if (std::hypot((std::abs(dx) - 13) / 5.0, (dy + 10) / 7.5) < 1)
                    ink = kLine;
                // The glint lies within the eye, so it has to be drawn after it.
                if (std::hypot(std::abs(dx) - 11, dy + 13) < 1.8)
                    ink = kShine;
                if (std::hypot(std::abs(dx) - 24, dy - 8) < 5.5)
                    ink = kCheek;
                // The mouth is a ring of radius 18 to 22 around a point 2 pixels below the centre;
                // the dy test keeps just its lower arc, a smile.
                const double m = std::hypot(dx, dy - 2);
                if (dy > 6 && m > 18 && m < 22)
                    ink = kLine;
            }
            for (int k = 0; k < 3; ++k) {
                // The hearts stay a third of a turn apart and advance 60 degrees per frame, which
                // completes the circle in six frames.
                const double a = 2 * kPi * (t + k / 3.0);
                const double hx = cx + 64 * std::cos(a), hy = cy + 30 * std::sin(a);
                // Eleven pixels make one unit of the heart's curve. The minus sign turns the
                // downward pixel axis into the upward one InHeart expects, and 0.25 moves the
                // shape 2.75 pixels down.
                if (InHeart((x + 0.5 - hx) / 11.0, -(y + 0.5 - hy) / 11.0 + 0.25))
                    ink = kHeart;
            }
            im.SetPixelIndex(x, y, ink);
        }
    }
    im.SetFrameDelay(10);
}

// Writes through the library's own host streams, as a caller of the library would.
bool WriteWith(const std::wstring& path, const std::function<bool(CxFile*)>& encode)
{
    CxFile* raw = nullptr;
    Util::GIF::CreatexFile(&raw, CZuStringW(path.c_str()), kOpenWrite);
    // The smart pointer owns the stream from here on and releases it before WriteWith returns, so
    // later steps can open the file anew. If no stream was made, encode is not called and the
    // result is false.
    std::unique_ptr<CxFile> out(raw);
    return out && encode(out.get());
}

bool WriteAnimation(const std::wstring& path, std::vector<CxImage>& frames, int32_t disposal)
{
    // Encode takes an array of pointers into frames, so that vector must not grow or shrink until
    // the encoding is done.
    std::vector<CxImage*> pointers;
    for (auto& f : frames)
        pointers.push_back(&f);
    CxImageGIF gif;
    // Zero means the animation repeats forever.
    gif.SetLoops(0);
    gif.SetDisposalMethod(disposal);
    return WriteWith(
        path, [&](CxFile* f) { return gif.Encode(f, pointers.data(), static_cast<int32_t>(pointers.size()), false); });
}

// One row of the report. Steps are built by listing values in field order, so a new or moved field
// affects every such list. The note is also the console result of a successful step that has no
// output file.
struct Step {
    std::string what;
    std::vector<std::string> inputs; // relative to the demo folder
    std::string output; // relative; empty for a lookup with no file
    std::string note;
    double ms = 0;
    bool ok = false;
};

// Works in a single pass, so the ampersands it adds are not escaped again. Apostrophes go through
// unchanged, which means attribute values built from the result must stand in double quotes, as
// they do in Figure.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Describe(const std::string& utf8Path, PictureFacts* factsOut = nullptr)
{
    const auto wide = LibraryPath(utf8Path);
    // A path that is not UTF-8 keeps the default facts, whose decoded flag is false, and so ends
    // in the same answer as a file the kit refuses.
    const PictureFacts f = wide ? Inspect(*wide, true) : PictureFacts {};
    if (factsOut)
        *factsOut = f;
    if (!f.decoded)
        return "does not decode";
    std::string s = std::string(TypeName(f.type)) + " " + std::to_string(f.width) + "x" + std::to_string(f.height);
    if (f.type == CXIMAGE_FORMAT_GIF)
        s += ", " + std::to_string(f.frames) + (f.frames == 1 ? " frame" : " frames");
    const int64_t bytes = FileBytes(utf8Path);
    // Rounds to the nearest KiB: 1535 bytes show as 1 and 1536 as 2. When the size is unknown (-1)
    // this part is left out.
    if (bytes >= 0)
        s += ", " + std::to_string((bytes + 512) / 1024) + " KiB";
    return s;
}

// A picture wider than its column is shown smaller; it links to itself at its own size.
std::string Figure(const std::string& dir, const std::string& rel)
{
    // Links use the relative name because index.html lies in dir itself; dir is needed only to
    // open the file for its caption.
    return "<figure><a href=\"" + Escape(rel) + "\"><img src=\"" + Escape(rel) + "\" alt=\"" + Escape(rel)
        + "\"></a><figcaption>" + Escape(rel) + "<br>" + Escape(Describe(dir + "/" + rel)) + "</figcaption></figure>\n";
}

bool WriteIndex(const std::string& dir, const std::vector<Step>& steps)
{
    std::ofstream html(fs::u8path(dir + "/index.html"));
    // The table takes the window's width and no more (a 1366 px screen shows every column): the
    // picture columns share what the operation and time columns leave, and pictures shrink to fit.
    html << "<!doctype html>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n<title>UtilGif demo</title>\n"
            "<style>body{font-family:sans-serif;margin:1em 2em;background:#eee}"
            "table{border-collapse:collapse;width:100%;table-layout:fixed}"
            "col.what{width:14em}col.time{width:6em}"
            "td,th{border:1px solid #bbb;padding:.5em;vertical-align:top;background:#fff;overflow-wrap:anywhere}"
            "figure{display:inline-block;max-width:100%;margin:0 .5em .5em 0;text-align:center}"
            "img{max-width:100%;height:auto;"
            "background:repeating-conic-gradient(#ccc 0 25%,#fff 0 50%) 0 0/16px 16px}"
            "figcaption{font-size:small;color:#444}.drawn{color:#444}.bad{color:#b00}</style>\n"
            "<h1>UtilGif demo</h1>\n<p>Every picture here was drawn by <code>utilgif demo</code>; "
            "each row runs one operation of the library through its path overload. "
            "A picture shown smaller than it is links to itself at its own size.</p>\n"
            "<table>\n<colgroup><col class=\"what\"><col><col><col class=\"time\"></colgroup>\n"
            "<tr><th>operation</th><th>input</th><th>output</th><th>time</th></tr>\n";
    for (const Step& s : steps) {
        // A drawing has no input file: its note, what it drew, stands in the input cell.
        html << "<tr><td>" << Escape(s.what);
        if (!s.note.empty() && !s.inputs.empty())
            html << "<br><small>" << Escape(s.note) << "</small>";
        html << "</td><td>";
        if (s.inputs.empty())
            html << "<span class=\"drawn\">" << Escape(s.note) << "</span>";
        for (const auto& in : s.inputs)
            html << Figure(dir, in);
        html << "</td><td>";
        // A failed step shows no picture even if a file was left behind. A successful one without
        // an output leaves the cell empty, its findings being in the note.
        if (!s.ok)
            html << "<span class=\"bad\">failed</span>";
        else if (!s.output.empty())
            html << Figure(dir, s.output);
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f ms", s.ms);
        html << "</td><td>" << ms << "</td></tr>\n";
    }
    html << "</table>\n";
    // A stream that could not be opened stays in its failed state through all the writes, so this
    // one test reports that too.
    return static_cast<bool>(html);
}

} // namespace

int RunDemo(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, {});
    // Help is looked at before errors, so asking for it works even beside a wrong argument.
    if (args.help) {
        std::fputs(kDemoHelp, stdout);
        return kExitOk;
    }
    if (!args.error.empty() || args.positional.size() > 1)
        return Usage(args.error.empty() ? "demo takes at most one DIR" : args.error, "demo");
    const std::string dir = args.positional.empty() ? "demo-out" : args.positional[0];
    const auto wdirOpt = LibraryPath(dir);
    if (!wdirOpt || wdirOpt->empty()) {
        Complain(dir + ": not valid UTF-8");
        return kExitUsage;
    }
    std::error_code ec;
    // These overloads report through ec instead of throwing, and a folder that already exists is
    // no error, so the demo can be run again into the same place. The directory test below
    // decides; ec only supplies the reason for the message.
    fs::create_directories(fs::u8path(dir) / "in", ec);
    fs::create_directories(fs::u8path(dir) / "out", ec);
    if (!fs::is_directory(fs::u8path(dir) / "out")) {
        Complain(dir + ": cannot make the folder" + (ec ? " (" + ec.message() + ")" : std::string()));
        return kExitFailed;
    }
    const std::wstring wdir = *wdirOpt;
    // The result of Utf8ToWide is used without a check, so rel must be one of the plain ASCII
    // names written in this function, not user input.
    auto W = [&](const std::string& rel) { return wdir + L"/" + *Utf8ToWide(rel); };

    // The inputs, drawn here.
    std::vector<Step> steps;
    // Runs a step at once, measures it and records it whether it succeeded or not. Since run
    // receives the Step itself, it can fill in the note. The order of the calls matters: the
    // drawing steps must come first, because the later ones read their files.
    auto timed = [&](Step s, const std::function<bool(Step&)>& run) {
        const auto t0 = std::chrono::steady_clock::now();
        s.ok = run(s);
        s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        steps.push_back(std::move(s));
    };
    // Kept outside the drawing steps because sticker frame 0 is used again below, in memory, by
    // the palette operations.
    std::vector<CxImage> sticker(kStickerFrames), scene(kSceneFrames);
    // Each drawing's note says what it drew.
    const std::string sceneSize = std::to_string(kSceneW) + "x" + std::to_string(kSceneH);
    timed({ "draw an animated sticker on a transparent background", {}, "in/sticker.gif", "", 0, false },
        [&](Step& step) {
            step.note
                = "a smiley, " + std::to_string(kStickerFrames) + " frames of " + sceneSize + ", clear background";
            for (int32_t i = 0; i < kStickerFrames; ++i)
                DrawSticker(sticker[static_cast<size_t>(i)], i);
            // Disposal 2 clears each frame to the background before the next; otherwise the moving
            // sticker would leave a trail through the transparent pixels.
            return WriteAnimation(W("in/sticker.gif"), sticker, 2);
        });
    timed({ "draw an animated sunset scene", {}, "in/scene.gif", "", 0, false }, [&](Step& step) {
        step.note = "a sunset over the sea, " + std::to_string(kSceneFrames) + " frames of " + sceneSize;
        for (int32_t i = 0; i < kSceneFrames; ++i) {
            // The last frame has t = 11/12 and not 1, which would repeat frame 0.
            const double t = static_cast<double>(i) / kSceneFrames;
            Paint(scene[static_cast<size_t>(i)], kSceneW, kSceneH, i,
                [t](double u, double v) { return Seascape(u, v, t); });
            scene[static_cast<size_t>(i)].SetFrameDelay(10);
        }
        // Every scene frame is opaque and covers the whole canvas, so nothing needs to be cleared
        // between frames.
        return WriteAnimation(W("in/scene.gif"), scene, 0);
    });
    timed({ "draw a BMP landscape", {}, "in/lake.bmp", "", 0, false }, [&](Step& step) {
        step.note = "mountains over a lake, " + std::to_string(kBmpW) + "x" + std::to_string(kBmpH) + ", 24-bit colour";
        CxImage im;
        Paint(im, kBmpW, kBmpH, 100, [](double u, double v) {
            return Mountains(u, v, { 70, 120, 200 }, { 190, 215, 240 });
        });
        return WriteWith(W("in/lake.bmp"), [&](CxFile* f) { return im.Encode(f, CXIMAGE_FORMAT_BMP); });
    });
    timed({ "draw a JPEG landscape at dusk", {}, "in/dusk.jpg", "", 0, false }, [&](Step& step) {
        step.note
            = "the mountains at dusk, " + std::to_string(kJpegW) + "x" + std::to_string(kJpegH) + ", 24-bit colour";
        CxImage im;
        Paint(im, kJpegW, kJpegH, 200, [](double u, double v) {
            return Mountains(u, v, { 40, 40, 110 }, { 240, 150, 120 });
        });
        return WriteWith(W("in/dusk.jpg"), [&](CxFile* f) { return im.Encode(f, CXIMAGE_FORMAT_JPG); });
    });

    // Every operation, through the path overloads.
    struct ScaleRun {
        const char* what;
        const char* in;
        const char* out;
        int32_t w, h;
        int whole;
    };
    // The whole-picture runs keep each source's ratio, for example 240x160 to 120x80. The JPEG one
    // enlarges, from 400x225 to 640x360, while the others shrink.
    const ScaleRun scales[] = {
        { "GIFScale whole picture, GIF", "in/scene.gif", "out/scene-120x80.gif", 120, 80, 1 },
        { "GIFScale centred square, GIF", "in/scene.gif", "out/scene-square-96.gif", 96, 96, 0 },
        { "GIFScale whole picture, BMP", "in/lake.bmp", "out/lake-160x120.bmp", 160, 120, 1 },
        { "GIFScale centred square, BMP", "in/lake.bmp", "out/lake-square-120.bmp", 120, 120, 0 },
        { "GIFScale whole picture, JPEG", "in/dusk.jpg", "out/dusk-640x360.jpg", 640, 360, 1 },
        { "GIFScale centred square, JPEG", "in/dusk.jpg", "out/dusk-square-100.jpg", 100, 100, 0 },
    };
    for (const ScaleRun& s : scales) {
        const std::string note = std::to_string(s.w) + "x" + std::to_string(s.h);
        timed({ s.what, { s.in }, s.out, note, 0, false }, [&](Step&) {
            // A zero return alone does not count as success; the output must also exist and have
            // content. The strings W returns live until the whole expression ends, so their c_str
            // pointers are valid during the call.
            return Util::GIF::GIFScale(W(s.in).c_str(), W(s.out).c_str(), s.w, s.h, s.whole) == 0
                && FileBytes(dir + "/" + s.out) > 0;
        });
    }
    timed({ "Overlap: the sticker over the scene", { "in/sticker.gif", "in/scene.gif" }, "out/overlap.gif",
              "delay 10 cs", 0, false },
        [&](Step&) {
            return Util::GIF::Overlap(
                       W("in/sticker.gif").c_str(), W("in/scene.gif").c_str(), W("out/overlap.gif").c_str(), 10)
                == S_OK;
        });
    timed({ "Merge: scene, sticker, scene from frame 6", { "in/scene.gif", "in/sticker.gif" }, "out/merge.gif",
              "offsets 0, 0, 6; delay 10 cs", 0, false },
        [&](Step&) {
            // The vector below holds bare pointers, so the strings need names that outlive it;
            // pointers into temporaries would dangle before Merge ran.
            const std::wstring a = W("in/scene.gif"), b = W("in/sticker.gif");
            std::vector<const wchar_t*> ins = { a.c_str(), b.c_str(), a.c_str() };
            // Offsets pair with the inputs by position, so the 6 belongs to the second use of the
            // scene.
            std::vector<int> offsets = { 0, 0, 6 };
            return Util::GIF::Merge(ins, offsets, W("out/merge.gif").c_str(), 10) == S_OK;
        });
    timed({ "CreateCompatibleImage: sticker frame 0 at 120x80", { "in/sticker.gif" }, "out/compatible.gif", "", 0,
              false },
        [&](Step& step) {
            CxImage copy;
            if (Util::GIF::CreateCompatibleImage(sticker[0], 120, 80, &copy) != 0)
                return false;
            // IsIndexed comes first so that the palette is only read when there is one. The
            // comparison covers the sticker's six inks and ignores rgbReserved.
            const bool samePalette = copy.IsIndexed() && copy.GetTransIndex() == sticker[0].GetTransIndex()
                && std::equal(copy.GetPalette(), copy.GetPalette() + kInkCount, sticker[0].GetPalette(),
                    [](const RGBQUAD& a, const RGBQUAD& b) {
                        return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
                    });
            step.note = samePalette ? "palette and transparent index kept" : "palette NOT kept";
            return samePalette
                && WriteWith(W("out/compatible.gif"), [&](CxFile* f) { return copy.Encode(f, CXIMAGE_FORMAT_GIF); });
        });
    {
        // The yellow is the face entry itself and must be found exactly; the green is in no entry,
        // so the call must report that its index is not an exact match. Both lookups are timed
        // together, and the clock is stopped before the note is put together.
        Step s { "GetPaletteIndex on sticker frame 0", { "in/sticker.gif" }, "", "", 0, false };
        const auto t0 = std::chrono::steady_clock::now();
        unsigned char face = 0, green = 0;
        const int exact = Util::GIF::GetPaletteIndex(sticker[0], 255, 210, 40, face);
        const int nearest = Util::GIF::GetPaletteIndex(sticker[0], 20, 200, 40, green);
        s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        s.ok = exact == 1 && face == kFace && nearest == 0;
        s.note = "face yellow (255,210,40): index " + std::to_string(face) + (exact ? ", exact" : ", not exact")
            + "; green (20,200,40): nearest index " + std::to_string(green) + (nearest ? ", exact" : ", not exact");
        steps.push_back(s);
    }
    // The result is only kept here, so the console table still appears when the page could not be
    // written.
    const bool indexOk = WriteIndex(dir, steps);

    int failures = 0;
    struct Line {
        std::string what, file, result;
        double ms;
    };
    std::vector<Line> lines;
    // Four is the length of the headings "step" and "file"; the columns then widen to their
    // longest entry.
    size_t w0 = 4, w1 = 4;
    for (const Step& s : steps) {
        Line l { s.what, s.output.empty() ? "-" : dir + "/" + s.output, "", s.ms };
        // Describe opens and decodes the written file again, so the table reports what is really
        // on disk.
        l.result = !s.ok ? "FAILED" : s.output.empty() ? s.note : Describe(l.file);
        w0 = std::max(w0, l.what.size());
        w1 = std::max(w1, l.file.size());
        lines.push_back(l);
        if (!s.ok)
            ++failures;
    }
    // The star in a printf width takes an int, not a size_t.
    const int a = static_cast<int>(w0), b = static_cast<int>(w1);
    std::printf("%-*s  %-*s  %8s  %s\n", a, "step", b, "file", "ms", "result");
    for (const Line& l : lines)
        std::printf("%-*s  %-*s  %8.1f  %s\n", a, l.what.c_str(), b, l.file.c_str(), l.ms, l.result.c_str());
    fs::path index = fs::absolute(fs::u8path(dir) / "index.html", ec);
    std::printf("\nOpen %s in a browser.\n", index.u8string().c_str());
    if (!indexOk) {
        Complain(dir + "/index.html: could not be written");
        return kExitFailed;
    }
    if (failures > 0) {
        Complain(std::to_string(failures) + " demo step(s) failed");
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace utilgif

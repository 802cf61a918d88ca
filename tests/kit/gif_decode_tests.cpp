// GIF decoding: the gif-test-suite and giflib's pictures, the classes where browsers and grouping
// decoders part, the probe, damage, the frame budget.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport.h>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

#include "GifFixtures.h"

namespace {

using GifFixtures::Bytes;
using GifFixtures::FrameArray;
using GifFixtures::GifBuilder;
using GifFixtures::Load;
using GifFixtures::Lzw;
using GifFixtures::Px;
using GifFixtures::Rgb;
using GifFixtures::Rgba;

// Index 0 is red, 1 green, 2 blue and 3 white, and most of the hand-made files below draw with
// this table. Any index of 4 or more lies past its end, which the rows about indices past the
// table rely on.
const std::vector<Rgb> kFour = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };

// --- The gif-test-suite -----------------------------------------------------------------------

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// Reads the file into section, then key, then value. Keys that stand before the first section
// header land under the empty section name. A path that cannot be opened gives an empty map rather
// than an error, so it shows up later, when CheckSuiteCase asks for "config" with at() and that
// throws.
Ini ReadIni(const std::filesystem::path& path)
{
    Ini ini;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // For "[config]" the bracket is found at 7, so six characters from position 1 are
            // taken: "config".
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // The first " = " splits the line, so a value that holds another one stays whole.
        const size_t eq = line.find(" = ");
        // A key with an empty value has nothing after its equals sign, so " = " is not found in
        // it. The second branch stores such a key with an empty string. Without it, at("frames")
        // would throw for a case that lists no frames, instead of telling the caller that the list
        // is empty.
        if (eq != std::string::npos)
            ini[section][line.substr(0, eq)] = line.substr(eq + 3);
        else if (line.size() >= 2 && line.compare(line.size() - 2, 2, " =") == 0)
            ini[section][line.substr(0, line.size() - 2)] = "";
    }
    return ini;
}

// Empty parts are dropped, so an empty string gives an empty vector and not one empty name.
// CheckSuiteCase takes that empty vector as the sign that the decoder must refuse the file.
std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// GetGifLoops for the suite's loop-count: no loop extension is "0" there and -1 here, and
// "infinite" (a NETSCAPE2.0 count of 0) is 0 here.
int32_t ExpectedLoops(const std::string& conf)
{
    if (conf == "infinite")
        return 0;
    // std::stoi throws when the text does not start with a number, so an unknown word ends the
    // test instead of passing as a count. "3" stays 3 and "0" becomes -1.
    const int32_t n = std::stoi(conf);
    return n == 0 ? -1 : n;
}

// Where our behaviour departs from a .conf on purpose: we follow what browsers show.
enum class Kind {
    Refused, // the .conf has frames; we refuse the file
    PerImage, // one frame per image: the .conf's frames are ours at each delayed image and the last
    Decoded, // the .conf has no frames; we show `frames` of them
    NoLoopCount, // the .conf's frames, but without a loop count (-1)
    Grown, // the canvas grows to take in the first image; the .conf's frames are its top-left
};
// One case that is not held to its .conf as written. The name must equal a line of the suite's
// TESTS list, as FindDeparture compares the whole string. The reason is put in the trace, so a
// failing case prints it.
struct Departure {
    const char* name;
    Kind kind;
    int frames; // Decoded: how many; Grown: the canvas's side
    const char* why;
};
// A case that is not listed here must match its .conf image for image. A name that matches no case
// is never looked up and causes no failure, so a misspelt row shows up as the real case failing.
const Departure kDepartures[] = {
    { "max-codes", Kind::Refused, 0,
        "LZW minimum code size 11: GIF89a's end at 8 bits a pixel; Chromium decodes no pixel of it either" },
    { "images-combine", Kind::PerImage, 0,
        "browsers play every image as a frame; the suite draws images without a delay into the next" },
    { "images-overlap", Kind::PerImage, 0, "one frame per image, as browsers play it" },
    { "high-color", Kind::PerImage, 0, "one frame per image, as browsers play it: each adds its colours" },
    { "animation-multi-image", Kind::PerImage, 0, "one frame per image, as browsers play it" },
    { "animation-multi-image-explicit-zero-delay", Kind::PerImage, 0, "one frame per image, delay 0 kept" },
    { "dispose-restore-previous", Kind::PerImage, 0,
        "the undelayed background image is a frame of its own, as browsers play it" },
    { "plain-text", Kind::Decoded, 1, "browsers ignore the text and show the image" },
    { "invalid-colors", Kind::Decoded, 1, "an index past the colour table shows opaque black, as in Chromium" },
    { "gif87a-animation", Kind::NoLoopCount, 0,
        "the file has no loop extension: no loop count, and browsers play it once, not forever" },
    { "image-outside-bg", Kind::Grown, 4, "Chromium and Firefox grow the canvas to take in the first image" },
    { "image-overlap-bg", Kind::Grown, 3, "Chromium and Firefox grow the canvas to take in the first image" },
};

// The top-left width x height of a frame's RGBA.
Bytes TopLeft(const Bytes& rgba, uint32_t frameWidth, uint32_t width, uint32_t height)
{
    // Rows are copied one at a time because the source's row length is frameWidth pixels, not
    // width. With a frame 4 wide and a width of 3, row 1 starts at byte 16 and gives 12 bytes. The
    // width and height must not exceed the frame's own. When the width is equal to the frame's,
    // whole rows are copied.
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        out.insert(out.end(), rgba.begin() + (size_t(y) * frameWidth) * 4,
            rgba.begin() + (size_t(y) * frameWidth + width) * 4);
    return out;
}

// The pointer returned leads into the static table and needs no release. Null means that the case
// has no departure, and CheckSuiteCase tests for it before each use.
const Departure* FindDeparture(const std::string& name)
{
    for (const Departure& d : kDepartures)
        if (name == d.name)
            return &d;
    return nullptr;
}

// Decodes one case twice, all frames with Load and a single one with CxImage, settles which Kind
// applies, then compares size, loops, delays and pixels. An ASSERT that fails in here returns from
// this helper alone, so the calling loop goes on with the next case.
void CheckSuiteCase(const std::filesystem::path& dir, const std::string& name)
{
    SCOPED_TRACE(name);
    const Ini conf = ReadIni(dir / (name + ".conf"));
    const auto& config = conf.at("config");
    const std::vector<uint8_t> file = ReadBytes(dir / config.at("input"));
    const std::vector<std::string> frames = Split(config.at("frames"));
    const Departure* departure = FindDeparture(name);
    SCOPED_TRACE(departure != nullptr ? departure->why : "as its .conf");

    FrameArray got = Load(file);
    // No frame is set on the probe, so it decodes the first one. The format is passed as unknown,
    // which leaves the type to be found from the bytes; that is why GetType is checked further
    // down.
    CxImage probe;
    CxMemFile probeIn(file.data(), static_cast<uint32_t>(file.size()));
    const bool probed = probe.Decode(&probeIn, CXIMAGE_FORMAT_UNKNOWN);
    const uint32_t confWidth = static_cast<uint32_t>(std::stoul(config.at("width")));
    const uint32_t confHeight = static_cast<uint32_t>(std::stoul(config.at("height")));
    // A grown canvas is square in both suite cases that have one, so a single number in the table
    // serves as width and height.
    const bool grown = departure != nullptr && departure->kind == Kind::Grown;
    const uint32_t w = grown ? uint32_t(departure->frames) : confWidth;
    const uint32_t h = grown ? uint32_t(departure->frames) : confHeight;

    // A listed departure decides first. Otherwise an empty frame list means refusal, and any other
    // case gets PerImage with a null departure. That null matters below: it switches off the
    // grouping filter, so each image must then match a frame of the .conf.
    const Kind kind = departure != nullptr ? departure->kind : frames.empty() ? Kind::Refused : Kind::PerImage;
    if (kind == Kind::Refused) {
        // Refusal has one shape for both ways of decoding: a count of 0 with a null array from the
        // load, and false from the probe.
        EXPECT_EQ(got.count, 0);
        EXPECT_EQ(got.frames, nullptr);
        EXPECT_FALSE(probed);
        return;
    }
    ASSERT_TRUE(probed);
    // ASSERT and not EXPECT, since the lines below read frames[0].
    ASSERT_GE(got.count, 1);
    EXPECT_EQ(probe.GetType(), uint32_t(CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(probe.GetNumFrames(), got.count);
    EXPECT_EQ(Rgba(probe), Rgba(got.frames[0]));
    const int32_t loops = kind == Kind::NoLoopCount ? -1 : ExpectedLoops(config.at("loop-count"));
    // Every frame is a whole canvas, not the rectangle of its image, and every frame carries the
    // loop count of the file.
    for (int i = 0; i < got.count; ++i) {
        ASSERT_EQ(got.frames[i].GetWidth(), w);
        ASSERT_EQ(got.frames[i].GetHeight(), h);
        EXPECT_EQ(got.frames[i].GetGifLoops(), loops);
        EXPECT_EQ(got.frames[i].GetType(), uint32_t(CXIMAGE_FORMAT_GIF));
    }
    // The .conf of such a case names no frames, so there are no pixel files to compare with. The
    // count, and the probe's agreement with the load, are what can be checked.
    if (kind == Kind::Decoded) {
        EXPECT_EQ(got.count, departure->frames);
        return;
    }
    // Where the suite groups, its frames are ours at each image with a delay, and the last.
    std::vector<int> shown;
    // Picks the indices of our frames that the suite has as well. With delays 0, 0, 10, 0 in a
    // listed PerImage case, it keeps 2, for its delay, and 3, as the last. For the other kinds,
    // and for a case without a departure, it keeps every index.
    for (int i = 0; i < got.count; ++i)
        if (kind != Kind::PerImage || departure == nullptr || got.frames[i].GetFrameDelay() > 0 || i + 1 == got.count)
            shown.push_back(i);
    // Must hold before the loop below, which uses one index for both lists.
    ASSERT_EQ(shown.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(frames[k]);
        const auto& f = conf.at(frames[k]);
        const CxImage& frame = got.frames[shown[k]];
        // For a grown canvas this cuts away the added right and lower part. In the other cases w
        // equals the .conf's width, so the whole frame is compared.
        EXPECT_EQ(TopLeft(Rgba(frame), w, confWidth, confHeight), ReadBytes(dir / f.at("pixels")));
        const auto delay = f.find("delay");
        // A frame section without a delay key stands for a delay of 0.
        EXPECT_EQ(frame.GetFrameDelay(), delay == f.end() ? 0u : std::stoul(delay->second));
    }
}

// Runs each name of the TESTS list through CheckSuiteCase. The corpus directory is required first,
// by the macro, before anything in it is opened.
TEST(GifSuite, EveryCaseMatchesItsConf)
{
    const auto dir = CorpusDir() / "gif-test-suite";
    UTILGIF_REQUIRE_DIR(dir);
    std::ifstream list(dir / "TESTS");
    std::string name;
    int cases = 0;
    while (std::getline(list, name)) {
        if (name.empty())
            continue;
        ++cases;
        CheckSuiteCase(dir, name);
    }
    // A list that is missing or cut short would leave the loop with little or nothing to do, and
    // the test would pass without checking the suite. The fixed number catches that, and it has to
    // change together with the suite.
    EXPECT_EQ(cases, 84);
}

// --- giflib's pictures -----------------------------------------------------------------------

// giflib's references draw every image over the screen filled with the background colour, with
// transparent pixels in their palette colour: our last frame, where a pixel transparent here may
// be either.
TEST(GiflibPictures, LastFrameMatchesReference)
{
    const auto dir = CorpusDir() / "giflib";
    UTILGIF_REQUIRE_DIR(dir);
    const char* const kPictures[]
        = { "fire", "gifgrid", "porsche", "solid2", "treescap-interlaced", "treescap", "welcome2", "x-trans" };
    for (const char* name : kPictures) {
        SCOPED_TRACE(name);
        const Bytes file = ReadBytes(dir / "pic" / (std::string(name) + ".gif"));
        const Bytes reference = ReadBytes(dir / "tests" / (std::string(name) + ".rgb"));
        const FrameArray all = Load(file);
        ASSERT_GE(all.count, 1);
        const CxImage& image = all.frames[all.count - 1];
        const size_t w = image.GetWidth(), h = image.GetHeight();
        // The reference holds three bytes a pixel and no alpha. Its size is checked before the
        // loop, which indexes it by our width and height.
        ASSERT_EQ(reference.size(), w * h * 3);
        // Byte 11 of a GIF is the index of the background colour, and the global table starts at
        // byte 13 with three bytes an entry. For index 2 the colour is at bytes 19, 20 and 21.
        // This needs a file that has a global table.
        const Rgb bg { file[13 + 3 * file[11]], file[14 + 3 * file[11]], file[15 + 3 * file[11]] };
        const RGBQUAD trans = image.GetTransColor();
        size_t mismatches = 0;
        for (size_t i = 0; i < w * h; ++i) {
            // The position i runs row by row: in a picture 10 wide, 23 is x 3, y 2. The last
            // argument asks for the alpha, which comes back in rgbReserved.
            const RGBQUAD c = image.GetPixelColor(int32_t(i % w), int32_t(i / w), true);
            const uint8_t* r = &reference[i * 3];
            const auto is = [&](uint8_t red, uint8_t green, uint8_t blue) {
                return r[0] == red && r[1] == green && r[2] == blue;
            };
            // An opaque pixel has to equal the reference exactly. A transparent one counts as a
            // mismatch when the reference has neither the background colour nor the colour of the
            // transparent palette entry.
            if (c.rgbReserved != 0 ? !is(c.rgbRed, c.rgbGreen, c.rgbBlue)
                                   : !is(bg.r, bg.g, bg.b) && !is(trans.rgbRed, trans.rgbGreen, trans.rgbBlue))
                ++mismatches;
        }
        // Mismatches are counted and checked once for each picture, so a wrong picture gives one
        // failure with a number and not one for each pixel.
        EXPECT_EQ(mismatches, 0u);
    }
}

// Both files still give one frame: an image that is cut short, or that has no pixels, does not
// take the canvas away.
TEST(GiflibPictures, MalformedReproducersEndCleanly)
{
    const auto dir = CorpusDir() / "giflib" / "malformed-cve";
    UTILGIF_REQUIRE_DIR(dir);
    struct Row {
        const char* file;
        int frames;
    };
    const Row kRows[] = {
        { "cve-2005-2974-partial-treescap.gif", 1 }, // its only image is cut short: the pixels that came
        { "cve-2019-15133-zero-height-treescap.gif", 1 }, // an image without pixels: the empty screen
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.file);
        const FrameArray got = Load(ReadBytes(dir / row.file));
        EXPECT_EQ(got.count, row.frames);
        // The array is non-null exactly when there are frames, so a caller may test either one.
        EXPECT_EQ(got.frames != nullptr, row.frames > 0);
    }
}

// --- Hand-made damage ------------------------------------------------------------------------

Bytes TwoFrames(const std::function<void(GifBuilder&)>& second)
{
    // Starts a 2x1 file with one image, red then green, with a delay of 10, and lets the callback
    // append the rest. No trailer is added here: a callback that wants a complete file has to
    // write it, and one that stops in the middle of a block leaves a file cut at that very place.
    GifBuilder b;
    b.Screen(2, 1, kFour).Control(0, 10).Image(0, 0, 2, 1, { 0, 1 });
    second(b);
    return b.Data();
}

// The number of bytes dropped must not be larger than the size, since the subtraction is unsigned
// and would wrap.
Bytes Cut(Bytes b, size_t drop)
{
    b.resize(b.size() - drop);
    return b;
}

// Copies exactly six bytes, not up to a null, so that "GIF8\0\0" puts its two zero bytes into the
// file. Both the signature and the file need at least six bytes.
Bytes WithSignature(Bytes b, const char* signature)
{
    std::copy(signature, signature + 6, b.begin());
    return b;
}

// Where Chromium, whose decoder the browsers of most users run, reads a file its own way: the
// signature, the graphic control extension's shape, and a canvas that grows to take in the first
// image. Each row: the file, the frames it gives, and the first frame's size.
TEST(GifAsChromium, SignatureControlExtensionAndCanvas)
{
    const Bytes one = GifBuilder().Screen(2, 1, kFour).Image(0, 0, 2, 1, { 0, 1 }).Trailer().Data();
    // Puts the given bytes between the screen and an otherwise good image, so the extension alone
    // decides the outcome. In the accepted form 0x21 0xF9 opens the block, 4 is its size, then
    // come the flags, the delay as 10 and 0 with the low byte first, the transparent index, and 0
    // as terminator.
    const auto withControl = [](std::initializer_list<uint8_t> control) {
        return GifBuilder().Screen(2, 1, kFour).Raw(control).Image(0, 0, 2, 1, { 0, 1 }).Trailer().Data();
    };
    struct Row {
        const char* what;
        Bytes file;
        int frames;
        uint32_t width, height;
    };
    // The order of the rows matters, as the check after the loop takes row 12 by its number. A
    // grown side is the image's offset plus its size: a 2x1 image at 1,2 on an empty screen gives
    // 3x3, and a 1x1 image at 5,5 gives 6x6.
    const Row kRows[] = {
        { "GIF89a", one, 1, 2, 1 },
        { "GIF87a", WithSignature(one, "GIF87a"), 1, 2, 1 },
        { "GIF88a: refused, as Chromium, Pillow and ImageMagick refuse it", WithSignature(one, "GIF88a"), 0, 0, 0 },
        { "GIF89b", WithSignature(one, "GIF89b"), 0, 0, 0 },
        { "GIF8 and nothing of a version", WithSignature(one, "GIF8\0\0"), 0, 0, 0 },
        { "control extension of 4 bytes", withControl({ 0x21, 0xF9, 4, 0, 10, 0, 0, 0 }), 1, 2, 1 },
        { "control extension with a sub-block after its 4 bytes",
            withControl({ 0x21, 0xF9, 4, 0, 10, 0, 0, 2, 'x', 'y', 0 }), 0, 0, 0 },
        { "control extension of 5 bytes", withControl({ 0x21, 0xF9, 5, 0, 10, 0, 0, 0, 0 }), 0, 0, 0 },
        { "control extension of 3 bytes", withControl({ 0x21, 0xF9, 3, 0, 10, 0, 0 }), 0, 0, 0 },
        { "control extension without a sub-block", withControl({ 0x21, 0xF9, 0 }), 0, 0, 0 },
        { "a bad control extension after an image ends the file there", TwoFrames([](GifBuilder& b) {
             // The image after the extension is well formed. A count of 1 therefore shows that
             // reading stops at the bad block and does not pick up again behind it.
             b.Raw({ 0x21, 0xF9, 5, 0, 10, 0, 0, 0, 0 }).Image(0, 0, 2, 1, { 2, 3 }).Trailer();
         }),
            1, 2, 1 },
        { "zero-size screen: the canvas is the first image's",
            GifBuilder().Screen(0, 0, kFour).Image(1, 2, 2, 1, { 0, 1 }).Trailer().Data(), 1, 3, 3 },
        { "the only image wholly outside the screen",
            GifBuilder().Screen(2, 2, kFour).Image(5, 5, 1, 1, { 2 }).Trailer().Data(), 1, 6, 6 },
        { "a first image of no pixels grows nothing",
            GifBuilder()
                .Screen(2, 1, kFour)
                .Descriptor(9, 9, 0, 0)
                .Raw({ 8, 0 })
                .Image(0, 0, 2, 1, { 0, 1 })
                .Trailer()
                .Data(),
            2, 2, 1 },
        { "grown past the side limit: refused",
            GifBuilder().Screen(1, 1, kFour).Image(65535, 0, 1, 1, { 0 }).Trailer().Data(), 0, 0, 0 },
        { "only the first image grows the canvas",
            TwoFrames([](GifBuilder& b) { b.Control(0, 10).Image(1, 0, 5, 5, Bytes(25, 2)).Trailer(); }), 2, 2, 1 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const FrameArray got = Load(row.file);
        ASSERT_EQ(got.count, row.frames);
        CxImage probe;
        CxMemFile in(row.file.data(), static_cast<uint32_t>(row.file.size()));
        // The probe has to accept and refuse the same files as the full load.
        ASSERT_EQ(probe.Decode(&in, CXIMAGE_FORMAT_UNKNOWN), row.frames > 0);
        // A refused file has no first frame, so the size and pixel checks below would read a null
        // array.
        if (row.frames == 0)
            continue;
        EXPECT_EQ(got.frames[0].GetWidth(), row.width);
        EXPECT_EQ(got.frames[0].GetHeight(), row.height);
        EXPECT_EQ(Rgba(probe), Rgba(got.frames[0]));
    }
    // What the grown canvas shows: the image where the file puts it, transparent elsewhere.
    const FrameArray outside = Load(kRows[12].file);
    // The canvas of this row is 6x6 with a single blue pixel in its last corner. Its blue and
    // alpha are checked there, and alpha 0 in the opposite corner.
    ASSERT_EQ(outside.count, 1);
    EXPECT_EQ(outside.frames[0].GetPixelColor(5, 5, true).rgbBlue, 255);
    EXPECT_EQ(outside.frames[0].GetPixelColor(5, 5, true).rgbReserved, 255);
    EXPECT_EQ(outside.frames[0].GetPixelColor(0, 0, true).rgbReserved, 0);
}

// The rule behind the counts is that damage costs what follows it and keeps the frames already
// made. A file gives nothing when its first image yields no pixel, while a later image counts even
// when its data is unusable.
TEST(GifDamage, EndsWithTheFramesBeforeIt)
{
    // A complete file of two images. Several rows below are shortened copies of it, so a change to
    // its layout moves the places where they are cut.
    const Bytes good = TwoFrames([](GifBuilder& b) { b.Control(0, 10).Image(0, 0, 2, 1, { 2, 3 }).Trailer(); });
    const Bytes oneImage = GifBuilder().Screen(2, 1, kFour).Image(0, 0, 2, 1, { 0, 1 }).Trailer().Data();
    // One long run of 1-byte sub-blocks that never reaches its terminator.
    Bytes endless = TwoFrames([](GifBuilder& b) { b.Raw({ 0x21, 0xFE }); });
    // Each turn adds a block of one byte: the size 1 and its content. That makes 400000 bytes
    // inside one comment extension, and the file ends with no terminating 0. The frame before it
    // has to survive.
    for (int i = 0; i < 200000; ++i)
        endless.insert(endless.end(), { 1, 'x' });
    struct Row {
        const char* what;
        Bytes file;
        int frames;
    };
    // The early cuts follow the file's layout. The signature takes bytes 0 to 5, the screen
    // descriptor 6 to 12, and the table of four colours 13 to 24. Keeping 6, 10 or 20 bytes
    // therefore ends the file after the first part, inside the second and inside the third.
    const Row kRows[] = {
        { "complete", good, 2 },
        { "header only", Bytes(good.begin(), good.begin() + 6), 0 },
        { "cut in the screen descriptor", Bytes(good.begin(), good.begin() + 10), 0 },
        { "cut in the global table", Bytes(good.begin(), good.begin() + 20), 0 },
        { "no trailer", Cut(good, 1), 2 },
        { "cut in the first image's data, after its first pixel", Cut(oneImage, 4), 1 },
        { "cut in the first image's data, before its first pixel", Cut(oneImage, 6), 0 },
        { "cut in an extension label", TwoFrames([](GifBuilder& b) { b.Raw({ 0x21 }); }), 1 },
        { "cut in a control block", TwoFrames([](GifBuilder& b) {
             // The block announces four bytes and the file ends after two of them, the flags and
             // the low byte of the delay.
             b.Raw({ 0x21, 0xF9, 4, 0, 10 });
         }),
            1 },
        { "cut in a descriptor", TwoFrames([](GifBuilder& b) {
             // Four of a descriptor's ten bytes, so there is no second image to count.
             b.Raw({ 0x2C, 0, 0, 0 });
         }),
            1 },
        { "cut in a local table", Cut(TwoFrames([](GifBuilder& b) { b.Descriptor(0, 0, 2, 1, kFour); }), 2), 1 },
        // The image counts once its descriptor and table are whole; its data shows nothing.
        { "code size 255 after a whole local table", TwoFrames([](GifBuilder& b) {
             b.Descriptor(0, 0, 2, 1, kFour).Raw({ 255, 0 });
         }),
            2 },
        { "cut in the second image's data", Cut(good, 4), 2 },
        { "endless sub-blocks", endless, 1 },
        { "LZW code past the table, only image",
            GifBuilder().Screen(2, 1, kFour).Descriptor(0, 0, 2, 1).Raw(Lzw({}, 8, { 300, 301 })).Trailer().Data(), 0 },
        { "LZW code past the next free slot, after a pixel",
            GifBuilder().Screen(2, 1, kFour).Descriptor(0, 0, 2, 1).Raw(Lzw({ 1 }, 8, { 300 })).Trailer().Data(), 1 },
        { "LZW code past the table, second image", TwoFrames([](GifBuilder& b) {
             // With code size 8 the codes 0 to 255 are pixels, 256 is clear, 257 is end and 258 is
             // the first free one. Code 400 thus names no string. The same kind of data in an only
             // image gives no frame; here it is the second image, and the frame counts.
             b.Control(0, 10).Descriptor(0, 0, 2, 1).Raw(Lzw({}, 8, { 400 })).Trailer();
         }),
            2 },
        // Whole data at each code size, which a reader taking that size would decode: refused for
        // the size alone.
        { "code size 12",
            GifBuilder().Screen(2, 1, kFour).Descriptor(0, 0, 2, 1).Raw(Lzw({ 0, 1 }, 12)).Trailer().Data(), 0 },
        { "code size 9", GifBuilder().Screen(2, 1, kFour).Descriptor(0, 0, 2, 1).Raw(Lzw({ 0, 1 }, 9)).Trailer().Data(),
            0 },
        { "code size 8", GifBuilder().Screen(2, 1, kFour).Descriptor(0, 0, 2, 1).Raw(Lzw({ 0, 1 }, 8)).Trailer().Data(),
            1 },
        { "code size 12, second image", TwoFrames([](GifBuilder& b) {
             // The same data that makes a first image fail. As a second image it still adds a
             // frame.
             b.Control(0, 10).Descriptor(0, 0, 2, 1).Raw(Lzw({ 0, 1 }, 12)).Trailer();
         }),
            2 },
        { "index past the table, second image", TwoFrames([](GifBuilder& b) {
             // The data decodes without trouble, but index 9 has no entry in the table of four.
             // That is a matter of colour and does not end the file.
             b.Control(0, 10).Image(0, 0, 2, 1, { 1, 9 }).Trailer();
         }),
            2 },
        { "plain text", TwoFrames([](GifBuilder& b) {
             // A plain-text extension with one block of one byte. It is stepped over and gives no
             // frame, so the count is that of the two images.
             b.Raw({ 0x21, 0x01, 1, 0, 0 }).Control(0, 10).Image(0, 0, 2, 1, { 2, 3 }).Trailer();
         }),
            2 },
        { "unknown block", TwoFrames([](GifBuilder& b) {
             // A block of a GIF starts with 0x21, 0x2C or 0x3B. Any other byte gives no hint of
             // the length to skip, so reading ends here with the frame already made.
             b.Raw({ 0x99, 0, 0 });
         }),
            1 },
        // Only the visible row is decompressed; the rest of the data is skipped.
        { "an image far taller than the screen",
            GifBuilder().Screen(2, 1, kFour).Image(0, 0, 2, 65535, { 0, 1 }).Trailer().Data(), 1 },
        // Disposing of an image that lies beside the screen clears nothing.
        { "images beside the screen, disposed to background", TwoFrames([](GifBuilder& b) {
             // On a screen of 2x1, an image at x 256 and another at y 300 touch no pixel, yet each
             // counts as a frame. With the one before and the one after them that makes four.
             b.Control(2, 10).Image(256, 0, 1, 1, { 0 }).Control(2, 10).Image(0, 300, 1, 1, { 0 });
             b.Control(0, 10).Image(0, 0, 2, 1, { 2, 3 }).Trailer();
         }),
            4 },
        { "zero screen: the canvas is the first image's",
            GifBuilder().Screen(0, 1, kFour).Image(0, 0, 2, 1, { 0, 1 }).Trailer().Data(), 1 },
        { "zero screen without an image", GifBuilder().Screen(0, 0, kFour).Trailer().Data(), 0 },
        { "65535 x 65535 screen", GifBuilder().Screen(65535, 65535, kFour).Image(0, 0, 1, 1, { 0 }).Trailer().Data(),
            0 },
        { "empty file", Bytes(), 0 },
        { "not a GIF", Bytes(20, 'x'), 0 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const FrameArray got = Load(row.file);
        ASSERT_EQ(got.count, row.frames);
        ASSERT_EQ(got.frames != nullptr, row.frames > 0);
        for (int i = 0; i < got.count; ++i) {
            // Every row that gives frames has a canvas two pixels wide. A new row has to keep to
            // that or bring its own width.
            EXPECT_EQ(got.frames[i].GetWidth(), 2u);
            EXPECT_TRUE(got.frames[i].IsValid());
        }
        CxImage probe;
        CxMemFile in(row.file.data(), static_cast<uint32_t>(row.file.size()));
        // The probe needs a first frame and nothing more, so it succeeds exactly where the load
        // has at least one.
        EXPECT_EQ(probe.Decode(&in, CXIMAGE_FORMAT_UNKNOWN), row.frames > 0);
    }
}

// --- LZW strings ------------------------------------------------------------------------------

// Where each code of DictionaryLzw ends: the bits written and the pixels coded up to there.
struct CodeEnd {
    // Counted from the first code on, without the code size byte and the size bytes of the
    // sub-blocks. The cut test has to take those off before it compares.
    uint64_t bits;
    uint64_t pixels;
};

// LZW data as a dictionary encoder writes it, the code width growing as giflib's encoder grows it:
// a clear code every clearEvery codes, or (0) none, so that the full table stays to the end (a
// deferred clear). Returns the code size byte, the sub-blocks and their terminator.
Bytes DictionaryLzw(const Bytes& pixels, int codeSize, uint32_t clearEvery, std::vector<CodeEnd>& ends)
{
    // For a code size of 4 the clear code is 16, the end code 17, the first free code 18 and the
    // starting width 5 bits.
    const uint32_t clear = 1u << codeSize;
    // A code has at most 12 bits and a pixel fits in 8, so the two parts of the key never overlap
    // and each pair has a key of its own.
    std::map<uint32_t, uint32_t> table; // prefix code << 8 | pixel -> code
    uint32_t next = clear + 2;
    int width = codeSize + 1;
    Bytes packed;
    uint64_t acc = 0, written = 0;
    int held = 0;
    // Packs a code with its lowest bit first, as GIF wants it. The new bits go above the ones
    // still held, then whole bytes leave from the bottom, so fewer than 8 bits remain after each
    // call. The second argument is the number of pixels coded once this code has been read.
    auto emit = [&](uint32_t code, uint64_t coded) {
        acc |= uint64_t(code) << held;
        held += width;
        written += uint64_t(width);
        for (; held >= 8; held -= 8, acc >>= 8)
            packed.push_back(static_cast<uint8_t>(acc));
        ends.push_back({ written, coded });
        // The width grows after a code is written and before the caller adds the entry belonging
        // to it, because a decoder's table is one entry behind. With code size 4, the code written
        // while next is 32 still has 5 bits, and the one after it has 6. At 12 bits, the widest a
        // GIF code can be, it stays.
        if (next >= (1u << width) && width < 12)
            ++width;
    };
    // The data opens with a clear code, which covers no pixel, so the first record says 0 pixels.
    emit(clear, 0);
    // The string matched so far, held as its code. The pixels must not be empty, since the first
    // one is read without a test.
    uint32_t current = pixels[0];
    uint32_t sinceClear = 0;
    // Extends the string while the table knows it, and writes it when it does not. For the pixels
    // 7 7 7 7 at code size 4: 7 is written and 18 becomes "7 7"; the next two pixels match 18,
    // which is written at the fourth; the last 7 follows after the loop. The recorded pixel counts
    // are 1, 3 and 4.
    for (size_t i = 1; i < pixels.size(); ++i) {
        const uint32_t key = current << 8 | pixels[i];
        const auto found = table.find(key);
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        // The string ends before pixel i, so exactly i pixels are coded at this point.
        emit(current, i);
        // Once code 4095 is taken no more strings are added, but the ones in the table stay in
        // use. With no clear codes this is how the rest of a large image is written.
        if (next < 4096)
            table[key] = next++;
        // The clear code goes out first, still at the old width, since a decoder drops its table
        // and width only after reading it. The table, the next code and the width must then be
        // reset together, or later codes would mean something else on the two sides. Clear codes
        // themselves are not counted.
        if (clearEvery != 0 && ++sinceClear == clearEvery) {
            emit(clear, i);
            table.clear();
            next = clear + 2;
            width = codeSize + 1;
            sinceClear = 0;
        }
        // The pixel that did not fit the old string starts the new one. This holds after a clear
        // as well, because codes below the clear code are the pixels themselves.
        current = pixels[i];
    }
    // The loop leaves the last string unwritten. It goes out here, before the end code.
    emit(current, pixels.size());
    emit(clear + 1, pixels.size());
    // The bits of an unfinished last byte are written with zeros above them; without this the end
    // code could lose its upper bits.
    if (held > 0)
        packed.push_back(static_cast<uint8_t>(acc));
    return GifFixtures::DataBlocks(codeSize, packed);
}

// Pixels of 16 colours that repeat with a period, with a long run now and then (a code that
// refers to the one being defined).
Bytes RepeatingPixels(size_t count)
{
    // 9973 is no multiple of either image width used below: it is 102 rows of 97 and 79 pixels
    // more, so each repeat starts in another column. The small images have 5917 pixels and end
    // before the first repeat, while the large ones have 307680 and go through it about thirty
    // times.
    Bytes period(9973);
    uint32_t state = 12345;
    for (size_t i = 0; i < period.size(); ++i) {
        // The seed is fixed and unsigned arithmetic wraps in a defined way, so each run and each
        // platform gives the same pixels.
        state = state * 1103515245u + 12345u;
        // The top four bits give an index from 0 to 15. The first 40 of each thousand pixels are
        // all 7, and such a run makes the encoder use a string in the very next code after
        // defining it, before a decoder has finished that entry.
        period[i] = i % 1000 < 40 ? 7 : static_cast<uint8_t>(state >> 28);
    }
    Bytes pixels(count);
    for (size_t i = 0; i < count; ++i)
        pixels[i] = period[i % period.size()];
    return pixels;
}

// Strings copied from earlier output: across rows, across clear codes, with the table frozen for
// the rest of an image far bigger than what the decoder keeps of its output (so that strings
// written long before are made again), and up to where the data is cut.
TEST(GifLzw, DictionaryCodedImagesDecodeToTheirPixels)
{
    // Sixteen colours go with the code size of 4. Each differs from the others, so a wrong index
    // always gives a wrong colour in the RGBA comparison.
    std::vector<Rgb> colours;
    for (uint8_t k = 0; k < 16; ++k)
        colours.push_back(
            { static_cast<uint8_t>(k * 16), static_cast<uint8_t>(255 - k * 16), static_cast<uint8_t>(k) });
    struct Row {
        const char* what;
        int width;
        int height;
        uint32_t clearEvery;
    };
    // With a clear code after 700 or 3000 codes the table stays below 4096 entries, ending at 718
    // or 3018. With 0 it fills up and stays full in the large image.
    const Row kRows[] = {
        { "small, clear codes", 97, 61, 700 },
        { "small, deferred clear", 97, 61, 0 },
        { "large, clear codes", 641, 480, 3000 },
        { "large, deferred clear", 641, 480, 0 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const Bytes pixels = RepeatingPixels(size_t(row.width) * size_t(row.height));
        std::vector<CodeEnd> ends;
        const Bytes data = DictionaryLzw(pixels, 4, row.clearEvery, ends);
        GifBuilder b;
        b.Screen(row.width, row.height, colours).Descriptor(0, 0, row.width, row.height);
        // Taken before the image data is appended, so it is the offset of the code size byte and
        // the cuts below can be counted from there.
        const size_t dataStart = b.Data().size();
        const Bytes file = b.Raw(data).Trailer().Data();

        const FrameArray whole = Load(file);
        ASSERT_EQ(whole.count, 1);
        // Compares stored indices, not colours, so it needs a frame kept in indexed form. The
        // count keeps a broken decoder from printing one failure for each pixel.
        size_t wrong = 0;
        for (int y = 0; y < row.height; ++y)
            for (int x = 0; x < row.width; ++x)
                wrong += whole.frames[0].GetPixelIndex(x, y) != pixels[size_t(y) * size_t(row.width) + size_t(x)];
        EXPECT_EQ(wrong, 0u);

        // Cut inside the data: the pixels of every code whose bits all arrived show, the rest not.
        for (const size_t keep : { data.size() / 3, data.size() / 2 + 7, data.size() - 40 }) {
            // The first kept byte is the code size, and after it each 256 bytes hold one size byte
            // and 255 of data. Keeping 600 bytes leaves 599, among them 3 size bytes, so 596 data
            // bytes or 4768 bits have arrived.
            const size_t blocks = (keep - 1) / 256 + 1; // size bytes among the kept bytes
            const uint64_t bits = 8 * uint64_t(keep - 1 - blocks);
            uint64_t arrived = 0;
            // The records rise in both numbers, so the last one that fits gives the pixels shown.
            // A code with even one bit missing adds nothing.
            for (const CodeEnd& e : ends)
                if (e.bits <= bits)
                    arrived = e.pixels;
            const FrameArray cut = Load(Bytes(file.begin(), file.begin() + static_cast<long>(dataStart + keep)));
            ASSERT_EQ(cut.count, 1);
            Bytes expected;
            for (size_t i = 0; i < pixels.size(); ++i) {
                const Rgb c = colours[pixels[i]];
                // A pixel that arrived is its table colour with full alpha. One that did not must
                // be zero in all four bytes, colour included, since the comparison covers every
                // byte.
                if (i < arrived)
                    expected.insert(expected.end(), { c.r, c.g, c.b, 255 });
                else
                    expected.insert(expected.end(), { 0, 0, 0, 0 });
            }
            // A plain truth check, so that a failure prints the length kept and not two lists that
            // hold over a million bytes each in the large image.
            EXPECT_TRUE(GifFixtures::Rgba(cut.frames[0]) == expected) << "kept " << keep << " data bytes";
        }
    }
}

// The classes where browsers and a grouping decoder part ways, each shown by pixels.
TEST(GifAsBrowsersShowIt, EachClass)
{
    // Each value is red, green, blue, alpha from the highest byte down. The first four match kFour
    // in order, K is opaque black and T is transparent with zero colour. Mixing up K and T would
    // hide the difference between a colour past the table and a pixel that never arrived.
    const uint32_t R = 0xFF0000FF, G = 0x00FF00FF, B = 0x0000FFFF, W = 0xFFFFFFFF, K = 0x000000FF, T = 0;
    Bytes fiftySix;
    {
        GifBuilder b;
        b.Screen(1, 1, kFour);
        // The control block belongs to the first image alone, so the delays are 10 and then 55
        // times 0. The last image has index 55 % 4 = 3, which is white.
        for (int i = 0; i < 56; ++i) {
            if (i == 0)
                b.Control(0, 10);
            b.Image(0, 0, 1, 1, { uint8_t(i % 4) });
        }
        fiftySix = b.Trailer().Data();
    }
    // Sixteen pixels whose data ends (end code) after six.
    const Bytes sixOfSixteen = Lzw({ 2, 2, 2, 2, 2, 2 }, 8);
    // A 2x4 image whose file ends after two rows: no end code, no terminator, no trailer.
    Bytes twoRows
        = GifBuilder().Screen(2, 4, kFour).Descriptor(0, 0, 2, 4).Raw(Lzw({ 0, 1, 2, 3 }, 8, {}, false)).Data();
    // The last byte at this point is the terminator of the sub-blocks. With it gone, the file ends
    // directly after the last data byte.
    twoRows.pop_back();
    // Transparent throughout except for its last 8 bytes, the two pixels at x 19998 and 19999 that
    // the image draws.
    Bytes wide(20000 * 4, 0);
    const Bytes end = Px({ R, G });
    std::copy(end.begin(), end.end(), wide.end() - 8);
    // Plain text: a 12-byte header block, one block of text, the terminator.
    const Bytes plainText = { 0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 1, 0, 8, 8, 1, 0, 3, 'a', 'b', 'c', 0 };

    struct Row {
        const char* what;
        Bytes file;
        std::vector<uint32_t> delays; // one per frame
        std::vector<Bytes> rgba; // per frame; empty: not compared
    };
    const Row kRows[] = {
        { "zero-delay first image",
            GifBuilder()
                .Screen(2, 1, kFour)
                .Control(0, 0)
                .Image(0, 0, 2, 1, { 0, 1 })
                .Control(0, 10)
                .Image(1, 0, 1, 1, { 2 })
                .Trailer()
                .Data(),
            { 0, 10 }, { Px({ R, G }), Px({ R, B }) } },
        { "56 images, one delayed", fiftySix,
            [] {
                // Each image needs an entry, since the number of delays is also the number of
                // frames the row expects.
                std::vector<uint32_t> d(56, 0);
                d[0] = 10;
                return d;
            }(),
            [] {
                // Only the first and the last frame are given pixels. The others stay empty, which
                // tells the loop not to compare them.
                std::vector<Bytes> f(56);
                f[0] = Px({ R });
                f[55] = Px({ W });
                return f;
            }() },
        { "first image cut after two rows", twoRows, { 0 }, { Px({ R, G, B, W, T, T, T, T }) } },
        { "first image ends after 6 of 16 pixels",
            GifBuilder().Screen(4, 4, kFour).Descriptor(0, 0, 4, 4).Raw(sixOfSixteen).Trailer().Data(), { 0 },
            { Px({ B, B, B, B, B, B, T, T, T, T, T, T, T, T, T, T }) } },
        { "a later image ends after 6 of 16 pixels, and the next one still shows",
            GifBuilder()
                .Screen(4, 4, kFour)
                .Control(1, 10)
                .Image(0, 0, 4, 4, Bytes(16, 0))
                .Control(1, 10)
                .Descriptor(0, 0, 4, 4)
                .Raw(sixOfSixteen)
                .Control(1, 10)
                .Image(3, 3, 1, 1, { 3 })
                .Trailer()
                .Data(),
            { 10, 10, 10 },
            // What never arrived shows nothing, not the frame before, and stays so for the next.
            { Bytes(), Px({ B, B, B, B, B, B, T, T, T, T, T, T, T, T, T, T }),
                Px({ B, B, B, B, B, B, T, T, T, T, T, T, T, T, T, W }) } },
        { "a 20000x1 screen", GifBuilder().Screen(20000, 1, kFour).Image(19998, 0, 2, 1, { 0, 1 }).Trailer().Data(),
            { 0 }, { wide } },
        { "a plain-text block is not drawn",
            GifBuilder().Screen(2, 1, kFour).Control(0, 10).Raw(plainText).Image(0, 0, 2, 1, { 0, 1 }).Trailer().Data(),
            { 10 }, { Px({ R, G }) } },
        { "an index past the colour table is opaque black",
            GifBuilder()
                .Screen(2, 1, kFour)
                .Image(0, 0, 2, 1, { 9, 1 })
                .Image(0, 0, 2, 1, { 0, 0 })
                .Image(0, 0, 2, 1, { 1, 200 })
                .Trailer()
                .Data(),
            { 0, 0, 0 }, { Px({ K, G }), Px({ R, R }), Px({ G, K }) } },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const FrameArray got = Load(row.file);
        // Must stop the test on a difference, because the loop below indexes the row's lists by
        // our frame number.
        ASSERT_EQ(got.count, static_cast<int>(row.delays.size()));
        for (int i = 0; i < got.count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got.frames[i].GetFrameDelay(), row.delays[size_t(i)]);
            EXPECT_EQ(got.frames[i].GetNumFrames(), got.count);
            if (!row.rgba[size_t(i)].empty()) {
                EXPECT_EQ(Rgba(got.frames[i]), row.rgba[size_t(i)]);
            }
        }
        CxImage probe;
        CxMemFile in(row.file.data(), static_cast<uint32_t>(row.file.size()));
        ASSERT_TRUE(probe.Decode(&in, CXIMAGE_FORMAT_GIF));
        EXPECT_EQ(probe.GetNumFrames(), got.count);
        EXPECT_EQ(Rgba(probe), Rgba(got.frames[0]));
        // Each frame decoded alone shows what the whole load shows, cut images before it included.
        for (int i = 1; i < got.count; ++i) {
            // A new object for each frame, with the number set before decoding, so nothing is
            // carried over from the frame before. The decoder has to work out what the earlier
            // images leave on the canvas by itself.
            CxImage alone;
            CxMemFile again(row.file.data(), static_cast<uint32_t>(row.file.size()));
            alone.SetFrame(i);
            ASSERT_TRUE(alone.Decode(&again, CXIMAGE_FORMAT_GIF)) << i;
            // This covers frames whose picture depends on earlier images, such as the last of the
            // 4x4 file: it must show the six blue pixels of the image before it along with its own
            // white one.
            EXPECT_EQ(Rgba(alone), Rgba(got.frames[i])) << "frame " << i << " alone";
        }
    }
}

// --- Compositing and storage -----------------------------------------------------------------

TEST(GifFrames, StoredIndexedWhenOnePaletteHoldsThem)
{
    // A table with all 256 entries taken leaves no room for a transparent one, which forces a
    // frame with uncovered pixels to 24 bits.
    const std::vector<Rgb> full(256, Rgb { 9, 9, 9 });
    // Shares no colour with kFour, so one table of the file cannot hold a frame that shows pixels
    // drawn from both.
    const std::vector<Rgb> otherFour = { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { 10, 11, 12 } };
    struct Row {
        const char* what;
        Bytes file;
        uint32_t bpp;
        int32_t transIndex;
        uint32_t numColors;
        Bytes rgba;
    };
    // A frame stays at 8 bits as long as one table can say everything it shows. With four colours
    // and an uncovered pixel, the transparent entry becomes index 4 and the count 5. Where the
    // table below has other colours, has no room left, or would make an opaque pixel transparent,
    // the frame goes to 24 bits, with no colours and transparent index -1.
    const Row kRows[] = {
        { "opaque, global table", GifBuilder().Screen(2, 1, kFour).Image(0, 0, 2, 1, { 3, 1 }).Trailer().Data(), 8, -1,
            4, Px({ 0xFFFFFFFF, 0x00FF00FF }) },
        { "uncovered pixel: a transparent entry is added",
            GifBuilder().Screen(2, 1, kFour).Image(0, 0, 1, 1, { 2 }).Trailer().Data(), 8, 4, 5,
            Px({ 0x0000FFFF, 0 }) },
        { "uncovered pixel, full table", GifBuilder().Screen(2, 1, full).Image(0, 0, 1, 1, { 2 }).Trailer().Data(), 24,
            -1, 0, Px({ 0x090909FF, 0 }) },
        { "the file's transparent index",
            GifBuilder().Screen(2, 1, kFour).Control(0, 0, 1).Image(0, 0, 2, 1, { 1, 0 }).Trailer().Data(), 8, 1, 4,
            Px({ 0, 0xFF0000FF }) },
        { "a local table over other colours",
            GifBuilder()
                .Screen(2, 1, kFour)
                .Control(1, 5)
                .Image(0, 0, 2, 1, { 0, 0 })
                .Control(1, 5)
                .Image(1, 0, 1, 1, { 1 }, otherFour)
                .Trailer()
                .Data(),
            24, -1, 0, Px({ 0xFF0000FF, 0x040506FF }) },
        { "a local table holding the colours below",
            GifBuilder()
                .Screen(2, 1, kFour)
                .Control(1, 5)
                .Image(0, 0, 2, 1, { 0, 0 })
                .Control(1, 5)
                .Image(1, 0, 1, 1, { 1 }, { { 255, 0, 0 }, { 0, 0, 0 } })
                .Trailer()
                .Data(),
            8, -1, 2, Px({ 0xFF0000FF, 0x000000FF }) },
        { "an opaque pixel below has the new transparent index",
            GifBuilder()
                .Screen(2, 1, kFour)
                .Control(1, 5)
                .Image(0, 0, 2, 1, { 2, 2 })
                .Control(1, 5, 2)
                .Image(1, 0, 1, 1, { 3 })
                .Trailer()
                .Data(),
            24, -1, 0, Px({ 0x0000FFFF, 0xFFFFFFFF }) },
        { "past the screen: the canvas grows to take in the first image",
            GifBuilder().Screen(2, 1, kFour).Image(1, 0, 3, 2, { 1, 2, 3, 0, 0, 0 }).Trailer().Data(), 8, 4, 5,
            Px({ 0, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF, 0, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF }) },
        { "clipped at the edge after the first image",
            GifBuilder()
                .Screen(2, 1, kFour)
                .Control(1, 5, 0)
                .Image(0, 0, 2, 1, { 0, 0 })
                .Control(1, 5, 0)
                .Image(1, 0, 3, 2, { 1, 2, 3, 0, 0, 0 })
                .Trailer()
                .Data(),
            8, 0, 4, Px({ 0, 0x00FF00FF }) },
        { "no colour table: opaque black", GifBuilder().Screen(2, 1, {}).Image(0, 0, 2, 1, { 5, 6 }).Trailer().Data(),
            24, -1, 0, Px({ 0x000000FF, 0x000000FF }) },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const FrameArray got = Load(row.file);
        ASSERT_GE(got.count, 1);
        // The expectations are about the last frame, since the rows with two images test what the
        // second does to the storage of a canvas that already has pixels.
        const CxImage& last = got.frames[got.count - 1];
        EXPECT_EQ(last.GetBpp(), row.bpp);
        EXPECT_EQ(last.GetTransIndex(), row.transIndex);
        EXPECT_EQ(last.GetNumColors(), row.numColors);
        EXPECT_EQ(Rgba(last), row.rgba);
    }
}

// An image over the whole screen, `rows` in display order, stored interlaced or not; its data
// ends after `arrive` pixels in the file's order (all when negative). Widened by one column past
// the screen's edge (index 0, clipped), it takes the way of an image that does not fit the screen;
// the first image of a file is never widened, since the canvas grows to take it in.
struct FullImage {
    // Needs at least one row, and all rows of the same length, as the width is taken from the
    // first.
    std::vector<Bytes> rows;
    bool interlace = false;
    int arrive = -1;
    std::vector<Rgb> local = {};
};

void AddFullImage(GifBuilder& b, const FullImage& im, bool widened)
{
    // The image is as large as its rows, so it covers the screen only when the caller has made the
    // screen the same size.
    const int w = static_cast<int>(im.rows[0].size());
    const int h = static_cast<int>(im.rows.size());
    std::vector<int> order;
    // Each pair is the first row and the step of an interlace pass. For 9 rows the order is 0, 8,
    // 4, 2, 6, 1, 3, 5, 7. Without interlacing every pass would walk through all rows, so only the
    // one starting at 0 adds them.
    for (const auto& pass : { std::pair<int, int> { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
        for (int y = im.interlace ? pass.first : 0; y < h; y += im.interlace ? pass.second : 1)
            if (im.interlace || pass.first == 0)
                order.push_back(y);
    Bytes pixels;
    for (int y : order) {
        pixels.insert(pixels.end(), im.rows[size_t(y)].begin(), im.rows[size_t(y)].end());
        // The extra pixel has to follow each row in the data. Put anywhere else, it would shift
        // all the pixels after it by one.
        if (widened)
            pixels.push_back(0);
    }
    // The number of pixels that arrive is counted without the extra column, so it is converted for
    // a widened image. With rows of 4 and 5 arriving, the widened data keeps 6: row 0 with its
    // extra pixel, and one pixel of row 1. Both forms then lack the same visible pixels.
    if (im.arrive >= 0)
        pixels.resize(size_t(im.arrive / w * (w + (widened ? 1 : 0)) + im.arrive % w));
    // Code size 8 lets any index up to 255 through, which the images with indices past their table
    // need.
    b.Descriptor(0, 0, w + (widened ? 1 : 0), h, im.local, im.interlace).Raw(Lzw(pixels, 8));
}

// Compares how frames are stored as well as how they look: depth, transparent index, number of
// colours, disposal, palette and each index. Two frames may give the same RGBA from different
// palettes, and that would fail here.
void ExpectSameFrames(const FrameArray& got, const FrameArray& want)
{
    ASSERT_EQ(got.count, want.count);
    for (int i = 0; i < got.count; ++i) {
        SCOPED_TRACE(i);
        const CxImage& a = got.frames[i];
        const CxImage& b = want.frames[i];
        ASSERT_EQ(a.GetBpp(), b.GetBpp());
        EXPECT_EQ(a.GetTransIndex(), b.GetTransIndex());
        EXPECT_EQ(a.GetNumColors(), b.GetNumColors());
        EXPECT_EQ(a.GetGifDisposal(), b.GetGifDisposal());
        EXPECT_EQ(Rgba(a), Rgba(b));
        // A 24-bit frame has neither palette nor indices, so the RGBA comparison above is all
        // there is for it.
        if (a.GetBpp() != 8)
            continue;
        for (uint32_t k = 0; k < a.GetNumColors(); ++k) {
            const RGBQUAD p = a.GetPaletteColor(uint8_t(k)), q = b.GetPaletteColor(uint8_t(k));
            EXPECT_TRUE(p.rgbRed == q.rgbRed && p.rgbGreen == q.rgbGreen && p.rgbBlue == q.rgbBlue) << "entry " << k;
        }
        for (int32_t y = 0; y < int32_t(a.GetHeight()); ++y)
            for (int32_t x = 0; x < int32_t(a.GetWidth()); ++x)
                EXPECT_EQ(a.GetPixelIndex(x, y), b.GetPixelIndex(x, y)) << x << "," << y;
    }
}

// An image that covers the screen over nothing gives the frame that drawing it gives: for the
// first image, after a disposal that clears it all, and not after one that keeps what is below.
TEST(GifFrames, AnImageOverTheWholeScreenIsTheFrameDrawingIt)
{
    // A GIF table has a power of two entries, so these three become four and index 3 is black.
    // That black is what pixels past the table can use.
    const std::vector<Rgb> withBlack = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 } }; // padded with black
    const std::vector<Rgb> fullTable(256, Rgb { 9, 9, 9 });
    const FullImage opaque { { { 0, 1, 2, 3 }, { 3, 2, 1, 0 } } };
    // The rows using this name index 1, and once index 2, as transparent, so what lies below
    // decides the rest of the picture.
    const FullImage holes { { { 1, 1, 2, 1 }, { 0, 1, 3, 1 } } };
    // The indices 9, 200 and 5 are past a table of four and have to become opaque black, unless
    // one of them is the transparent index.
    const FullImage pastTable { { { 9, 1, 2, 200 }, { 5, 5, 1, 0 } } };
    // Its only index past the table is 5, which the row using it makes transparent. No black is
    // needed, so the frame can stay indexed.
    const FullImage pastTrans { { { 5, 1, 2, 5 }, { 0, 1, 2, 3 } } };
    const FullImage tall { { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 }, { 1, 1 }, { 2, 2 }, { 0, 3 }, { 3, 3 }, { 1, 0 } },
        true };
    FullImage tallCut = tall;
    tallCut.arrive = 7; // rows 0, 8 and 4, and one pixel of row 2
    FullImage cut = opaque;
    // The first row and one pixel of the second arrive; three pixels never do.
    cut.arrive = 5;
    FullImage fullTableCut = cut;
    fullTableCut.local = fullTable;
    FullImage pastBlack = pastTable;
    pastBlack.local = withBlack;

    // The callback describes the images once and draws the full ones through the function it is
    // given. The test runs it twice with different functions, so both files come from the same
    // description.
    struct Row {
        const char* what;
        std::function<void(GifBuilder&, const std::function<void(const FullImage&)>&)> images;
        uint32_t bpp; // of the last frame
        int width = 4; // the screen
        int height = 2;
    };
    const Row kRows[] = {
        { "first, opaque", [&](GifBuilder&, auto cover) { cover(opaque); }, 8 },
        { "first, the file's transparent index",
            [&](GifBuilder& b, auto cover) {
                b.Control(0, 5, 1);
                cover(holes);
            },
            8 },
        { "a transparent index past the table: an entry is added",
            [&](GifBuilder& b, auto cover) {
                b.Control(0, 5, 5);
                cover(pastTrans);
            },
            8 },
        { "a transparent index past the table, no black for the rest",
            [&](GifBuilder& b, auto cover) {
                // Index 5 is transparent, but 9 and 200 still need opaque black. The table of four
                // has none, so the frame cannot be indexed.
                b.Control(0, 5, 5);
                cover(pastTable);
            },
            24 },
        { "indices past the table, no black in it, disposal 2",
            [&](GifBuilder& b, auto cover) {
                b.Control(2, 5);
                cover(pastTable);
            },
            24 },
        { "indices past the table take its black", [&](GifBuilder&, auto cover) { cover(pastBlack); }, 8 },
        { "indices past the table, its black is the transparent entry",
            [&](GifBuilder& b, auto cover) {
                // The table's black is entry 3, which is the transparent one here, so opaque black
                // has no entry left.
                b.Control(0, 5, 3);
                cover(pastBlack);
            },
            24 },
        { "a transparent index past the table, its black for the rest",
            [&](GifBuilder& b, auto cover) {
                // Index 9 is transparent and gets an entry of its own, while 5 and 200 can take
                // the black at entry 3.
                b.Control(0, 5, 9);
                cover(pastBlack);
            },
            8 },
        { "cut: what never arrived takes a new transparent entry", [&](GifBuilder&, auto cover) { cover(cut); }, 8 },
        { "cut, the file's transparent index",
            [&](GifBuilder& b, auto cover) {
                // The file's own transparent index serves for the pixels that never arrived, so no
                // entry has to be added.
                b.Control(0, 5, 2);
                cover(cut);
            },
            8 },
        { "cut, a full table, disposal 3",
            [&](GifBuilder& b, auto cover) {
                b.Control(3, 5);
                cover(fullTableCut);
            },
            24 },
        { "cut, a full table with a transparent index",
            [&](GifBuilder& b, auto cover) {
                b.Control(0, 5, 7);
                cover(fullTableCut);
            },
            8 },
        { "interlaced", [&](GifBuilder&, auto cover) { cover(tall); }, 8, 2, 9 },
        { "interlaced, cut", [&](GifBuilder&, auto cover) { cover(tallCut); }, 8, 2, 9 },
        { "after disposal 2, kept for the image after it",
            [&](GifBuilder& b, auto cover) {
                // Disposal 2 empties the screen, so the second image lies over nothing, just as a
                // first image does. The small third image then needs that frame to have been kept
                // as a canvas to draw on.
                b.Control(2, 5);
                cover(opaque);
                b.Control(1, 5, 1);
                cover(holes);
                b.Control(0, 5, 2).Image(1, 0, 2, 1, { 3, 0 });
            },
            8 },
        { "after disposal 1: the image before shows through",
            [&](GifBuilder& b, auto cover) {
                b.Control(1, 5);
                cover(opaque);
                b.Control(0, 5, 1);
                cover(holes);
            },
            24 }, // its colour of the transparent entry shows
        { "after disposal 3: nothing below, then the first again",
            [&](GifBuilder& b, auto cover) {
                // Disposal 3 brings back what was there before the image. Before the first one
                // that was nothing, so the second again covers an empty screen.
                b.Control(3, 5, 2);
                cover(holes);
                b.Control(0, 5, 0);
                cover(opaque);
                b.Control(0, 5, 0).Image(0, 0, 1, 1, { 0 });
            },
            8 },
        { "after disposal 2 of part of the screen: the rest shows through",
            [&](GifBuilder& b, auto cover) {
                // The 2x2 image is cleared from the left half, and the right half keeps the first
                // image. In the last column the transparent pixels let indices 3 and 0 show.
                // Neither is the transparent index 1, so 8 bits are enough, unlike the row where
                // the whole image before shows through.
                b.Control(1, 5);
                cover(opaque);
                b.Control(2, 5).Image(0, 0, 2, 2, { 1, 1, 1, 1 });
                b.Control(0, 5, 1);
                cover(holes);
            },
            8 },
        { "a local table, then the global one, with disposal 2",
            [&](GifBuilder& b, auto cover) {
                b.Control(2, 5);
                cover(pastBlack);
                b.Control(2, 5);
                cover(cut);
            },
            8 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        FrameArray frames[2];
        Bytes files[2];
        // File 0 has the images exactly as large as the screen, file 1 has them one column wider.
        // The added column is clipped, so both must give the same frames.
        for (int widened = 0; widened < 2; ++widened) {
            GifBuilder b;
            b.Screen(row.width, row.height, kFour);
            int images = 0;
            // The counter runs over the images drawn through this function. In each row the first
            // image of the file goes through it, and so stays at its true width in both files.
            row.images(b, [&](const FullImage& im) { AddFullImage(b, im, widened == 1 && images++ > 0); });
            files[widened] = b.Trailer().Data();
            frames[widened] = Load(files[widened]);
        }
        ASSERT_GE(frames[0].count, 1);
        // The depth is checked against a fixed number as well, since two files that were stored
        // wrongly in the same way would still agree with each other.
        EXPECT_EQ(frames[0].frames[frames[0].count - 1].GetBpp(), row.bpp);
        ExpectSameFrames(frames[0], frames[1]);
        for (int n = 0; n < frames[0].count; ++n) {
            CxImage probe;
            // Each frame of the unwidened file is also decoded alone and must match, which covers
            // the path that keeps no array of frames.
            probe.SetFrame(n);
            CxMemFile in(files[0].data(), static_cast<uint32_t>(files[0].size()));
            ASSERT_TRUE(probe.Decode(&in, CXIMAGE_FORMAT_GIF));
            EXPECT_EQ(Rgba(probe), Rgba(frames[0].frames[n])) << "frame " << n << " alone";
        }
    }
}

TEST(GifFrames, OneFramePerImageWithItsDelayDisposalAndLoops)
{
    struct Row {
        const char* what;
        Bytes file;
        std::vector<uint32_t> delays;
        std::vector<uint8_t> disposals;
        int32_t loops;
    };
    // A control block holds for the next image and no further. An image without one has delay 0
    // and disposal 0, as the third image of the second row shows, and does not take over the
    // values of the image before. Without a loop extension the count is -1.
    const Row kRows[] = {
        { "one frame per delayed image",
            GifBuilder()
                .Screen(1, 1, kFour)
                .Loops(3)
                .Control(2, 7)
                .Image(0, 0, 1, 1, { 0 })
                .Control(3, 9)
                .Image(0, 0, 1, 1, { 1 })
                .Trailer()
                .Data(),
            { 7, 9 }, { 2, 3 }, 3 },
        { "undelayed images are frames too",
            GifBuilder()
                .Screen(1, 1, kFour)
                .Control(1, 0)
                .Image(0, 0, 1, 1, { 0 })
                .Control(1, 4)
                .Image(0, 0, 1, 1, { 1 })
                .Image(0, 0, 1, 1, { 2 })
                .Trailer()
                .Data(),
            { 0, 4, 0 }, { 1, 1, 0 }, -1 },
        { "no delays but control blocks: one frame each",
            GifBuilder()
                .Screen(1, 1, kFour)
                .Control(0, 0)
                .Image(0, 0, 1, 1, { 0 })
                .Control(0, 0)
                .Image(0, 0, 1, 1, { 1 })
                .Trailer()
                .Data(),
            { 0, 0 }, { 0, 0 }, -1 },
        { "no delays, no control blocks",
            GifBuilder().Screen(1, 1, kFour).Image(0, 0, 1, 1, { 0 }).Image(0, 0, 1, 1, { 1 }).Trailer().Data(),
            { 0, 0 }, { 0, 0 }, -1 },
        { "a loop count after the first image holds for every frame",
            GifBuilder()
                .Screen(1, 1, kFour)
                .Image(0, 0, 1, 1, { 0 })
                .Loops(5)
                .Image(0, 0, 1, 1, { 1 })
                .Trailer()
                .Data(),
            { 0, 0 }, { 0, 0 }, 5 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const FrameArray got = Load(row.file);
        ASSERT_EQ(got.count, static_cast<int>(row.delays.size()));
        for (int i = 0; i < got.count; ++i) {
            EXPECT_EQ(got.frames[i].GetFrameDelay(), row.delays[size_t(i)]);
            EXPECT_EQ(got.frames[i].GetGifDisposal(), row.disposals[size_t(i)]);
            // The loop count and the number of frames belong to the file, so they are the same in
            // each frame. The delay and the disposal differ from frame to frame.
            EXPECT_EQ(got.frames[i].GetGifLoops(), row.loops);
            EXPECT_EQ(got.frames[i].GetNumFrames(), got.count);
        }
    }
}

TEST(GifProbe, SetFrameDecodesThatFrameAndCountsAll)
{
    GifBuilder b;
    b.Screen(2, 1, kFour).Loops(0);
    // The disposals run 0, 1, 2, 3, 0, the delays 10 to 14, and the images change between the left
    // and the right pixel. Only image 2 has a transparent index. Each later frame thus depends on
    // how the images before it were disposed of, and its delay tells which frame was decoded.
    for (int i = 0; i < 5; ++i)
        b.Control(i % 4, 10 + i, i == 2 ? 0 : -1).Image(i % 2, 0, 1, 1, { uint8_t(i % 4) });
    const Bytes file = b.Trailer().Data();
    const FrameArray all = Load(file);
    ASSERT_EQ(all.count, 5);
    for (int32_t n = 0; n <= 5; ++n) {
        SCOPED_TRACE(n);
        CxImage probe;
        probe.SetFrame(n);
        CxMemFile in(file.data(), static_cast<uint32_t>(file.size()));
        // Frame numbers start at 0, so 5 is one past the last and has to fail. Frame 0 is asked
        // for with the format unknown, so the choice by content is covered as well.
        ASSERT_EQ(probe.Decode(&in, n == 0 ? CXIMAGE_FORMAT_UNKNOWN : CXIMAGE_FORMAT_GIF), n < 5);
        if (n == 5)
            continue;
        EXPECT_EQ(probe.GetNumFrames(), 5);
        EXPECT_EQ(probe.GetFrameDelay(), uint32_t(10 + n));
        EXPECT_EQ(Rgba(probe), Rgba(all.frames[n]));
    }
}

// --- The frame budget --------------------------------------------------------------------------

TEST(GifBudget, CountsPixelsAndPerFrameOverhead)
{
    struct Row {
        uint64_t frames, width, height;
        uint32_t bytes;
        bool fits;
    };
    // 268 frames of 4000000 bytes are 1072000000, just under the 1073741824 of 1 GiB; one more
    // makes 1076000000. The rows with huge numbers have products that do not fit in 64 bits, and a
    // wrapped result could look small, so they must still be turned down. No frames at all fit.
    const Row kRows[] = {
        { 1, 1000, 1000, 4, true },
        { 268, 1000, 1000, 4, true }, // 1 GiB / 4 MB
        { 269, 1000, 1000, 4, false },
        { 100000, 1, 1, 4, true },
        { 1000000, 1, 1, 4, false }, // the overhead alone is over 1 GiB
        { UINT64_MAX, 16384, 16384, 4, false },
        { 1, uint64_t(1) << 40, uint64_t(1) << 40, 4, false },
        { 0, 1, 1, 1, true },
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << r.frames << " x " << r.width << " x " << r.height);
        EXPECT_EQ(CxImageHelper::FitsFrameBudget(r.frames, r.width, r.height, r.bytes), r.fits);
    }
}

// Files that cost little to store but would exceed the budget once decoded: the load gives up at
// the frame that would pass it, and the probe, which holds one frame, still counts them all.
TEST(GifBudget, LoadGivesUpAtTheBudgetButTheProbeCounts)
{
    struct Row {
        const char* what;
        int w, h, images;
    };
    // The first row passes the budget by its number of frames, as their pixels are just 4 MB at
    // four bytes each. The second does it by size: 8192 x 8192 at four bytes is 256 MiB a frame,
    // so ten are far more than 1 GiB.
    const Row kRows[] = {
        { "a million 1x1 frames", 1, 1, 1000000 },
        { "ten frames of 64 Mpixel", 8192, 8192, 10 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        GifBuilder b;
        b.Screen(row.w, row.h, kFour);
        // Built without a screen, this holds just the control block and the image. It is made once
        // and its bytes are repeated, so each copy in the file is the same.
        const Bytes image = GifBuilder().Control(0, 1).Image(0, 0, 1, 1, { 1 }).Data();
        Bytes file = b.Data();
        for (int i = 0; i < row.images; ++i)
            file.insert(file.end(), image.begin(), image.end());
        // The trailer byte, written by hand because the images were appended outside the builder.
        file.push_back(0x3B);
        const FrameArray got = Load(file);
        // Passing the budget is not treated like damage. The frames decoded before it are not
        // handed out, and the load gives nothing.
        EXPECT_EQ(got.count, 0);
        EXPECT_EQ(got.frames, nullptr);
        if (row.w == 1) {
            CxImage probe;
            CxMemFile in(file.data(), static_cast<uint32_t>(file.size()));
            ASSERT_TRUE(probe.Decode(&in, CXIMAGE_FORMAT_UNKNOWN));
            EXPECT_EQ(probe.GetNumFrames(), row.images);
        }
    }
}

// Many small frames, every other one with a local table, all decode, each within the budget.
TEST(GifBudget, ManySmallFramesDecode)
{
    GifBuilder b;
    b.Screen(1, 1, kFour);
    // An empty table means that the image has no local one and uses the global table. The local
    // tables hold the same four colours, so the index alone decides the pixel.
    for (int i = 0; i < 20000; ++i)
        b.Control(0, 1).Image(0, 0, 1, 1, { uint8_t(i % 4) }, i % 2 ? kFour : std::vector<Rgb> {});
    const FrameArray got = Load(b.Trailer().Data());
    ASSERT_EQ(got.count, 20000);
    // The last image has index 19999 % 4 = 3, white. Being odd, it is also one of those with a
    // local table.
    EXPECT_EQ(Rgba(got.frames[19999]), Px({ 0xFFFFFFFF }));
}

} // namespace

namespace {

// Row by row, the grey level (a hex digit, grey y of 16 is 17y) of each pixel, '.' transparent.
std::string GreyRows(const CxImage& im)
{
    std::string out;
    for (int32_t y = 0; y < int32_t(im.GetHeight()); ++y) {
        if (y > 0)
            out += ' ';
        for (int32_t x = 0; x < int32_t(im.GetWidth()); ++x) {
            const RGBQUAD c = im.GetPixelColor(x, y, true);
            // Reads red alone, so it fits pictures in which the three channels are equal and a
            // multiple of 17. 255 / 17 is 15, which gives 'f'.
            out += c.rgbReserved == 0 ? '.' : "0123456789abcdef"[c.rgbRed / 17];
        }
    }
    return out;
}

// An interlaced 4x16 first image cut short, as Chromium shows it: each whole row of passes 1 to 3
// stands for the rows below it that its pass covers (7, 3, 1) until they arrive; a later image's
// missing rows stay transparent. Row y is grey y; the file stores rows 0, 8, 4, 12, 2, 6, ...
TEST(GifAsChromium, InterlacedFirstImageCutShortRepeatsItsRows)
{
    std::vector<Rgb> greys;
    // Entry i is i times 17, from 0 to 255, so the digit GreyRows prints is the index of the
    // pixel.
    for (int i = 0; i < 16; ++i)
        greys.push_back(Rgb { uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17) });
    Bytes stored;
    // Four pixels of the value y for each row, in interlaced order. A pixel in the result then
    // tells by its digit which stored row it came from.
    for (int y : { 0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15 })
        stored.insert(stored.end(), 4, uint8_t(y));
    // The image is declared as 4x16 whatever the number of pixels, so with fewer than 64 its data
    // ends early. The file itself stays complete, down to its trailer.
    const auto first = [&](size_t pixels) {
        return GifBuilder()
            .Screen(4, 16, greys)
            .Image(0, 0, 4, 16, Bytes(stored.begin(), stored.begin() + pixels), {}, true)
            .Trailer()
            .Data();
    };
    struct Row {
        const char* what;
        Bytes file;
        const char* shown; // the last frame
    };
    // With 13 pixels, rows 0, 8 and 4 are whole and row 12 has one. Row 4 fills 5 to 7, row 0
    // fills 1 to 3 and row 8 fills 9 to 15, so row 12 reads c888: its own pixel, then the fill
    // from row 8. Rows 13 to 15 stay 8, since an unfinished row is not repeated. With 2 pixels
    // nothing is whole and nothing is repeated.
    const Row kRows[] = {
        { "whole", first(64), "0000 1111 2222 3333 4444 5555 6666 7777 8888 9999 aaaa bbbb cccc dddd eeee ffff" },
        { "ends in pass 2", first(13),
            "0000 0000 0000 0000 4444 4444 4444 4444 8888 8888 8888 8888 c888 8888 8888 8888" },
        { "ends in pass 3", first(22),
            "0000 0000 2222 2222 4444 4444 6644 4444 8888 8888 8888 8888 cccc cccc cccc cccc" },
        { "ends in pass 4", first(46),
            "0000 1111 2222 3333 4444 5555 6666 7766 8888 8888 aaaa aaaa cccc cccc eeee eeee" },
        { "ends in the first row", first(2),
            "00.. .... .... .... .... .... .... .... .... .... .... .... .... .... .... ...." },
        { "a later image ends in pass 2",
            GifBuilder()
                .Screen(4, 16, greys)
                .Control(0, 10)
                .Image(0, 0, 4, 16, Bytes(64, 15))
                .Control(0, 10)
                .Image(0, 0, 4, 16, Bytes(stored.begin(), stored.begin() + 13), {}, true)
                .Trailer()
                .Data(),
            "0000 .... .... .... 4444 .... .... .... 8888 .... .... .... c... .... .... ...." },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const FrameArray got = Load(row.file);
        ASSERT_GE(got.count, 1);
        // In the last row of the table the first image is grey f all over. The missing rows must
        // come out as dots, so neither that picture nor a repeated row may show there.
        EXPECT_EQ(GreyRows(got.frames[got.count - 1]), row.shown);
    }
}

} // namespace

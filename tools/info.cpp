// info: what the kit sees in each file, as text for people or as one JSON array for scripts.

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "examine.h"

namespace utilgif {

namespace {

const char kInfoHelp[] = "usage: utilgif info [--json] FILE...\n"
                         "\n"
                         "Prints what the image kit sees in each file: type, size, frame count, per-frame delays,\n"
                         "loop count, palette sizes and transparency. --json prints one JSON array, an object per\n"
                         "file (with \"error\" for a file that cannot be read).\n"
                         "\n"
                         "Exit status: 0 when every file was read, 1 otherwise, 2 usage error.\n";

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    // Unsigned, because a signed char from 0x80 up would be negative and fall into the control
    // character branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // The escape takes six characters and the terminator a seventh.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// value must return a number that std::to_string accepts, as nothing is quoted here. An empty
// vector gives [].
template <typename T, typename F> std::string JsonArray(const std::vector<T>& items, F value)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + std::to_string(value(items[i]));
    return out + "]";
}

// "4 cs x39, 100 cs": equal neighbours folded, so 40 frames stay one line.
template <typename T, typename F> std::string Runs(const std::vector<T>& items, F text)
{
    std::string out;
    for (size_t i = 0; i < items.size();) {
        // Items are compared by their text, not their fields, so frames fold when they read the
        // same in this one column. Delays 4, 4, 100 give "4 cs x2, 100 cs".
        const std::string t = text(items[i]);
        size_t j = i + 1;
        while (j < items.size() && text(items[j]) == t)
            ++j;
        if (!out.empty())
            out += ", ";
        out += t;
        if (j - i > 1)
            out += " x" + std::to_string(j - i);
        // j is at least i + 1, so the loop always moves on, and it lands on the first item whose
        // text differs.
        i = j;
    }
    return out;
}

// The palette count is given only for 8-bit frames; any other depth is named by its bits.
std::string ColoursText(const FrameFacts& f)
{
    if (f.bpp == 8)
        return std::to_string(f.colors) + " colours";
    return std::to_string(f.bpp) + "-bit";
}

// A transparent index takes precedence over an alpha plane when a frame has both.
std::string TransText(const FrameFacts& f)
{
    if (f.transIndex >= 0)
        return "index " + std::to_string(f.transIndex);
    return f.alpha ? "alpha" : "none";
}

std::string LoopsText(int32_t loops)
{
    if (loops == 0)
        return "loops forever";
    if (loops < 0)
        return "no loop count";
    return "loop count " + std::to_string(loops);
}

void PrintText(const std::string& path, const PictureFacts& f)
{
    std::printf("%s: %s %ux%u", path.c_str(), TypeName(f.type), f.width, f.height);
    if (f.type == CXIMAGE_FORMAT_GIF)
        std::printf(", %d frame%s, %s", f.frames, f.frames == 1 ? "" : "s", LoopsText(f.loops).c_str());
    std::printf("\n");
    // framesLoaded stays false for BMP and JPEG too, so the type is tested as well; their single
    // picture needs no such note.
    const char* note = f.type == CXIMAGE_FORMAT_GIF && !f.framesLoaded ? " (first frame only)" : "";
    if (f.type == CXIMAGE_FORMAT_GIF)
        std::printf("  delays: %s%s\n",
            Runs(f.frameList, [](const FrameFacts& x) { return std::to_string(x.delay) + " cs"; }).c_str(), note);
    std::printf("  pixels: %s%s\n", Runs(f.frameList, ColoursText).c_str(), note);
    std::printf("  transparency: %s%s\n", Runs(f.frameList, TransText).c_str(), note);
}

// The per-frame arrays run in parallel: element i of each describes frame i. When
// all_frames_loaded is false they hold the first frame only, though "frames" may be larger. BMP
// and JPEG objects leave out loops, all_frames_loaded and delays.
std::string JsonObject(const std::string& path, const PictureFacts& f)
{
    const auto& fl = f.frameList;
    std::string o = "{\"path\":" + JsonString(path) + ",\"type\":" + JsonString(TypeName(f.type))
        + ",\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height)
        + ",\"frames\":" + std::to_string(f.frames);
    if (f.type == CXIMAGE_FORMAT_GIF)
        o += ",\"loops\":" + std::to_string(f.loops) + ",\"all_frames_loaded\":" + (f.framesLoaded ? "true" : "false")
            + ",\"delays\":" + JsonArray(fl, [](const FrameFacts& x) { return x.delay; });
    o += ",\"bpp\":" + JsonArray(fl, [](const FrameFacts& x) { return x.bpp; })
        + ",\"colors\":" + JsonArray(fl, [](const FrameFacts& x) { return x.colors; })
        + ",\"transparent_index\":" + JsonArray(fl, [](const FrameFacts& x) { return x.transIndex; })
        + ",\"alpha\":" + JsonArray(fl, [](const FrameFacts& x) { return x.alpha ? 1 : 0; }) + "}";
    return o;
}

} // namespace

// Handles the files one by one and carries on after a bad one, so a single failure sets the exit
// status without hiding the facts of the others.
int RunInfo(int argc, char** argv, int first)
{
    const Args args = ParseArgs(argc, argv, first, { "--json" });
    if (args.help) {
        std::fputs(kInfoHelp, stdout);
        return kExitOk;
    }
    if (!args.error.empty() || args.positional.empty())
        return Usage(args.error.empty() ? "info needs at least one FILE" : args.error, "info");
    int status = kExitOk;
    std::vector<std::string> json;
    for (const std::string& path : args.positional) {
        // An empty problem means none so far; each later check runs only while it stays empty.
        std::string problem = InputProblem(path);
        PictureFacts facts;
        if (problem.empty()) {
            const auto wide = LibraryPath(path);
            if (!wide)
                problem = path + ": not valid UTF-8";
            else if (facts = Inspect(*wide, true); !facts.decoded)
                problem = path + ": " + DescribeUndecoded(path, facts.status);
        }
        if (!problem.empty()) {
            status = kExitFailed;
            Complain(problem);
            // The failure goes to stderr and also into the array, so a script finds one object for
            // each FILE, in the order given.
            if (args.json)
                json.push_back("{\"path\":" + JsonString(path) + ",\"error\":" + JsonString(problem) + "}");
            continue;
        }
        if (args.json)
            json.push_back(JsonObject(path, facts));
        else
            PrintText(path, facts);
    }
    // Printed only after the loop, so the array is closed properly whichever files failed.
    if (args.json) {
        std::printf("[");
        for (size_t i = 0; i < json.size(); ++i)
            std::printf("%s\n%s", i ? "," : "", json[i].c_str());
        std::printf("\n]\n");
    }
    return status;
}

} // namespace utilgif

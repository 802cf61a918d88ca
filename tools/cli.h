#pragma once

// Shared pieces of the utilgif program: exit codes, argument parsing, path checks and messages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <UtilGif/gif/rules.h>

namespace utilgif {

// Exit statuses, as scripts rely on them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // the library refused or failed, or an input is unusable
constexpr int kExitUsage = 2; // the command line itself is wrong

// A requested side past the library's limit is a usage error; the delay's limit is the library's.
using Util::GIF::kMaxDelayCs;
using Util::GIF::kMaxRequestSide;

// Prints "utilgif: <text>" as one line on stderr.
void Complain(const std::string& text);
// Complains about a wrong command line, points at `utilgif COMMAND --help`, and gives kExitUsage.
int Usage(const std::string& text, const char* command);

// The shell's UTF-8 argument as a wide string, code point for code point (UTF-16 where wchar_t has
// 16 bits). Empty when the bytes are not valid UTF-8 (overlong forms and surrogates included).
std::optional<std::wstring> Utf8ToWide(const std::string& text);
// The reverse, for messages and HTML; the tool only feeds it what Utf8ToWide made.
std::string WideToUtf8(const std::wstring& text);
// A path argument as the library takes it: absolute, so that a file named "OSRoot:..." in the
// working folder is that file and not a host namespace path. Empty when it is not UTF-8.
std::optional<std::wstring> LibraryPath(const std::string& path);

struct Size {
    int32_t width = 0;
    int32_t height = 0;
};
// "WIDTHxHEIGHT" with both sides 1..kMaxRequestSide, digits only.
std::optional<Size> ParseSize(const std::string& text);
// Decimal digits only, at most max.
std::optional<uint32_t> ParseCount(const std::string& text, uint32_t max);

// Why an input path cannot be read, or empty when it is a readable regular file.
std::string InputProblem(const std::string& path);
// Why an output path cannot be written (a directory, a folder that does not exist), or empty.
std::string OutputProblem(const std::string& path);
// Size of a regular file, or -1.
int64_t FileBytes(const std::string& path);
// True when both paths lead to one file (device and inode, links followed; hard links are one).
bool SameFile(const std::string& a, const std::string& b);
// The extension after the last '.' of the file name, lower case, without the dot; empty if none.
std::string Extension(const std::string& path);
// "@N" after an input: a signed decimal offset in 32 bits.
std::optional<int32_t> ParseOffset(const std::string& text);

// Arguments of one subcommand: options with values are taken out by name, --help is noted, and an
// unknown option is a usage error.
struct Args {
    std::vector<std::string> positional;
    bool help = false;
    bool square = false;
    bool json = false;
    std::optional<std::string> delay;
    std::optional<std::string> output; // -o OUT, --output OUT, --output=OUT
    std::string error; // set when the command line is wrong
};
// allowed: the option names this subcommand knows ("--square", "--json", "--delay", "-o").
Args ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& allowed);

} // namespace utilgif

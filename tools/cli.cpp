/*
 * Turns the words of a command line into checked values, and words the complaints about those that
 * don't fit. The parsers answer bad input with an empty optional, ParseArgs with a text in
 * Args::error, and the path checks with a message that is empty when nothing is wrong, so the
 * caller decides what to print. Sizes and offsets both read their digits through ParseCount. Paths
 * travel as UTF-8 strings and become file system paths through u8path.
 */
#include "cli.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <UtilGif/host/ZuText.h>

namespace fs = std::filesystem;

namespace utilgif {

void Complain(const std::string& text)
{
    std::fprintf(stderr, "utilgif: %s\n", text.c_str());
}

// Returns the exit code, so that a command can complain and leave in one statement.
int Usage(const std::string& text, const char* command)
{
    Complain(text);
    std::fprintf(stderr, "Try 'utilgif %s --help'.\n", command);
    return kExitUsage;
}

std::optional<std::wstring> Utf8ToWide(const std::string& text)
{
    std::wstring out;
    if (!ZuText::Utf8ToWide(text.data(), text.size(), out))
        return std::nullopt;
    return out;
}

std::string WideToUtf8(const std::wstring& text)
{
    std::string out;
    ZuText::WideToUtf8(text.c_str(), out);
    return out;
}

// The path need not exist, as absolute only puts the current folder in front of a relative one. If
// even that fails, the path goes on as given.
std::optional<std::wstring> LibraryPath(const std::string& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::u8path(path), ec);
    return Utf8ToWide(ec ? path : absolute.u8string());
}

std::optional<uint32_t> ParseCount(const std::string& text, uint32_t max)
{
    // UINT32_MAX has ten digits. The limit also keeps the sum below 10^10, so 64 bits can't
    // overflow. Leading zeros count towards it: eleven digits are refused whatever their value.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Compared while still 64 bits wide, so the cast below loses nothing.
    if (value > max)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<Size> ParseSize(const std::string& text)
{
    // Only the first x splits. A missing side or a second x is left for ParseCount to refuse, as
    // an empty text or a non-digit.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos)
        return std::nullopt;
    const auto w = ParseCount(text.substr(0, x), kMaxRequestSide);
    const auto h = ParseCount(text.substr(x + 1), kMaxRequestSide);
    // ParseCount takes 0 as a number, so empty sizes have to be refused here.
    if (!w || !h || *w == 0 || *h == 0)
        return std::nullopt;
    return Size { static_cast<int32_t>(*w), static_cast<int32_t>(*h) };
}

std::string InputProblem(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    const fs::file_status st = fs::status(p, ec);
    if (!fs::exists(st))
        return path + ": no such file";
    // Asked before the test for a regular file, which a directory would fail as well, with a
    // vaguer message.
    if (fs::is_directory(st))
        return path + ": is a directory, not a picture";
    if (!fs::is_regular_file(st))
        return path + ": not a regular file";
    // The status doesn't tell whether this user may read the file, so opening it is tried.
    std::ifstream probe(p, std::ios::binary);
    if (!probe)
        return path + ": cannot be read (" + std::strerror(errno) + ")";
    return {};
}

std::string OutputProblem(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    // An empty path would pass the checks below: it is no directory, and its empty parent would
    // become the current folder.
    if (path.empty())
        return "the output path is empty";
    if (fs::is_directory(p, ec))
        return path + ": is a directory; give a file name";
    // A bare name such as "out.gif" has an empty parent, which is_directory would not find.
    fs::path parent = p.parent_path();
    if (parent.empty())
        parent = ".";
    if (!fs::is_directory(parent, ec))
        return path + ": folder " + parent.u8string() + " does not exist";
    return {};
}

int64_t FileBytes(const std::string& path)
{
    std::error_code ec;
    const auto bytes = fs::file_size(fs::u8path(path), ec);
    return ec ? -1 : static_cast<int64_t>(bytes);
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return fs::equivalent(fs::u8path(a), fs::u8path(b), ec) && !ec;
}

std::string Extension(const std::string& path)
{
    // Cutting down to the file name first keeps a dot in a folder's name, as in "a.b/c", from
    // counting.
    const std::string name = fs::u8path(path).filename().u8string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot + 1);
    // Changes ASCII letters only, whatever the locale, so the bytes of longer UTF-8 characters
    // stay as they are.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::optional<int32_t> ParseOffset(const std::string& text)
{
    const bool negative = !text.empty() && text[0] == '-';
    // The negative range reaches one further: "-2147483648" has the magnitude 2147483648, which is
    // INT32_MAX + 1.
    const auto magnitude = ParseCount(negative ? text.substr(1) : text, uint32_t(INT32_MAX) + (negative ? 1u : 0u));
    if (!magnitude)
        return std::nullopt;
    // Negated in 64 bits, since that largest magnitude doesn't fit an int32_t before its sign is
    // on.
    return negative ? static_cast<int32_t>(-int64_t(*magnitude)) : static_cast<int32_t>(*magnitude);
}

// Reads from argv[first] on and stops at the first error, with what came before it already in the
// result. An option that exists but isn't in allowed ends as an unknown one, while help is taken
// for any command.
Args ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& allowed)
{
    Args args;
    auto knows = [&](const std::string& name) {
        for (const auto& a : allowed)
            if (a == name)
                return true;
        return false;
    };
    bool optionsDone = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty word are arguments too, and after "--" so is everything else.
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            args.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (arg == "--square" && knows(arg)) {
            args.square = true;
        } else if (arg == "--json" && knows(arg)) {
            args.json = true;
        } else if (arg == "--delay" && knows(arg)) {
            if (i + 1 >= argc) {
                args.error = "--delay needs a value in hundredths of a second";
                return args;
            }
            // Takes the next word whatever it looks like, so "--delay -5" stores "-5". The text
            // isn't checked here, and a later --delay replaces an earlier one.
            args.delay = argv[++i];
        } else if (arg.rfind("--delay=", 0) == 0 && knows("--delay")) {
            args.delay = arg.substr(8);
        } else if ((arg == "-o" || arg == "--output") && knows("-o")) {
            // "-o" in allowed stands for the long spellings too. Unlike the delay, a second output
            // is an error.
            if (i + 1 >= argc) {
                args.error = arg + " needs the output file";
                return args;
            }
            if (args.output) {
                args.error = "one output only: -o " + *args.output + " and " + arg + " " + argv[i + 1];
                return args;
            }
            args.output = argv[++i];
        } else if (arg.rfind("--output=", 0) == 0 && knows("-o")) {
            if (args.output) {
                args.error = "one output only: -o " + *args.output + " and " + arg;
                return args;
            }
            args.output = arg.substr(9);
        } else if (arg.size() > 1 && arg[1] >= '0' && arg[1] <= '9') {
            // A negative number is an argument, not an option: its command says what it means.
            args.positional.push_back(arg);
        } else {
            args.error = "unknown option " + arg;
            return args;
        }
    }
    return args;
}

} // namespace utilgif

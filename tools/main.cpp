// utilgif: the library's transforms from a shell. Each subcommand calls one export; the program
// adds argument checking, the reasons behind refusals, a picture inspector and a demo.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <UtilGif/gif/rules.h>

#include "cli.h"
#include "commands.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifndef UTILGIF_VERSION
#define UTILGIF_VERSION "unknown"
#endif

namespace {

// The frame limit is the library's own, as GIFScale applies it.
std::string Help()
{
    return "usage: utilgif COMMAND [ARGS...]\n"
           "\n"
           "Commands:\n"
           "  scale SRC WIDTHxHEIGHT -o DST [--square]    resize a BMP, JPEG or GIF (up to "
        + std::to_string(Util::GIF::kMaxScaleFrames)
        + " frames)\n"
          "  overlap TOP BOTTOM -o OUT [--delay CS]      draw one animated GIF over another\n"
          "  merge IN[@OFFSET]... -o OUT [--delay CS]    join equally high GIFs side by side\n"
          "  info [--json] FILE...                       show what the image kit sees in pictures\n"
          "  demo [DIR]                                  draw samples, run every operation, write index.html\n"
          "\n"
          "Every command that writes a picture takes its output with -o OUT, after its inputs; the\n"
          "output is never one of the inputs, and it is replaced only once it is complete.\n"
          "'utilgif COMMAND --help' tells more. --version prints the version.\n"
          "Exit status: 0 done, 1 refused or failed (the reason goes to stderr), 2 usage error.\n";
}

int Dispatch(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(Help().c_str(), stderr);
        return utilgif::kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Help().c_str(), stdout);
        return utilgif::kExitOk;
    }
    if (command == "--version") {
        std::printf("utilgif %s\n", UTILGIF_VERSION);
        return utilgif::kExitOk;
    }
    if (command == "scale")
        return utilgif::RunScale(argc, argv, 2);
    if (command == "overlap")
        return utilgif::RunOverlap(argc, argv, 2);
    if (command == "merge")
        return utilgif::RunMerge(argc, argv, 2);
    if (command == "info")
        return utilgif::RunInfo(argc, argv, 2);
    if (command == "demo")
        return utilgif::RunDemo(argc, argv, 2);
    utilgif::Complain("unknown command '" + command + "'");
    std::fputs("Try 'utilgif --help'.\n", stderr);
    return utilgif::kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // One call, then exit: memory freed between frames is kept for the next frame instead of
    // going back to the system, which would fault it in again, page by page, frame after frame.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
    // The library lets allocation failure propagate; here it ends in one line, not an abort.
    try {
        return Dispatch(argc, argv);
    } catch (const std::bad_alloc&) {
        utilgif::Complain("out of memory");
    } catch (const std::exception& e) {
        utilgif::Complain(std::string("unexpected failure: ") + e.what());
    }
    return utilgif::kExitFailed;
}

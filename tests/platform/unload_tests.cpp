// A host that loads UtilGif at run time, scales a picture on a worker thread and unloads the
// library while that worker still lives: every module of the library is gone from the process at
// once. A module whose thread-local objects still wait for a thread's exit stays mapped. This
// program is linked against none of the modules.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "LingeringWorker.h"
#include "TestSupport.h"
#include "TinyBmp.h"
#include "TinyGif.h"

namespace {

// Util::GIF::GIFScale(const wchar_t*, const wchar_t*, int, int, int)
using ScaleFn = long (*)(const wchar_t*, const wchar_t*, int, int, int);
constexpr const char* kScaleSymbol = "_ZN4Util3GIF8GIFScaleEPKwS2_iii";

const char* const kModules[] = { "libUtilGif.so", "libxImage.so", "libCommon.so" };

// The library's modules still mapped into this process.
std::vector<std::string> MappedModules()
{
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    for (const char* module : kModules)
        if (all.find(module) != std::string::npos)
            found.push_back(module);
    return found;
}

std::string Join(const std::vector<std::string>& names)
{
    std::string all;
    for (const std::string& name : names)
        all += (all.empty() ? "" : ", ") + name;
    return all;
}

struct Source {
    const char* name;
    const char* file;
    std::vector<uint8_t> (*make)();
};
const Source kSources[] = {
    { "Bmp", "in.bmp", [] { return TinyBmp::Picture(48, 48); } },
    { "Gif", "in.gif", [] { return TinyGif::Animation(48, 48, 4); } }, // through the colour reducer
};

void PrintTo(const Source& source, std::ostream* os)
{
    *os << source.name;
}

class Unload : public ::testing::TestWithParam<Source> { };

TEST_P(Unload, ModulesGoWhileTheWorkerLives)
{
    const Source& source = GetParam();
    ASSERT_TRUE(MappedModules().empty()) << Join(MappedModules()) << " loaded before the test";

    const std::filesystem::path dir
        = std::filesystem::temp_directory_path() / ("utilgif-unload-" + std::to_string(::getpid()) + "-" + source.name);
    std::filesystem::create_directories(dir);
    const std::filesystem::path in = dir / source.file, out = dir / (std::string("out-") + source.file);
    ASSERT_TRUE(WriteBytes(in, source.make()));

    void* library = dlopen(UTILGIF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto scale = reinterpret_cast<ScaleFn>(dlsym(library, kScaleSymbol));
    ASSERT_NE(scale, nullptr) << dlerror();

    long result = -1;
    std::vector<std::string> whileAlive;
    RunOnLingeringWorker([&] { result = scale(in.wstring().c_str(), out.wstring().c_str(), 96, 96, 1); },
        [&] {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(dlclose(library), 0);
            whileAlive = MappedModules();
        });
    EXPECT_TRUE(whileAlive.empty()) << Join(whileAlive) << " still mapped after dlclose";
    EXPECT_TRUE(MappedModules().empty()) << Join(MappedModules()) << " still mapped after the worker left";
    EXPECT_GT(std::filesystem::file_size(out), 0u);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Sources, Unload, ::testing::ValuesIn(kSources),
    [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

} // namespace

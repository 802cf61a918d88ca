#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Outside pictures: present on CI and developer machines, absent from a user's fresh clone.
inline std::filesystem::path CorpusDir()
{
    return std::filesystem::path(UTILGIF_CORPUS_DIR);
}
inline std::filesystem::path BenchDir()
{
    return std::filesystem::path(UTILGIF_BENCH_DIR);
}

// Built with AddressSanitizer (GCC says so with a macro, clang through __has_feature), whose
// allocator and shadow memory change what heap measurements see.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#define UTILGIF_REQUIRE_DIR(dir)                                                                                       \
    do {                                                                                                               \
        if (!std::filesystem::is_directory(dir))                                                                       \
            GTEST_SKIP() << "outside pictures not present: " << std::filesystem::path(dir).string();                   \
    } while (0)

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline bool WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

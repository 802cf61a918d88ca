#pragma once

// The benchmark pictures (UTILGIF_BENCH_DIR, set by bench/CMakeLists.txt), read whole.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The whole file; empty when it is absent, so a benchmark can skip.
inline std::vector<uint8_t> ReadBenchFile(const std::filesystem::path& name)
{
    std::ifstream in(std::filesystem::path(UTILGIF_BENCH_DIR) / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Outside pictures: present on CI and developer machines, absent from a user's fresh clone.
inline std::filesystem::path CorpusDir()
{
    return std::filesystem::path(UTILGIF_CORPUS_DIR);
}
inline std::filesystem::path BenchDir()
{
    return std::filesystem::path(UTILGIF_BENCH_DIR);
}

#define UTILGIF_REQUIRE_DIR(dir)                                                                                       \
    do {                                                                                                               \
        if (!std::filesystem::is_directory(dir))                                                                       \
            GTEST_SKIP() << "outside pictures not present: " << std::filesystem::path(dir).string();                   \
    } while (0)

#pragma once

// Readers for the reference renderings that outside test suites ship beside their pictures.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// RGBA rows of a PNG at 8 bits a sample, through libpng's simplified API.
inline bool ReadPng(const std::filesystem::path& p, uint32_t& w, uint32_t& h, std::vector<uint8_t>& rgba)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.string().c_str()))
        return false;
    // 16-bit references (bmpsuite's odd bit fields) hold sRGB values, not the linear ones libpng
    // would otherwise assume.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    w = image.width;
    h = image.height;
    const bool ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// RGB rows of a binary PPM with 8-bit samples and no comment lines, as libjpeg-turbo writes them.
inline bool ReadPpm(const std::filesystem::path& p, uint32_t& w, uint32_t& h, std::vector<uint8_t>& rgb)
{
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    uint32_t maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get(); // the one whitespace byte before the samples
    if (!in || magic != "P6" || maxval != 255 || w == 0 || h == 0 || w > 65535 || h > 65535)
        return false;
    rgb.resize(size_t(w) * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return bool(in);
}

// Pictures made in memory with the image libraries, for tests, the fuzz
// seeds and the benchmarks: no binary fixtures in the repository.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Packed 8-bit RGB (or RGBA where named), rows top to bottom.
struct TestPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// A picture whose left half is red and right half blue, with a light
// diagonal gradient over both, so that scaling and turning can be checked
// by colour and the encoders have something to compress.
TestPicture twoColourPicture(int width, int height);

// A baseline JPEG of the picture; app1, when not empty, is written as an
// APP1 segment (the data after the length field).
std::string jpegOf(const TestPicture& picture, const std::string& app1 = "", int quality = 90);
// A PNG; withAlpha adds an alpha channel, transparent on the right half.
std::string pngOf(const TestPicture& picture, bool withAlpha = false);
// A lossy WebP.
std::string webpOf(const TestPicture& picture);

// An EXIF APP1 block ("Exif\0\0" and little-endian TIFF data) with the
// orientation and a GPS directory holding a latitude, as a phone writes.
std::string exifWithOrientationAndGps(int orientation);

// The PNG signature and a valid IHDR claiming the size, then one empty IDAT
// and IEND: a header-only decompression bomb.
std::string pngHeaderClaiming(uint32_t width, uint32_t height);

// The decoded RGB of a JPEG (empty picture when it does not decode).
TestPicture decodedJpeg(const std::string& jpeg);

// The markers (the byte after 0xFF) of a JPEG's segments before its scan.
std::vector<int> jpegMarkers(const std::string& jpeg);

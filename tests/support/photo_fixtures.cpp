/*
 * Builds test images in memory and reads JPEGs back. twoColourPicture makes the pixels, which
 * jpegOf, pngOf and webpOf encode with libjpeg, libpng's simplified API and libwebp. Small byte
 * writers build little-endian TIFF fields for an EXIF block and big-endian, CRC-checked PNG chunks
 * for a header that claims any size. decodedJpeg and jpegMarkers take a JPEG apart again. All
 * results are binary bytes held in std::string.
 */
#include "photo_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

TestPicture twoColourPicture(int width, int height) {
  TestPicture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
      // x+y is at most width+height-2, so shade stays below 40 and 215+shade at most 254 still
      // fits a byte; for 8x4, pixel (7,3) gives 10*40/12 = 33.
      const auto shade = static_cast<uint8_t>((x + y) * 40 / (width + height));
      // With an odd width the middle column belongs to the right half: for width 5, columns 0 and
      // 1 are left.
      const bool left = x < width / 2;
      p[0] = left ? static_cast<uint8_t>(215 + shade) : shade;
      p[1] = shade;
      p[2] = left ? shade : static_cast<uint8_t>(215 + shade);
    }
  }
  return picture;
}

std::string jpegOf(const TestPicture& picture, const std::string& app1, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // libjpeg's standard error handler ends the process on an error rather than returning.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows the output buffer itself; it is released with free after copying.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // TRUE limits the quantization tables to baseline values.
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // The marker must be written after start_compress and before any scanline, so it follows the
  // default JFIF APP0 segment.
  if (!app1.empty()) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is not const, but compression only reads the row.
    JSAMPROW row = const_cast<uint8_t*>(&picture.rgb[static_cast<size_t>(info.next_scanline) * picture.width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

std::string pngOf(const TestPicture& picture, bool withAlpha) {
  std::vector<uint8_t> pixels;
  for (size_t i = 0; i < picture.rgb.size() / 3; i++) {
    pixels.insert(pixels.end(), &picture.rgb[i * 3], &picture.rgb[i * 3] + 3);
    // Alpha is 255 for the left columns and 0 for the right, taken from the column i % width.
    if (withAlpha) pixels.push_back(static_cast<int>(i % picture.width) < picture.width / 2 ? 255 : 0);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the needed size; the second writes into a buffer
  // of that size.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string png(size, '\0');
  png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr);
  // Trims the string to the size actually written.
  png.resize(size);
  return png;
}

std::string webpOf(const TestPicture& picture) {
  uint8_t* output = nullptr;
  // Quality 90, with a row stride of three bytes per pixel.
  const size_t size = WebPEncodeRGB(picture.rgb.data(), picture.width, picture.height, picture.width * 3, 90, &output);
  std::string webp(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return webp;
}

namespace {

void putLittle(std::string& out, uint32_t value, int bytes) {
  // Low byte first: 0x0112 in two bytes gives 12 01.
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putEntry(std::string& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  putLittle(out, tag, 2);
  putLittle(out, type, 2);
  putLittle(out, count, 4);
  putLittle(out, value, 4);
}

void putBig(std::string& out, uint32_t value) {
  // Most significant byte first, as PNG stores lengths and CRCs.
  for (int i = 3; i >= 0; i--) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putChunk(std::string& out, const char* type, const std::string& data) {
  // The length covers only the data, while the CRC covers the type and the data.
  putBig(out, static_cast<uint32_t>(data.size()));
  const std::string typeAndData = std::string(type, 4) + data;
  out += typeAndData;
  putBig(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                                          static_cast<uInt>(typeAndData.size()))));
}

}  // namespace

std::string exifWithOrientationAndGps(int orientation) {
  // TIFF header, IFD0 at 8 with two entries (orientation, GPS pointer), the
  // GPS IFD at 38 with one entry (latitude reference "N"), then a marker
  // text a leak would carry along.
  std::string tiff = "II";
  putLittle(tiff, 42, 2);
  putLittle(tiff, 8, 4);
  putLittle(tiff, 2, 2);
  putEntry(tiff, 0x0112, 3, 1, static_cast<uint32_t>(orientation));
  // The GPS directory starts at 38: an 8-byte header, a 2-byte count, two 12-byte entries and the
  // 4-byte next offset.
  putEntry(tiff, 0x8825, 4, 1, 38);
  putLittle(tiff, 0, 4);
  putLittle(tiff, 1, 2);
  // Two ASCII characters fit in the value field: 'N' in the low byte and then a zero, read as "N".
  putEntry(tiff, 0x0001, 2, 2, 'N');
  putLittle(tiff, 0, 4);
  tiff += "GPS-POSITION-22.3193N-114.1694E";
  // The explicit length of 6 keeps the two NUL bytes that a plain literal would lose.
  return std::string("Exif\0\0", 6) + tiff;
}

std::string pngHeaderClaiming(uint32_t width, uint32_t height) {
  std::string png = "\x89PNG\r\n\x1A\n";
  std::string header;
  putBig(header, width);
  putBig(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  putChunk(png, "IHDR", header);
  // The empty IDAT means the header promises pixels that no data follows.
  putChunk(png, "IDAT", "");
  putChunk(png, "IEND", "");
  return png;
}

TestPicture decodedJpeg(const std::string& jpeg) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // The output colour space must be set after the header is read and before decompression starts.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  TestPicture picture{static_cast<int>(info.output_width), static_cast<int>(info.output_height), {}};
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &picture.rgb[static_cast<size_t>(info.output_scanline) * picture.width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return picture;
}

std::vector<int> jpegMarkers(const std::string& jpeg) {
  std::vector<int> markers;
  // The scan skips the two SOI bytes and stops at a byte that is not 0xFF or when fewer than four
  // bytes remain.
  size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const int marker = static_cast<uint8_t>(jpeg[at + 1]);
    markers.push_back(marker);
    // Entropy-coded data follows the start of scan, so no more markers are read.
    if (marker == 0xDA) break;  // start of scan
    const size_t length = (static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]);
    // The big-endian length counts its own two bytes: an APP0 of length 16 at offset 2 puts the
    // next marker at 20.
    at += 2 + length;
  }
  return markers;
}

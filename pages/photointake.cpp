/*
 * Turns uploaded bytes into two JPEGs. The kind is told from the leading bytes, and one of three
 * decoders (libjpeg, libpng's simplified reader, libwebp) yields a packed RGB Image with an EXIF
 * orientation. takePhoto scales that Image to the large side, turns it upright and encodes it,
 * then scales the large result again for the thumbnail. Byte and pixel limits are checked before
 * any pixel is decoded, and each refusal comes back as a PhotoRefusal in the variant; an encoder
 * failure throws std::bad_alloc. libjpeg's fatal errors are caught by setjmp/longjmp around each
 * libjpeg stage.
 */
#include "photointake.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace {

// Qualities for jpeg_set_quality on libjpeg's 0 to 100 scale, the thumbnail's set lower than the
// large photo's.
constexpr int largeQuality = 85;
constexpr int thumbnailQuality = 80;

// Packed 8-bit RGB, rows top to bottom.
struct Image {
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  uint8_t* row(int y) { return rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3; }
  const uint8_t* row(int y) const { return rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3; }
  void allocate(int w, int h) {
    width = w;
    height = h;
    rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  }
};

// What a decoder returns. The pixels are as decoded, which for a JPEG may already be reduced by
// the DCT scale. orientation stays at 1 unless a JPEG's APP1 marker names another value.
struct Decoded {
  Image image;
  int orientation = 1;
};

using DecodeResult = std::variant<Decoded, PhotoRefusal>;

// Multiplied in 64 bits so two large 32-bit sides cannot wrap. Example: 8000 by 6000 gives
// 48,000,000, above the 40,000,000 limit, so it is refused.
bool tooManyPixels(uint64_t width, uint64_t height) { return width * height > maxPhotoPixels; }

struct Size {
  int width;
  int height;
};

// The size whose longest side is at most side, in the picture's proportions.
Size fitInside(int width, int height, int side) {
  // Example: 4000 by 3000 with side 1600 gives scale 0.4 and 1600 by 1200, while 1200 by 900
  // already fits and is returned unchanged. Each side is rounded and kept at least 1: a 10000 by 3
  // strip becomes 1600 by 1, not 1600 by 0.
  const int longest = std::max(width, height);
  if (longest <= side) return {width, height};
  const double scale = static_cast<double>(side) / longest;
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

// ---------------------------------------------------------------------------
// EXIF

uint32_t readUnsigned(std::span<const uint8_t> bytes, size_t at, size_t width, bool bigEndian) {
  // Reads width bytes at offset `at` as one unsigned number, taking the bytes in order when
  // bigEndian and reversed otherwise. Example: the bytes 2A 00 read as 42 little-endian and 10752
  // big-endian. No bounds are checked here, so callers test at + width against the size first.
  uint32_t value = 0;
  for (size_t i = 0; i < width; i++) {
    const uint8_t byte = bytes[at + (bigEndian ? i : width - 1 - i)];
    value = (value << 8) | byte;
  }
  return value;
}

}  // namespace

// After the six-byte Exif signature, the TIFF data holds the byte order ("II" or "MM"), the number
// 42 and the offset of the first directory. That directory is a two-byte entry count followed by
// twelve-byte entries (tag, type, count, value). Only the first entry carrying the orientation tag
// is used.
int exifOrientation(std::span<const uint8_t> exif) {
  static constexpr uint8_t exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  constexpr size_t tiffHeaderSize = 8;
  constexpr size_t entrySize = 12;
  constexpr uint32_t orientationTag = 0x0112;
  constexpr uint32_t shortType = 3;
  if (exif.size() < sizeof exifHeader + tiffHeaderSize ||
      std::memcmp(exif.data(), exifHeader, sizeof exifHeader) != 0) {
    return 1;
  }
  const std::span<const uint8_t> tiff = exif.subspan(sizeof exifHeader);
  const bool bigEndian = tiff[0] == 'M' && tiff[1] == 'M';
  if (!bigEndian && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
  if (readUnsigned(tiff, 2, 2, bigEndian) != 42) return 1;
  // Offsets count from the start of the TIFF data, not the segment. They are widened to 64 bits so
  // an offset near 2^32 plus 2 cannot wrap before the size test.
  const uint64_t directory = readUnsigned(tiff, 4, 4, bigEndian);
  if (directory + 2 > tiff.size()) return 1;
  const uint64_t entries = readUnsigned(tiff, directory, 2, bigEndian);
  for (uint64_t i = 0; i < entries; i++) {
    const uint64_t entry = directory + 2 + i * entrySize;
    if (entry + entrySize > tiff.size()) return 1;
    if (readUnsigned(tiff, entry, 2, bigEndian) != orientationTag) continue;
    // An orientation entry of any type other than SHORT, or a value outside 1 to 8, is treated as
    // malformed and gives 1.
    if (readUnsigned(tiff, entry + 2, 2, bigEndian) != shortType) return 1;
    const uint32_t value = readUnsigned(tiff, entry + 8, 2, bigEndian);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

namespace {

// ---------------------------------------------------------------------------
// JPEG. libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to guardedJpeg. The jump leaves only libjpeg's C
// frames and a lambda that owns no objects, so nothing is left undestroyed.

struct JpegErrors {
  // manager must stay the first member. libjpeg is given its address as info->err, and jpegFail
  // casts that pointer back to the whole JpegErrors to reach jump.
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

// Replaces libjpeg's default error exit. The longjmp makes the pending setjmp in guardedJpeg
// return 1.
[[noreturn]] void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Warnings (corrupt data, a premature end) are counted, not printed.
void jpegMessage(j_common_ptr info, int level) {
  // libjpeg passes negative levels for warnings and non-negative ones for trace messages, which
  // are dropped. decodeJpeg refuses the picture once num_warnings is above 0.
  if (level < 0) info->err->num_warnings++;
}

void useJpegErrors(JpegErrors& errors, jpeg_common_struct& info) {
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFail;
  errors.manager.emit_message = jpegMessage;
}

template <class Work>
bool guardedJpeg(JpegErrors& errors, Work work) {
  // setjmp returns 0 on entry, so work runs. If libjpeg fails inside it, control returns here with
  // 1 and the call reports false. Each stage goes through its own call, so C++ objects built
  // between stages, such as the Image, lie outside the frames the jump skips.
  if (setjmp(errors.jump) != 0) return false;
  work();
  return true;
}

struct JpegReader {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  // err is set before jpeg_create_decompress, which expects it set. The destructor frees libjpeg's
  // state on every return path, refusals included.
  JpegReader() {
    useJpegErrors(errors, *reinterpret_cast<jpeg_common_struct*>(&info));
    jpeg_create_decompress(&info);
  }
  ~JpegReader() { jpeg_destroy_decompress(&info); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
};

// The smallest n/8 that keeps the longest side at least largePhotoSide.
unsigned jpegScale(unsigned width, unsigned height) {
  // Example: a longest side of 4000 gives 500, 1000 and 1500 for n from 1 to 3 and 2000 for n = 4,
  // so 4/8 is used and scaleToFit later takes 2000 down to 1600. A longest side under 1600 reaches
  // no n below 8 and is decoded whole.
  const unsigned longest = std::max(width, height);
  for (unsigned n = 1; n < 8; n++) {
    if ((longest * n + 7) / 8 >= static_cast<unsigned>(largePhotoSide)) return n;
  }
  return 8;
}

// Takes the first APP1 marker that names an orientation other than 1. An APP1 marker without the
// Exif signature yields 1 and is passed over.
int orientationOfMarkers(jpeg_saved_marker_ptr marker) {
  for (; marker != nullptr; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    const int orientation = exifOrientation({marker->data, marker->data_length});
    if (orientation != 1) return orientation;
  }
  return 1;
}

DecodeResult decodeJpeg(std::string_view bytes) {
  JpegReader reader;
  jpeg_decompress_struct& info = reader.info;
  const bool headerRead = guardedJpeg(reader.errors, [&] {
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
  });
  if (!headerRead) return PhotoRefusal::notAPicture;
  if (tooManyPixels(info.image_width, info.image_height)) return PhotoRefusal::tooManyPixels;

  Decoded decoded;
  decoded.orientation = orientationOfMarkers(info.marker_list);
  // The scale is set before jpeg_calc_output_dimensions. output_width and output_height then
  // already include the n/8 reduction when the Image is allocated.
  info.out_color_space = JCS_RGB;
  info.scale_num = jpegScale(info.image_width, info.image_height);
  info.scale_denom = 8;
  const bool started = guardedJpeg(reader.errors, [&] {
    jpeg_calc_output_dimensions(&info);
  });
  if (!started) return PhotoRefusal::notAPicture;
  Image& image = decoded.image;
  image.allocate(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  const bool read = guardedJpeg(reader.errors, [&] {
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = image.row(static_cast<int>(info.output_scanline));
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  });
  // A truncated or damaged picture decodes "successfully" with warnings and
  // grey where the data is missing: refused as well.
  if (!read || reader.errors.manager.num_warnings > 0) return PhotoRefusal::notAPicture;
  return decoded;
}

// ---------------------------------------------------------------------------
// PNG (libpng's simplified reader: any depth and colour type as 8-bit sRGB,
// transparency laid over white).

struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

DecodeResult decodePng(std::string_view bytes) {
  PngImage png;
  if (png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()) == 0) {
    return PhotoRefusal::notAPicture;
  }
  if (tooManyPixels(png.image.width, png.image.height)) return PhotoRefusal::tooManyPixels;
  png.image.format = PNG_FORMAT_RGB;
  Decoded decoded;
  decoded.image.allocate(static_cast<int>(png.image.width), static_cast<int>(png.image.height));
  const png_color white{255, 255, 255};
  // white is the background because PNG_FORMAT_RGB has no alpha channel. A row stride of 0 asks
  // libpng for packed rows of width * 3 bytes, which is how Image lays them out.
  if (png_image_finish_read(&png.image, &white, decoded.image.rgb.data(), 0, nullptr) == 0) {
    return PhotoRefusal::notAPicture;
  }
  return decoded;
}

// ---------------------------------------------------------------------------
// WebP, decoded straight at the large size by libwebp's own scaler.

void layOverWhite(const std::vector<uint8_t>& rgba, Image& image) {
  // Blends each RGBA pixel onto white: value * alpha + 255 * (255 - alpha), divided by 255 with
  // rounding. Example: black at alpha 128 gives (0 + 32385 + 127) / 255 = 127; alpha 255 keeps the
  // colour and alpha 0 gives 255. image must already hold the same pixel count.
  const size_t pixels = rgba.size() / 4;
  for (size_t i = 0; i < pixels; i++) {
    const unsigned alpha = rgba[i * 4 + 3];
    for (size_t c = 0; c < 3; c++) {
      image.rgb[i * 3 + c] = static_cast<uint8_t>((rgba[i * 4 + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
}

DecodeResult decodeWebp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return PhotoRefusal::notAPicture;
  // WebPGetFeatures reads only the header, so the pixel limit is tested before any decoding.
  if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) return PhotoRefusal::notAPicture;
  if (tooManyPixels(static_cast<uint64_t>(config.input.width), static_cast<uint64_t>(config.input.height))) {
    return PhotoRefusal::tooManyPixels;
  }
  // The output is requested at the large size directly, so scaleToFit in takePhoto finds the image
  // already fitting. The rgba buffer is owned here and lent to libwebp through is_external_memory.
  const Size size = fitInside(config.input.width, config.input.height, largePhotoSide);
  config.options.use_scaling = 1;
  config.options.scaled_width = size.width;
  config.options.scaled_height = size.height;
  std::vector<uint8_t> rgba(static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4);
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgba.data();
  config.output.u.RGBA.stride = size.width * 4;
  config.output.u.RGBA.size = rgba.size();
  const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return PhotoRefusal::notAPicture;
  Decoded decoded;
  decoded.image.allocate(size.width, size.height);
  layOverWhite(rgba, decoded.image);
  return decoded;
}

// ---------------------------------------------------------------------------
// Scaling down: each destination sample is the area-weighted mean of the
// source samples it covers, rows first, then columns.

struct Contribution {
  int source;
  float weight;
};

// For each of the to samples, the from samples it covers and their shares.
std::vector<std::vector<Contribution>> areaWeights(int from, int to) {
  // Example: 5 samples to 2 gives step 2.5. Destination 0 takes samples 0, 1 and 2 at 0.4, 0.4 and
  // 0.2; destination 1 takes 2, 3 and 4 at 0.2, 0.4 and 0.4. Partly covered samples at either edge
  // get their share, and each destination's weights sum to 1.
  std::vector<std::vector<Contribution>> weights(static_cast<size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int d = 0; d < to; d++) {
    const double start = d * step;
    const double end = start + step;
    for (int s = static_cast<int>(start); s < from && s < end; s++) {
      const double covered = std::min<double>(end, s + 1) - std::max<double>(start, s);
      if (covered > 0) weights[static_cast<size_t>(d)].push_back({s, static_cast<float>(covered / step)});
    }
  }
  return weights;
}

// Rounds to nearest and clamps, so float sums that drift slightly past 0 or 255 stay in range.
uint8_t toByte(float value) { return static_cast<uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f)); }

Image scaleRows(const Image& source, int width) {
  const auto weights = areaWeights(source.width, width);
  Image scaled;
  scaled.allocate(width, source.height);
  for (int y = 0; y < source.height; y++) {
    const uint8_t* in = source.row(y);
    uint8_t* out = scaled.row(y);
    for (int x = 0; x < width; x++) {
      float sum[3] = {0, 0, 0};
      for (const Contribution& c : weights[static_cast<size_t>(x)]) {
        for (int k = 0; k < 3; k++) sum[k] += in[c.source * 3 + k] * c.weight;
      }
      for (int k = 0; k < 3; k++) out[x * 3 + k] = toByte(sum[k]);
    }
  }
  return scaled;
}

Image scaleColumns(const Image& source, int height) {
  const auto weights = areaWeights(source.height, height);
  Image scaled;
  scaled.allocate(source.width, height);
  std::vector<float> sums(static_cast<size_t>(source.width) * 3);
  for (int y = 0; y < height; y++) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (const Contribution& c : weights[static_cast<size_t>(y)]) {
      const uint8_t* in = source.row(c.source);
      for (size_t i = 0; i < sums.size(); i++) sums[i] += in[i] * c.weight;
    }
    uint8_t* out = scaled.row(y);
    for (size_t i = 0; i < sums.size(); i++) out[i] = toByte(sums[i]);
  }
  return scaled;
}

// Returns a copy of source when it already fits. Otherwise the width is reduced first, so the
// column pass works on the narrower image.
Image scaleToFit(const Image& source, int side) {
  const Size size = fitInside(source.width, source.height, side);
  if (size.width == source.width && size.height == source.height) return source;
  return scaleColumns(scaleRows(source, size.width), size.height);
}

// ---------------------------------------------------------------------------
// EXIF orientation: the picture as it is meant to be seen.

struct SourcePoint {
  int x;
  int y;
};

// Where the pixel (x, y) of the turned picture comes from.
SourcePoint sourceOf(int orientation, int x, int y, int width, int height) {
  // Gives, for each EXIF orientation, the pixel of the stored picture that lands at (x, y) of the
  // upright one; width and height are the stored picture's. Example for 6: a stored 4 by 3 picture
  // becomes 3 by 4, and the upright (0, 0) comes from (0, 2), the stored bottom-left pixel, which
  // is a quarter turn clockwise.
  switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {y, height - 1 - x};
    case 7: return {width - 1 - y, height - 1 - x};
    case 8: return {width - 1 - y, x};
    default: return {x, y};
  }
}

Image turned(Image source, int orientation) {
  // Orientations 5 to 8 swap the sides, so a 1600 by 1200 picture becomes 1200 by 1600.
  if (orientation < 2 || orientation > 8) return source;
  const bool swapsSides = orientation >= 5;
  Image result;
  result.allocate(swapsSides ? source.height : source.width, swapsSides ? source.width : source.height);
  for (int y = 0; y < result.height; y++) {
    uint8_t* out = result.row(y);
    for (int x = 0; x < result.width; x++) {
      const SourcePoint p = sourceOf(orientation, x, y, source.width, source.height);
      std::memcpy(out + x * 3, source.row(p.y) + p.x * 3, 3);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Encoding: a baseline JPEG with the JFIF header and nothing else.

struct JpegWriter {
  jpeg_compress_struct info{};
  JpegErrors errors;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JpegWriter() {
    useJpegErrors(errors, *reinterpret_cast<jpeg_common_struct*>(&info));
    jpeg_create_compress(&info);
  }
  // jpeg_mem_dest lets libjpeg allocate buffer. This destructor frees it with std::free, also on
  // the throwing path.
  ~JpegWriter() {
    jpeg_destroy_compress(&info);
    std::free(buffer);
  }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;
};

EncodedPhoto encodeJpeg(const Image& image, int quality) {
  JpegWriter writer;
  jpeg_compress_struct& info = writer.info;
  const bool written = guardedJpeg(writer.errors, [&] {
    jpeg_mem_dest(&info, &writer.buffer, &writer.size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so it must come after the lines setting it. TRUE
    // forces baseline quantisation tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<uint8_t*>(image.row(static_cast<int>(info.next_scanline)));
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
  });
  // Only running out of memory stops libjpeg here.
  if (!written) throw std::bad_alloc();
  // The bytes are copied into the string before writer's destructor frees buffer.
  return {std::string(reinterpret_cast<const char*>(writer.buffer), writer.size), image.width, image.height};
}

enum class Kind { jpeg, png, webp, other };

Kind kindOf(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return Kind::jpeg;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return Kind::png;
  // The WebP test needs 12 bytes because the format tag sits at offsets 8 to 11 of the RIFF
  // header, after the size field.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return Kind::webp;
  return Kind::other;
}

DecodeResult decode(std::string_view bytes) {
  switch (kindOf(bytes)) {
    case Kind::jpeg: return decodeJpeg(bytes);
    case Kind::png: return decodePng(bytes);
    case Kind::webp: return decodeWebp(bytes);
    case Kind::other: break;
  }
  return PhotoRefusal::notAPicture;
}

}  // namespace

std::variant<IntakePhotos, PhotoRefusal> takePhoto(std::string_view upload) {
  if (upload.size() > maxPhotoBytes) return PhotoRefusal::tooLarge;
  DecodeResult decoded = decode(upload);
  if (const auto* refusal = std::get_if<PhotoRefusal>(&decoded)) return *refusal;
  Decoded& picture = std::get<Decoded>(decoded);
  // Scaled before turning: the turn then moves the fewest pixels.
  const Image large = turned(scaleToFit(picture.image, largePhotoSide), picture.orientation);
  // Frees the decoded pixels so they are not held during the two encodings.
  picture.image = Image();
  IntakePhotos photos;
  photos.large = encodeJpeg(large, largeQuality);
  // The thumbnail is scaled from the already turned large image and needs no turn of its own. A
  // large image within 240 is encoded at its own size.
  photos.thumbnail = encodeJpeg(scaleToFit(large, thumbnailSide), thumbnailQuality);
  return photos;
}

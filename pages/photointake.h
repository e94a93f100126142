// Turning an uploaded picture into the two JPEGs the catalogue stores.
//
// What callers may rely on:
// - The kind of picture is read from its first bytes (JPEG, PNG, WebP); the
//   file name plays no part. Anything else is refused as notAPicture, and so
//   is a picture that does not decode whole (a truncated JPEG included:
//   libjpeg's "premature end" warnings count as failure).
// - More than maxPhotoBytes is refused before any parsing, more than
//   maxPhotoPixels is refused from the header, before a pixel is decoded.
// - The EXIF orientation of a JPEG is applied; the results are plain JPEGs
//   (JFIF only): no EXIF, GPS position, comment or ICC profile survives.
// - A JPEG is decoded at the smallest DCT scale (n/8) that still gives the
//   large size, so a 12-megapixel photo is never decoded whole.
// - No database, lock or file is touched: the work runs beside the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

inline constexpr size_t maxPhotoBytes = 10 * 1024 * 1024;
inline constexpr uint64_t maxPhotoPixels = 40'000'000;
inline constexpr int largePhotoSide = 1600;  // longest side of the large photo, at most
inline constexpr int thumbnailSide = 240;    // longest side of the thumbnail (smaller pictures stay small)

enum class PhotoRefusal { notAPicture, tooLarge, tooManyPixels };

struct EncodedPhoto {
  std::string jpeg;
  int width = 0;
  int height = 0;
};

struct IntakePhotos {
  EncodedPhoto large;
  EncodedPhoto thumbnail;
};

// The two stored sizes of the upload, or why it is refused.
std::variant<IntakePhotos, PhotoRefusal> takePhoto(std::string_view upload);

// The orientation (1 to 8) that the EXIF block of a JPEG's APP1 segment
// names; 1 (as shot) when there is none or the block is malformed. exif is
// the segment's data after its length field ("Exif\0\0" and the TIFF data);
// every offset in it is checked against its size.
int exifOrientation(std::span<const uint8_t> exif);

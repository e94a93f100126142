/*
 * Tests takePhoto, which turns uploaded bytes into either a refusal or a large and a thumbnail
 * JPEG, and exifOrientation, which reads the orientation from an Exif block. The fixture pictures
 * are judged after decoding by averaging colour over quarter-wide or quarter-high strips, so
 * scaling, rotation and the handling of transparency show up as where red and blue land. The size
 * cases expect the longer side capped at 1600 for the large photo and 240 for the thumbnail, with
 * smaller pictures kept at their size. The marker check expects every application segment except
 * JFIF to be gone from the stored files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "photointake.h"
#include "support/photo_fixtures.h"

namespace {

// Gives each refusal a readable name for failure messages; the return after the switch covers
// values outside the enumerators.
std::string refusalName(PhotoRefusal r) {
  switch (r) {
    case PhotoRefusal::notAPicture: return "notAPicture";
    case PhotoRefusal::tooLarge: return "tooLarge";
    case PhotoRefusal::tooManyPixels: return "tooManyPixels";
  }
  return "?";
}

// The mean colour of a block of a decoded picture.
struct Colour {
  int r, g, b;
};
// Averages each channel over the half-open block [x0,x1)×[y0,y1) of interleaved RGB bytes at index
// (y*width+x)*3+k, with y widened to size_t before the multiplication; n is zero for an empty
// block, so every block passed must hold at least one pixel.
Colour meanOf(const TestPicture& p, int x0, int y0, int x1, int y1) {
  long sum[3] = {0, 0, 0};
  long n = 0;
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      for (int k = 0; k < 3; k++) sum[k] += p.rgb[(static_cast<size_t>(y) * p.width + x) * 3 + k];
      n++;
    }
  }
  return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}
// Red means red above 150 with blue below 100, and blue the reverse; green is not checked.
bool reddish(Colour c) { return c.r > 150 && c.b < 100; }
bool bluish(Colour c) { return c.b > 150 && c.r < 100; }

}  // namespace

// For example, 3000×2000 becomes 1600×1067 (2000·1600/3000 ≈ 1066.7) with a 240×160 thumbnail, and
// the 1300×3300 portrait gives 630×1600 and 95×240 (3300→240 scales 1300 to 94.5).
TEST(PhotoIntake, AcceptsEachFormatAtBothSizes) {
  const struct {
    const char* what;
    std::string bytes;
    int largeW, largeH, thumbW, thumbH;
  } cases[] = {
      {"JPEG larger than the large size", jpegOf(twoColourPicture(3000, 2000)), 1600, 1067, 240, 160},
      {"JPEG in portrait, just above 1600 after DCT scaling", jpegOf(twoColourPicture(1300, 3300)), 630, 1600, 95, 240},
      {"PNG with transparency, small: kept at its size", pngOf(twoColourPicture(200, 100), true), 200, 100, 200, 100},
      {"WebP, scaled by its decoder", webpOf(twoColourPicture(2000, 1000)), 1600, 800, 240, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = takePhoto(c.bytes);
    // The refusal's name is only streamed, and so get<PhotoRefusal> is only evaluated, when the
    // assertion fails.
    ASSERT_TRUE(std::holds_alternative<IntakePhotos>(result)) << refusalName(std::get<PhotoRefusal>(result));
    const IntakePhotos& photos = std::get<IntakePhotos>(result);
    EXPECT_EQ(photos.large.width, c.largeW);
    EXPECT_EQ(photos.large.height, c.largeH);
    EXPECT_EQ(photos.thumbnail.width, c.thumbW);
    EXPECT_EQ(photos.thumbnail.height, c.thumbH);
    for (const EncodedPhoto* stored : {&photos.large, &photos.thumbnail}) {
      // Each stored JPEG is decoded again, and its real size must match the size recorded beside
      // it.
      const TestPicture back = decodedJpeg(stored->jpeg);
      ASSERT_EQ(back.width, stored->width);
      ASSERT_EQ(back.height, stored->height);
      // Left still red, right still blue (transparency became white, not black).
      EXPECT_TRUE(reddish(meanOf(back, 0, 0, back.width / 4, back.height)));
      const Colour right = meanOf(back, back.width * 3 / 4, 0, back.width, back.height);
      // In the PNG case the right strip must come out near white, each channel above 230, instead
      // of blue.
      if (std::string(c.what).starts_with("PNG")) {
        EXPECT_GT(std::min({right.r, right.g, right.b}), 230);
      } else {
        EXPECT_TRUE(bluish(right));
      }
    }
  }
}

// Every input must be refused for the named reason; 8000×5001 is 40,008,000 pixels, just over 40
// million, and the 11 MB of 0xFF bytes must be refused as tooLarge, not notAPicture.
TEST(PhotoIntake, RefusesWhatIsNoPictureOrTooBig) {
  const std::string jpeg = jpegOf(twoColourPicture(400, 300));
  const struct {
    const char* what;
    std::string bytes;
    PhotoRefusal expected;
  } cases[] = {
      {"HTML named .jpg", "<html><body><script>alert(1)</script></body></html>", PhotoRefusal::notAPicture},
      {"empty", "", PhotoRefusal::notAPicture},
      {"GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", PhotoRefusal::notAPicture},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2), PhotoRefusal::notAPicture},
      {"JPEG cut inside its header", jpeg.substr(0, 40), PhotoRefusal::notAPicture},
      {"truncated PNG", pngOf(twoColourPicture(300, 300)).substr(0, 200), PhotoRefusal::notAPicture},
      {"RIFF that is no WebP", std::string("RIFF\x10\x00\x00\x00WEBPVP8 \x00\x00\x00\x00", 20), PhotoRefusal::notAPicture},
      {"20000x20000 PNG header", pngHeaderClaiming(20000, 20000), PhotoRefusal::tooManyPixels},
      {"just over 40 megapixels", pngHeaderClaiming(8000, 5001), PhotoRefusal::tooManyPixels},
      {"11 MB", std::string(11 * 1024 * 1024, '\xFF'), PhotoRefusal::tooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = takePhoto(c.bytes);
    // ASSERT ends the case at the first accepted input, before get<PhotoRefusal> could be called
    // on a photo result.
    ASSERT_TRUE(std::holds_alternative<PhotoRefusal>(result));
    // Names are compared instead of the enum values, so a mismatch prints readable text.
    EXPECT_EQ(refusalName(std::get<PhotoRefusal>(result)), refusalName(c.expected));
  }
}

// A phone's portrait photo: stored on its side with orientation 6 and a GPS
// position. It comes out upright, and nothing of its EXIF reaches the
// stored files.
TEST(PhotoIntake, TurnsByOrientationAndDropsEveryMarkerButJfif) {
  // Orientation 6 turns the 400×200 picture into 200×400.
  const std::string phone = jpegOf(twoColourPicture(400, 200), exifWithOrientationAndGps(6));
  // The fixture must really carry the GPS text, so its absence later shows that the intake removed
  // it.
  ASSERT_NE(phone.find("GPS-POSITION"), std::string::npos);
  const auto result = takePhoto(phone);
  ASSERT_TRUE(std::holds_alternative<IntakePhotos>(result));
  const IntakePhotos& photos = std::get<IntakePhotos>(result);
  EXPECT_EQ(photos.large.width, 200);
  EXPECT_EQ(photos.large.height, 400);
  for (const EncodedPhoto* stored : {&photos.large, &photos.thumbnail}) {
    const TestPicture upright = decodedJpeg(stored->jpeg);
    // Turned clockwise: the left half (red) is now on top.
    EXPECT_TRUE(reddish(meanOf(upright, 0, 0, upright.width, upright.height / 4)));
    EXPECT_TRUE(bluish(meanOf(upright, 0, upright.height * 3 / 4, upright.width, upright.height)));
    EXPECT_EQ(stored->jpeg.find("Exif"), std::string::npos);
    EXPECT_EQ(stored->jpeg.find("GPS-POSITION"), std::string::npos);
    // Markers 0xE1 to 0xEF are the APP1 to APP15 segments and 0xFE is a comment; APP0 (0xE0),
    // which holds JFIF, is the only application segment allowed.
    for (int marker : jpegMarkers(stored->jpeg)) {
      const bool appOrComment = (marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE;
      EXPECT_FALSE(appOrComment) << std::hex << marker;
    }
  }
}

TEST(PhotoIntake, EveryOrientationPutsTheRedHalfWhereItBelongs) {
  // Where the red (left) half of the stored picture ends up once turned.
  enum Side { left, right, top, bottom };
  // Indexed by orientation 1 to 8, so entry 0 is unused; for example orientation 3 puts red on the
  // right and orientation 6 puts it on top.
  const Side expected[9] = {left, left, right, right, left, top, top, bottom, bottom};
  for (int orientation = 1; orientation <= 8; orientation++) {
    SCOPED_TRACE(orientation);
    const auto result = takePhoto(jpegOf(twoColourPicture(80, 40), exifWithOrientationAndGps(orientation)));
    ASSERT_TRUE(std::holds_alternative<IntakePhotos>(result));
    const TestPicture p = decodedJpeg(std::get<IntakePhotos>(result).large.jpeg);
    const int w = p.width, h = p.height;
    // Width is below height exactly for orientations 5 to 8, which swap the sides of the 80×40
    // picture.
    EXPECT_EQ(w < h, orientation >= 5);
    // The strips are in the order of Side: left, right, top, bottom.
    const Colour sides[4] = {meanOf(p, 0, 0, w / 4, h), meanOf(p, w * 3 / 4, 0, w, h), meanOf(p, 0, 0, w, h / 4),
                             meanOf(p, 0, h * 3 / 4, w, h)};
    EXPECT_TRUE(reddish(sides[expected[orientation]]));
  }
}

// exifOrientation must stay within the block and fall back to 1 on a short, malformed, mistyped or
// out-of-range block; the indexes below add 6 to skip the "Exif\0\0" prefix.
TEST(PhotoIntake, ExifReaderStaysInsideItsBlock) {
  const std::string good = exifWithOrientationAndGps(6);
  std::string bigEndian = std::string("Exif\0\0", 6) + std::string("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x08\0\0", 22);
  std::string directoryBeyond = good;
  directoryBeyond[6 + 4] = '\x7F';  // IFD0 offset far past the end
  // Even with far more entries claimed than present, the reader must still return the orientation
  // listed in the test's cases.
  std::string manyEntries = good;
  manyEntries[6 + 8] = '\xFF';  // 255 entries claimed, two present
  manyEntries[6 + 9] = '\xFF';
  std::string wrongType = good;
  wrongType[6 + 12] = 4;  // orientation as a LONG
  const struct {
    const char* what;
    std::string block;
    int expected;
  } cases[] = {
      {"little-endian", good, 6},
      {"big-endian", bigEndian, 8},
      {"cut before the entries", good.substr(0, 16), 1},
      {"cut inside the orientation entry", good.substr(0, 20), 1},
      {"directory past the end", directoryBeyond, 1},
      {"more entries than bytes, no orientation found first", manyEntries, 6},
      {"orientation of the wrong type", wrongType, 1},
      {"orientation out of range", exifWithOrientationAndGps(9), 1},
      {"no Exif header", good.substr(6), 1},
      {"empty", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The block is passed as a pointer and a byte count, so the reader sees exactly the string's
    // bytes.
    EXPECT_EQ(exifOrientation({reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size()}), c.expected);
  }
}

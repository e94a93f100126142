// bench_photos fill FOLDER PORT: FOLDER/Brakvellion.mem seeded as a first
// start seeds it (server starting by itself on PORT), with 20 products of
// one photo each in FOLDER/photos, for bench/photos/list_run.sh.
//
// bench_photos [rounds] [folder]: the intake of a 12-megapixel JPEG (4000 x
// 3000, with noise like a camera's, so it compresses like a photo) to the
// two stored sizes, beside vipsthumbnail making the same two sizes (longest
// side 1600 and 240, metadata stripped) from the same file, in one run. The
// two take turns round by round; each figure is the median round. The
// reference's figure includes starting its program twice a round, as a
// shop would run it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "photointake.h"
#include "productphotos.h"
#include "seed.h"
#include "support/photo_fixtures.h"
#include "tavrodb.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string cameraLikeJpeg() {
  TestPicture picture = twoColourPicture(4000, 3000);
  uint32_t state = 12345;
  for (uint8_t& sample : picture.rgb) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<uint8_t>(std::clamp(static_cast<int>(sample) + static_cast<int>(state >> 27) - 16, 0, 255));
  }
  return jpegOf(picture, exifWithOrientationAndGps(1), 92);
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int fill(const std::filesystem::path& folder, int port) {
  std::filesystem::current_path(folder);  // photos/ lies beside the database
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("Brakvellion", "Brakvellion.mem")) return 1;
  setPageDatabase(&db);
  seedNewDatabase(db);
  tavroCursor<ServerSetup> setup(dbCursorForUpdate);
  setup.select();
  setup->port = port;
  setup->autoStart = true;
  setup.update();
  for (int i = 0; i < 20; i++) {
    Product product;
    const std::string id = std::to_string(20000 + i), name = "product " + id;
    product.id = id.c_str();
    product.name = name.c_str();
    product.salePrice = static_cast<real4>(10 + i);
    const dbReference<Product> ref = insertWithOwnId(product);
    const auto photo = takePhoto(jpegOf(twoColourPicture(800 + i, 600)));
    addProductPhoto(ref, std::get<IntakePhotos>(photo), {});
  }
  db.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "fill") return fill(argv[2], std::atoi(argv[3]));
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "tavro-photo-bench";
  std::filesystem::create_directories(folder);
  const std::string jpeg = cameraLikeJpeg();
  const std::string input = (folder / "camera.jpg").string();
  std::ofstream(input, std::ios::binary) << jpeg;
  const std::string vips = "vipsthumbnail " + input + " -s 1600 -o " + (folder / "large.jpg").string() +
                           "[Q=85,strip] && vipsthumbnail " + input + " -s 240 -o " +
                           (folder / "thumb.jpg").string() + "[Q=80,strip]";
  std::vector<double> ours, reference;
  for (int round = 0; round < rounds; round++) {
    Clock::time_point start = Clock::now();
    const auto result = takePhoto(jpeg);
    ours.push_back(millisecondsSince(start));
    if (!std::holds_alternative<IntakePhotos>(result)) {
      std::fprintf(stderr, "intake refused the picture\n");
      return 1;
    }
    start = Clock::now();
    if (std::system(vips.c_str()) != 0) {
      std::fprintf(stderr, "vipsthumbnail failed (apt-get install libvips-tools)\n");
      return 1;
    }
    reference.push_back(millisecondsSince(start));
  }
  const double tavro = median(ours), vipsMs = median(reference);
  std::printf("12 MP JPEG (%.1f MB) to 1600 px + 240 px, median of %d rounds\n", jpeg.size() / 1e6, rounds);
  std::printf("  tavro intake:        %8.1f ms\n", tavro);
  std::printf("  vipsthumbnail x2:    %8.1f ms\n", vipsMs);
  std::printf("  speed vs reference:  %8.2f (vipsthumbnail time / intake time; target >= 0.8)\n", vipsMs / tavro);
  std::filesystem::remove_all(folder);
  return 0;
}

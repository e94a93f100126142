/*
 * Drives the product photo page through a PageServer: multipart uploads, choosing a main photo,
 * removal, deleting the product and the start-up sweep. After each step the tests check the photo
 * records, the product's version and the files under the photos folder. The fixture logs in as
 * admin and finds product 10000 once, and upload reads the current version for every request, so
 * each upload passes the version check unless a case sends its own. Records and files are compared
 * through namesOf and photoFiles, which both return sorted names and must match.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "photos.h"
#include "productphotos.h"
#include "support/page_server.h"
#include "support/photo_fixtures.h"

namespace fs = std::filesystem;

namespace {

struct FilePart {
  std::string filename;
  std::string bytes;
};

class PhotoPages : public ::testing::Test {
 protected:
  // Logs in, then in a transaction selects product 10000, keeping its oid for the forms and its
  // reference for reading records.
  void SetUp() override {
    session = site.sessionFor("admin");
    site.inTransaction([&] {
      tavroCursor<Product> products;
      products.select("id='10000'");
      product = products->oid;
      productRef = products.currentId();
      return 0;
    });
  }

  db_int1 version() {
    return site.inTransaction([&] {
      tavroCursor<Product> products;
      return products.at(productRef)->version;
    });
  }

  // A multipart POST to the photo page; fields as name, value pairs.
  std::string upload(const std::vector<FilePart>& files, std::vector<std::pair<std::string, std::string>> fields = {}) {
    const std::string boundary = "----tavro-test-boundary";
    // oid and version go first; a caller's own version field follows them in the body, which is
    // how the stale-version case is sent.
    fields.insert(fields.begin(), {{"oid", std::to_string(product)}, {"version", std::to_string(version())}});
    std::string body;
    for (const auto& [name, value] : fields) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    for (const FilePart& f : files) {
      // Every file part uses the field name photo and claims image/jpeg whatever its bytes, so
      // only the content can tell the server what it is.
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"" + f.filename +
              "\"\r\nContent-Type: image/jpeg\r\n\r\n" + f.bytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    const std::string reply =
        site.browserRequest("POST /?page=updateProductPhotos&session=" + std::to_string(session) +
                                " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                            body);
    const std::string replyBody = reply.substr(reply.find("\r\n\r\n") + 4);
    // The page is Big5; a reply that cannot be converted is returned raw behind a marker, so
    // assertions can still print it.
    return big5ToUtf8(replyBody).value_or("(not Big5) " + replyBody);
  }

  std::vector<PhotoView> photos() {
    return site.inTransaction([&] { return photosOf(productRef); });
  }

  // Every file under the photo folder, relative to it.
  std::vector<std::string> photoFiles() {
    std::vector<std::string> names;
    const fs::path folder = site.folder() / "photos";
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> namesOf(const std::vector<PhotoView>& views) {
    std::vector<std::string> names;
    // Each photo contributes two files, large and thumbnail, sorted like photoFiles.
    for (const PhotoView& v : views) names.insert(names.end(), {v.large, v.thumbnail});
    std::sort(names.begin(), names.end());
    return names;
  }

  PageServer site;
  db_int4 session = 0;
  db_int4 product = 0;
  dbReference<Product> productRef;
};

// The width grows with shade, so pictures for different shades differ in size.
std::string picture(int shade) {
  TestPicture p = twoColourPicture(64 + shade, 48);
  return jpegOf(p);
}

}  // namespace

// A phone photo goes in through the form; staff and visitors see it, and
// the served files carry no GPS position.
TEST_F(PhotoPages, UploadedPhotoIsShownEverywhereWithoutItsMetadata) {
  // After orientation 6 the 2400×1200 photo is 1200×2400, stored large at 800×1600.
  const db_int1 before = version();
  const std::string phone = jpegOf(twoColourPicture(2400, 1200), exifWithOrientationAndGps(6));
  const std::string reply = upload({{"phone.jpg", phone}});
  // No coloured message may appear in the reply.
  EXPECT_EQ(reply.find("<FONT color"), std::string::npos) << reply;
  const std::vector<PhotoView> stored = photos();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].width, 800);
  EXPECT_EQ(stored[0].height, 1600);
  // before + 1 is promoted to int, so it is cast back to db_int1 to compare with the field.
  EXPECT_EQ(version(), static_cast<db_int1>(before + 1));
  // The folder must hold exactly the stored photo's two files.
  EXPECT_EQ(photoFiles(), namesOf(stored));

  const std::string thumb = "<img class=thumb src='photos/" + stored[0].thumbnail + "' alt=''>";
  const std::string large = "<img class=mainphoto src='photos/" + stored[0].large + "' alt=''>";
  // The thumbnail must appear on the visitors' list and the staff list, the large photo on the
  // display, and the staff form must offer a multiple-file input.
  EXPECT_NE(site.get("page=searchProduct").find(thumb), std::string::npos);
  EXPECT_NE(site.get("page=searchProduct&session=" + std::to_string(session)).find(thumb), std::string::npos);
  EXPECT_NE(site.get("page=selectProduct&oid=" + std::to_string(product)).find(large), std::string::npos);
  EXPECT_NE(site.get("page=updateProductForm&session=" + std::to_string(session) + "&oid=" + std::to_string(product))
                .find("name=photo multiple"),
            std::string::npos);
  // The large photo is served as image/jpeg and its bytes carry neither the GPS text nor Exif.
  const std::string served = site.rawGet("/photos/" + stored[0].large);
  EXPECT_NE(served.find("Content-Type: image/jpeg"), std::string::npos);
  EXPECT_EQ(served.find("GPS-POSITION"), std::string::npos);
  EXPECT_EQ(served.find("Exif"), std::string::npos);
  EXPECT_SOUND(site.db());
}

TEST_F(PhotoPages, RefusedPhotosSayWhyAndLeaveNothingBehind) {
  // Fills the product to maxPhotosPerProduct, which the next line expects to be 8, so the
  // ninth-photo case meets the limit.
  for (int i = 0; i < maxPhotosPerProduct; i++) upload({{"p" + std::to_string(i) + ".jpg", picture(i)}});
  ASSERT_EQ(photos().size(), 8u);
  const std::vector<std::string> filesBefore = photoFiles();
  const db_int1 before = version();
  const std::string jpeg = picture(20);
  // Each refused upload must name the file, with "<b>" escaped, and leave the photo count, the
  // version and the file list unchanged.
  const struct {
    const char* what;
    std::vector<FilePart> files;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string message;
  } cases[] = {
      {"HTML named .jpg", {{"evil.jpg", "<html><script>alert(1)</script></html>"}}, {}, "evil.jpg: 不是 JPEG, PNG 或 WebP 圖片."},
      {"truncated JPEG", {{"cut.jpg", jpeg.substr(0, jpeg.size() / 2)}}, {}, "cut.jpg: 不是 JPEG"},
      {"a bomb's header", {{"bomb.png", pngHeaderClaiming(20000, 20000)}}, {}, "bomb.png: 相片像素太多"},
      {"a ninth photo", {{"ninth.jpg", jpeg}}, {}, "ninth.jpg: 相片太多, 每個產品最多 8 張相片."},
      {"a name to escape", {{"<b>.jpg", "x"}}, {}, "&lt;b&gt;.jpg: 不是"},
      {"a stale version", {{"late.jpg", jpeg}}, {{"version", std::to_string(before - 1)}}, "資料版本錯誤"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = upload(c.files, c.fields);
    EXPECT_NE(reply.find(c.message), std::string::npos) << reply;
    EXPECT_EQ(photos().size(), 8u);
    EXPECT_EQ(version(), before);
    EXPECT_EQ(photoFiles(), filesBefore);
  }
  EXPECT_SOUND(site.db());
}

TEST_F(PhotoPages, MainPhotoAndRemovalKeepOrderAndFiles) {
  upload({{"a.jpg", picture(1)}, {"b.jpg", picture(2)}, {"c.jpg", picture(3)}});
  const std::vector<PhotoView> three = photos();
  ASSERT_EQ(three.size(), 3u);
  // Choosing the third photo as main moves it to the front and keeps the other two in their order.
  upload({}, {{"main", std::to_string(three[2].oid)}});
  std::vector<PhotoView> now = photos();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0].oid, three[2].oid);
  EXPECT_EQ(now[1].oid, three[0].oid);
  EXPECT_EQ(now[2].oid, three[1].oid);

  // Removing the first uploaded photo keeps the rest in order and deletes its two files.
  upload({}, {{"remove", std::to_string(three[0].oid)}});
  now = photos();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].oid, three[2].oid);
  EXPECT_EQ(now[1].oid, three[1].oid);
  EXPECT_EQ(photoFiles(), namesOf(now));

  // Deleting the product takes its photos and their files along.
  site.get("page=deleteProduct&session=" + std::to_string(session) + "&oid=" + std::to_string(product));
  EXPECT_TRUE(photoFiles().empty());
  EXPECT_TRUE(site.inTransaction([&] { return referencedPhotoNames(); }).empty());
  EXPECT_SOUND(site.db());
}

// A crash after a photo's files were written but before the commit of its
// record leaves files no record names; the start-up sweep removes them and
// keeps every file a record names.
TEST_F(PhotoPages, StartUpSweepRemovesWhatACrashLeft) {
  // Stands in for a crash: a file stored through PhotoFiles with no record, and a half-written
  // temporary in the kept file's two-character subfolder.
  upload({{"kept.jpg", picture(5)}});
  const std::vector<std::string> kept = namesOf(photos());
  const PhotoFiles files(site.folder() / "photos");
  files.store("written, never committed");
  std::ofstream(site.folder() / "photos" / kept[0].substr(0, 2) / ".incoming-abc123") << "half a temporary";
  // Two extra files on disk: the unrecorded one and the temporary.
  ASSERT_EQ(photoFiles().size(), kept.size() + 2);
  // The sweep runs in a transaction, removes the two files no record names and returns how many it
  // removed.
  EXPECT_EQ(site.inTransaction([&] { return sweepPhotoFiles(); }), 2u);
  EXPECT_EQ(photoFiles(), kept);
}

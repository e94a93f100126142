// The catalogue at a million products, for million.sh.
//
//   million_catalogue fill FOLDER PRODUCTS PORT
//       Makes FOLDER/Brakvellion.mem as a first start seeds it, with a
//       server that starts by itself on PORT, plus PRODUCTS products (names
//       from names.h, ids 100000 up, in the seeded category, style and
//       unit), and FOLDER/terms-N.txt for N = 1, 2, 4: search terms of N
//       characters, one a line, URL-encoded Big5.
//   million_catalogue port FOLDER PORT
//       Sets the port of FOLDER/Brakvellion.mem's server (a catalogue
//       made before, reused).
//   million_catalogue seed
//       Prints the seed the names are drawn from.
//   million_catalogue backup FOLDER
//       Writes FOLDER/Brakvellion.mem into FOLDER/million.mbf as the
//       program's backup does, and prints the seconds it took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "backupfile.h"
#include "big5.h"
#include "names.h"
#include "page.h"
#include "seed.h"
#include "tavrodb.h"

namespace {

namespace fs = std::filesystem;

std::string urlEncoded(const std::string& bytes) {
  std::string out;
  char hex[4];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

template <class T>
dbReference<T> firstRecord() {
  tavroCursor<T> records;
  records.select();
  return records.currentId();
}

// The server starts by itself on `port`.
void setServer(int port) {
  tavroCursor<ServerSetup> setup(dbCursorForUpdate);
  setup.select();
  setup->port = port;
  setup->autoStart = true;
  setup.update();
}

int fill(const fs::path& folder, size_t count, int port) {
  fs::create_directories(folder);
  fs::remove(folder / "Brakvellion.mem");
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("Brakvellion", (folder / "Brakvellion.mem").c_str())) return 1;
  seedNewDatabase(db);
  setServer(port);
  const auto category = firstRecord<ProductCategory>();
  const auto style = firstRecord<ProductStyle>();
  const auto unit = firstRecord<ProductUnit>();
  const std::vector<std::string> names = generateNames(count);
  const std::string description = utf8ToBig5("本產品由本公司精心挑選, 品質優良, 價格實惠, 歡迎查詢及訂購.").value();
  for (size_t i = 0; i < names.size(); i++) {
    const std::string id = std::to_string(100000 + i);
    const std::string name = utf8ToBig5(names[i]).value();
    const std::string website = "http://www.example.com/products/" + id;
    Product product;
    product.id = id.c_str();
    product.name = name.c_str();
    product.website = website.c_str();
    product.description = description.c_str();
    product.salePrice = static_cast<real4>(i % 1000);
    product.category = category;
    product.style = style;
    product.unit = unit;
    insertWithOwnId(product, db);
    if (i % 100000 == 99999) db.commit();
  }
  db.commit();
  db.close();
  for (size_t length : {1, 2, 4}) {
    std::ofstream terms(folder / ("terms-" + std::to_string(length) + ".txt"));
    for (const std::string& term : searchTerms(names, length, 30)) terms << urlEncoded(utf8ToBig5(term).value()) << "\n";
  }
  return 0;
}

int setPort(const fs::path& folder, int port) {
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("Brakvellion", (folder / "Brakvellion.mem").c_str())) return 1;
  setServer(port);
  db.commit();
  db.close();
  return 0;
}

int backup(const fs::path& folder) {
  TBackupFile archive;
  const auto start = std::chrono::steady_clock::now();
  if (!archive.Backup({(folder / "Brakvellion.mem").string()}, (folder / "million.mbf").string())) return 1;
  std::printf("%.1f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "fill" && argc == 5) return fill(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
  if (command == "port" && argc == 4) return setPort(argv[2], std::atoi(argv[3]));
  if (command == "seed" && argc == 2) return std::printf("%u\n", kNameSeed) < 0;
  if (command == "backup" && argc == 3) return backup(argv[2]);
  std::fputs("usage: million_catalogue fill FOLDER PRODUCTS PORT | port FOLDER PORT | seed | backup FOLDER\n", stderr);
  return 2;
}

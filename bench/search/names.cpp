/*
 * Builds product names and search terms from fixed seeds, so each run gives the same output.
 * generateNames joins random words from kWords, sometimes adding a series and number. searchTerms
 * picks a name at random and splits it into UTF-8 characters with characters(). It keeps the
 * multi-byte characters before the first ASCII one and cuts from them a term of the asked length.
 */
#include "names.h"

#include <random>

namespace {

// Words of a household and office catalogue, one to four characters.
const char* const kWords[] = {
    "茶杯", "茶壺", "青花", "瓷器", "陶瓷", "玻璃", "不鏽鋼", "保溫瓶", "飯碗", "湯匙", "筷子", "砧板",
    "菜刀", "鍋具", "平底鍋", "電飯煲", "微波爐", "烤箱", "咖啡機", "熱水壺", "冰箱", "洗衣機", "吸塵器",
    "電風扇", "冷氣機", "除濕機", "檯燈", "吊燈", "燈泡", "插座", "延長線", "電池", "充電器", "耳機",
    "喇叭", "滑鼠", "鍵盤", "螢幕", "筆記型電腦", "平板", "手機", "相機", "鏡頭", "腳架", "記憶卡",
    "隨身碟", "硬碟", "印表機", "墨水匣", "影印紙", "原子筆", "鉛筆", "橡皮擦", "尺", "剪刀", "膠帶",
    "釘書機", "資料夾", "筆記本", "便條紙", "書架", "書桌", "椅子", "沙發", "床墊", "枕頭", "棉被",
    "毛巾", "浴巾", "牙刷", "牙膏", "洗髮精", "沐浴乳", "香皂", "衛生紙", "垃圾袋", "掃把", "拖把",
    "水桶", "衣架", "雨傘", "背包", "皮夾", "手錶", "眼鏡", "帽子", "外套", "襯衫", "長褲", "裙子",
    "襪子", "球鞋", "拖鞋", "紅", "綠", "藍", "黑", "白", "金", "銀", "大", "中", "小", "特大",
    "迷你", "家用", "商用", "手工", "精選", "限量", "特價", "新款", "經典", "豪華", "北歐風", "日式",
    "台灣製", "許氏", "北京", "上海", "香港", "九龍", "新界", "多功能", "無線", "防水", "耐熱", "輕量",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kSeries[] = {"XR", "TV", "A", "K", "PRO", "S", "MX", "HD"};

// The characters of a UTF-8 text (each Chinese character is three bytes,
// ASCII one).
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the character's length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four; a lead byte of 0xE8 takes three bytes.
    const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

}  // namespace

std::vector<std::string> generateNames(size_t count) {
  std::mt19937 random(kNameSeed);
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; i++) {
    std::string name;
    // 2 + random() % 3 gives two, three or four words.
    for (size_t words = 2 + random() % 3; words > 0; words--) name += kWords[random() % kWordCount];
    if (random() % 2 == 0) {
      name += " ";
      name += kSeries[random() % (sizeof kSeries / sizeof kSeries[0])];
      // 100 + random() % 9900 gives a number from 100 to 9999.
      name += "-" + std::to_string(100 + random() % 9900);
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> searchTerms(const std::vector<std::string>& names, size_t length, size_t count) {
  // The seed mixes the length and count, so each term length draws its own terms; length 2 with
  // count 30 seeds 44.
  std::mt19937 random(static_cast<unsigned>(7 * length + count));
  std::vector<std::string> terms;
  while (terms.size() < count) {
    std::vector<std::string> chars = characters(names[random() % names.size()]);
    while (!chars.empty() && chars.back().size() == 1) chars.pop_back();  // the Chinese part
    // The first one-byte character (the space before a model number) cuts the list there, so a
    // term never crosses into ASCII.
    for (size_t i = 0; i < chars.size(); i++) {
      if (chars[i].size() == 1) chars.resize(i);
    }
    // Names with too few characters are passed over and another one is drawn.
    if (chars.size() < length) continue;
    // With six characters and length 4, start is 0, 1 or 2, so the term always fits.
    const size_t start = random() % (chars.size() - length + 1);
    std::string term;
    for (size_t i = start; i < start + length; i++) term += chars[i];
    terms.push_back(term);
  }
  return terms;
}

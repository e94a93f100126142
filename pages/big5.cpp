/*
 * Keeps every Text in a registry shared by the process and converts all of them from UTF-8 to Big5
 * once, the first time big5() or loadTexts runs. Texts made after that convert as soon as they are
 * constructed. Sources that fail to convert keep their UTF-8 form and are listed as failures.
 */
#include "big5.h"

#include <mutex>

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Text*> texts;
  bool loaded = false;
  std::vector<std::string> failures;
};

// Made on first use, so that texts of every translation unit find it.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// big5_ starts as the UTF-8 source, so a failed conversion leaves that text in place.
Text::Text(const char* utf8) : utf8_(utf8), big5_(utf8) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.texts.push_back(this);
  if (r.loaded) convert();
}

void Text::convert() {
  if (std::optional<std::string> big5 = utf8ToBig5(utf8_)) {
    big5_ = std::move(*big5);
  } else {
    registry().failures.push_back(utf8_);
  }
}

const std::string& Text::big5() const {
  static std::once_flag once;
  // This loads every registered text on the first read from any Text.
  std::call_once(once, [] { loadTexts(); });
  return big5_;
}

std::vector<std::string> loadTexts() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (!r.loaded) {
    r.loaded = true;
    for (Text* text : r.texts) text->convert();
  }
  // Returns the same accumulated list on every call.
  return r.failures;
}

std::string join(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string joined;
  joined.reserve(size);
  for (std::string_view piece : pieces) joined.append(piece);
  return joined;
}

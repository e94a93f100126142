// Whole replies of the public pages, kept to be sent again byte for byte
// while the data they show is unchanged.
//
// A reply is kept under a key (what the request asked for) and the
// generation of the data it was built from; it is found again only at that
// same generation, so a commit that raises the generation makes every
// earlier reply stale at once. The cache is bounded: the least recently
// used replies go first when the replies and their keys would exceed the
// capacity. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class ReplyCache {
 public:
  using Reply = std::shared_ptr<const std::string>;
  static constexpr size_t defaultCapacity = 64 << 20;

  explicit ReplyCache(size_t capacityBytes = defaultCapacity);
  ReplyCache(const ReplyCache&) = delete;
  ReplyCache& operator=(const ReplyCache&) = delete;

  // The reply kept for key at generation, or null (none kept, or one built
  // at another generation). A reply found becomes the most recently used.
  // It stays valid for its holder after the cache has let it go.
  Reply find(const std::string& key, uint64_t generation);

  // Keeps reply for key at generation in place of what key held before;
  // then the least recently used replies go until the whole fits. A reply
  // that alone exceeds the capacity is not kept.
  void store(const std::string& key, uint64_t generation, std::string reply);

  // The entity tag of the replies built at generation: a quoted text that
  // also names this cache's run, so a tag from an earlier run of the
  // program (whose generations counted from 0 again) never matches.
  std::string entityTag(uint64_t generation) const;

  // Bytes the kept replies and their keys take, as counted against the
  // capacity.
  size_t bytes() const;

 private:
  struct Entry {
    std::string key;
    uint64_t generation;
    Reply reply;
  };
  using Entries = std::list<Entry>;  // the most recently used first

  // The bookkeeping an entry costs beside its key and reply bytes.
  static constexpr size_t entryOverhead = 128;
  static size_t costOf(const Entry& entry) { return entry.key.size() + entry.reply->size() + entryOverhead; }
  void forget(Entries::iterator entry);

  const size_t capacity_;
  const std::string runStamp_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string_view, Entries::iterator> byKey_;  // views of the entries' keys
  size_t bytes_ = 0;
};

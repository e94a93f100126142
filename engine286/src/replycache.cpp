/*
 * A bounded, least-recently-used cache of whole replies. A list ordered most recently used first
 * holds the entries, and a hash map from views of their keys to list iterators finds them; both
 * change only under `mutex_`. `store` evicts from the list's back until `bytes_` plus the new
 * entry's cost fits the capacity, and `forget` keeps `bytes_`, map and list in step. Entity tags
 * combine a stamp taken at construction with the generation.
 */
#include "replycache.h"

#include <chrono>
#include <cstdio>

namespace {

// The stamp is the construction time in microseconds since the epoch, written in hex; 24 chars
// hold the 16 hex digits and terminator.
std::string currentRunStamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char text[24];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  return text;
}

}  // namespace

ReplyCache::ReplyCache(size_t capacityBytes) : capacity_(capacityBytes), runStamp_(currentRunStamp()) {}

ReplyCache::Reply ReplyCache::find(const std::string& key, uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto found = byKey_.find(key);
  // A stale entry found at another generation is left in place; a later `store` for that key or
  // eviction removes it.
  if (found == byKey_.end() || found->second->generation != generation) return nullptr;
  // splice moves the node to the front without invalidating iterators, so the map's iterator stays
  // valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->reply;
}

void ReplyCache::store(const std::string& key, uint64_t generation, std::string reply) {
  Entry entry{key, generation, std::make_shared<const std::string>(std::move(reply))};
  const size_t cost = costOf(entry);
  std::lock_guard lock(mutex_);
  // The old entry goes even when the new reply will prove too large to keep.
  if (auto found = byKey_.find(key); found != byKey_.end()) forget(found->second);
  if (cost > capacity_) return;
  while (bytes_ + cost > capacity_) forget(std::prev(entries_.end()));
  entries_.push_front(std::move(entry));
  // The map key views the string inside the list node, which stays put until erased.
  byKey_.emplace(entries_.front().key, entries_.begin());
  bytes_ += cost;
}

void ReplyCache::forget(Entries::iterator entry) {
  bytes_ -= costOf(*entry);
  // The map entry is erased before the list node, because its key is a view of that node's string.
  byKey_.erase(entry->key);
  entries_.erase(entry);
}

std::string ReplyCache::entityTag(uint64_t generation) const {
  // A stamp "1a2b" and generation 7 give the tag "1a2b-7" within double quotes.
  return '"' + runStamp_ + '-' + std::to_string(generation) + '"';
}

size_t ReplyCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

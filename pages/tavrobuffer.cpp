/*
 * Copies texts into a chain of blocks that starts at first_. Each copy is appended to current_
 * until a text and its terminator no longer fit, and then a fresh block is linked behind it.
 */
#include "tavrobuffer.h"

#include <algorithm>
#include <cstring>

tavroBuffer::tavroBuffer() : first_(std::make_unique<MemBlock>(blockSize)), current_(first_.get()) {}

const char* tavroBuffer::add(const char* text) {
  const size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n == 0) return "";
  // With used_ at 500, an 11-character text needs 500 + 11 + 1 = 512 >= 512, so it opens a new
  // block and the old block's tail stays unused.
  if (n + used_ + 1 >= current_->capacity) {
    current_->next = std::make_unique<MemBlock>(std::max(blockSize, n + 1));
    current_ = current_->next.get();
    used_ = 0;
  }
  char* copy = current_->data.get() + used_;
  std::memcpy(copy, text, n + 1);
  used_ += n + 1;
  return copy;
}

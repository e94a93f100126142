// A pool that keeps copies of texts alive until it is destroyed, for record
// fields that must point at texts outliving the request value they came
// from (the personal details page, the backup dialog).
//
//   tavroBuffer pool;
//   employee.name = pool.add(con.param("name"));
#pragma once

#include <cstddef>
#include <memory>

class tavroBuffer {
 public:
  tavroBuffer();
  tavroBuffer(const tavroBuffer&) = delete;
  tavroBuffer& operator=(const tavroBuffer&) = delete;

  // A stable copy of text, valid while the pool lives. A null or empty text
  // gives a shared empty text and takes no space. Texts longer than a block
  // get a block of their own.
  const char* add(const char* text);

 private:
  static constexpr size_t blockSize = 512;

  struct MemBlock {
    explicit MemBlock(size_t size) : data(std::make_unique<char[]>(size)), capacity(size) {}
    std::unique_ptr<char[]> data;
    size_t capacity;
    std::unique_ptr<MemBlock> next;
  };

  size_t used_ = 0;  // bytes taken in the current block
  std::unique_ptr<MemBlock> first_;
  MemBlock* current_;
};

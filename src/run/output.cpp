#include "run/output.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kel::run {

namespace {

// Up to this size memory comes from the heap; beyond, from a mapping of
// huge pages, where one fault brings in 2 MiB instead of 4 KiB.
constexpr std::size_t kHeapLimit = 256 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kFirstOutput = 16 * 1024;
// Address space that an output takes at once when it outgrows the heap:
// untouched pages cost nothing, and a reply of up to this size is never
// copied again.
constexpr std::size_t kFirstMapping = 64 * 1024 * 1024;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

bool Mapped(std::size_t size) { return size > kHeapLimit; }

// A mapping of size bytes that starts on a huge page boundary.
void* MapAligned(std::size_t size) {
  const std::size_t length = size + kHugePage;
  void* got = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (got == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(got);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  char* const aligned = start + (RoundUp(address, kHugePage) - address);
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  char* const end = aligned + size;
  if (end != start + length) ::munmap(end, static_cast<std::size_t>(start + length - end));
  // Only advice: without transparent huge pages the mapping works the same.
  ::madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

// The last mapping freed, kept for the next request of the same length, as
// the heap keeps freed memory: a list read again and again (a benchmark, a
// repeated search) then costs no new page faults. kel runs on one thread.
struct Spare {
  void* p = nullptr;
  std::size_t length = 0;
};
Spare spare;

}  // namespace

void* AllocateBulk(std::size_t size) {
  if (!Mapped(size)) return std::malloc(std::max<std::size_t>(size, 1));
  const std::size_t length = RoundUp(size, kHugePage);
  if (spare.p != nullptr && spare.length == length) return std::exchange(spare.p, nullptr);
  return MapAligned(length);
}

void FreeBulk(void* p, std::size_t size) {
  if (p == nullptr) return;
  if (!Mapped(size)) {
    std::free(p);
    return;
  }
  if (spare.p != nullptr) ::munmap(spare.p, spare.length);
  spare = {p, RoundUp(size, kHugePage)};
}

void* AllocateBulkOrThrow(std::size_t size) {
  void* p = AllocateBulk(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

Output::Output(Output&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Output& Output::operator=(const Output& other) {
  if (this != &other) *this = other.View();
  return *this;
}

Output& Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Output& Output::operator=(std::string_view text) {
  // text may lie inside these very bytes.
  Output copy(text);
  return *this = std::move(copy);
}

Output::~Output() { Release(); }

void Output::Release() {
  FreeBulk(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void Output::Append(std::string_view text) {
  if (text.empty()) return;
  std::memcpy(Room(text.size()), text.data(), text.size());
  size_ += text.size();
}

char* Output::Room(std::size_t n) {
  if (capacity_ - size_ < n) Reserve(size_ + n);
  return data_ + size_;
}

void Output::Reserve(std::size_t wanted) {
  std::size_t capacity = std::max({wanted, 2 * capacity_, kFirstOutput});
  // A mapping is whole huge pages; all of it is room.
  if (Mapped(capacity)) capacity = RoundUp(capacity, kHugePage);
  if (!Mapped(capacity) && !Mapped(capacity_)) {
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return;
  }
  char* grown = nullptr;
  if (!Mapped(capacity_)) grown = static_cast<char*>(AllocateBulk(std::max(capacity, kFirstMapping)));
  if (grown != nullptr) {
    capacity = std::max(capacity, kFirstMapping);
  } else {
    // Where address space is counted strictly, no more than is needed.
    grown = static_cast<char*>(AllocateBulkOrThrow(capacity));
  }
  if (size_ != 0) std::memcpy(grown, data_, size_);
  const std::size_t size = size_;
  Release();
  data_ = grown;
  size_ = size;
  capacity_ = capacity;
}

}  // namespace kel::run

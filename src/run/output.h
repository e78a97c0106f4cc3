// What a captured child wrote on its standard output, and the long lists
// read from it: memory that beyond 256 KiB comes in a mapping of its own,
// backed by huge pages where the system has them, so that a reply of
// megabytes costs a few page faults instead of one per 4 KiB.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace kel::run {

// size bytes, on the heap or in a mapping of their own; null when the system
// has no room. Free gets the same size back.
void* AllocateBulk(std::size_t size);
void FreeBulk(void* p, std::size_t size);

// An allocator for containers that may grow long.
template <typename T>
struct BulkAllocator {
  using value_type = T;  // NOLINT(readability-identifier-naming): the names an allocator must have
  BulkAllocator() = default;
  template <typename U>
  BulkAllocator(const BulkAllocator<U>&) {}
  T* allocate(std::size_t n);             // NOLINT(readability-identifier-naming)
  void deallocate(T* p, std::size_t n) {  // NOLINT(readability-identifier-naming)
    FreeBulk(p, n * sizeof(T));
  }
  friend bool operator==(const BulkAllocator&, const BulkAllocator&) { return true; }
};

// The bytes of a child's output, read straight into place.
class Output {
 public:
  Output() = default;
  explicit Output(std::string_view text) { Append(text); }
  Output(const Output& other) { Append(other.View()); }
  Output(Output&& other) noexcept;
  Output& operator=(const Output& other);
  Output& operator=(Output&& other) noexcept;
  Output& operator=(std::string_view text);
  ~Output();

  // The bytes stay where they are for as long as the Output lives, moved
  // or not, so views into them can be kept beside it.
  std::string_view View() const { return {data_, size_}; }
  operator std::string_view() const { return View(); }
  // Named as std::string names them, as the text stood in one before.
  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  void Append(std::string_view text);
  // Room for at least n bytes after the end, to read into; then Grew with
  // the count that arrived.
  char* Room(std::size_t n);
  std::size_t RoomLeft() const { return capacity_ - size_; }
  void Grew(std::size_t n) { size_ += n; }

  friend bool operator==(const Output& a, std::string_view b) { return a.View() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Output& o) { return out << o.View(); }

 private:
  void Reserve(std::size_t wanted);
  void Release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

void* AllocateBulkOrThrow(std::size_t size);

template <typename T>
T* BulkAllocator<T>::allocate(std::size_t n) {
  return static_cast<T*>(AllocateBulkOrThrow(n * sizeof(T)));
}

}  // namespace kel::run

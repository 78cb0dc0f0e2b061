// The one way decoders read bytes that came from a disk: a window
// [start, limit) over memory the caller owns. Offsets and lengths read from
// the disk go into Contains and Slice, whose arithmetic cannot wrap, so no
// value on a damaged disk can move a read outside the window. A field read
// that does not fit reads as 0; decoders check with Contains (or slice)
// first, so that 0 is never mistaken for data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/endian.h"

namespace pelidor {

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  constexpr ByteView(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}  // NOLINT: a span is a view

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  std::string_view chars() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // Whether [offset, offset + length) lies inside the view.
  bool Contains(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

  // The bytes [offset, offset + length), or nothing when they leave the view.
  std::optional<ByteView> Slice(size_t offset, size_t length) const {
    if (!Contains(offset, length)) return std::nullopt;
    return ByteView(data_ + offset, length);
  }
  // The bytes from `offset` to the limit, or nothing when `offset` is past it.
  std::optional<ByteView> From(size_t offset) const {
    if (offset > size_) return std::nullopt;
    return ByteView(data_ + offset, size_ - offset);
  }
  // The first `length` bytes, or all of them when the view is shorter.
  ByteView Prefix(size_t length) const { return ByteView(data_, length < size_ ? length : size_); }

  // Little-endian fields; 0 when the field does not fit.
  uint8_t U8(size_t offset) const { return Contains(offset, 1) ? data_[offset] : 0; }
  uint16_t Le16(size_t offset) const { return Contains(offset, 2) ? pelidor::Le16(data_ + offset) : 0; }
  uint32_t Le32(size_t offset) const { return Contains(offset, 4) ? pelidor::Le32(data_ + offset) : 0; }
  uint64_t Le64(size_t offset) const { return Contains(offset, 8) ? pelidor::Le64(data_ + offset) : 0; }

  // A field of the width of T.
  template <class T>
  T Field(size_t offset) const {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
    if constexpr (sizeof(T) == 1) return U8(offset);
    if constexpr (sizeof(T) == 2) return Le16(offset);
    if constexpr (sizeof(T) == 4) return Le32(offset);
    if constexpr (sizeof(T) == 8) return Le64(offset);
  }

  // Whether the bytes at `offset` are exactly `expected`.
  bool Matches(size_t offset, std::span<const uint8_t> expected) const {
    return Contains(offset, expected.size()) &&
           (expected.empty() || std::memcmp(data_ + offset, expected.data(), expected.size()) == 0);
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace pelidor

// Field `member` of the on-disk layout struct `Layout`, read from `view` at
// the member's offset and with its width. The layouts (format/layout.h,
// journal/journal_layout.h, partition/partition_layout.h) are never cast
// onto bytes; they only give these offsets and widths.
#define PELIDOR_FIELD(view, Layout, member) \
  ((view).Field<std::remove_cvref_t<decltype(Layout::member)>>(offsetof(Layout, member)))

// OwnedBytes: an immutable byte view that keeps its backing storage alive.
// Copying and slicing are O(1) and share the owner; reading never copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

class OwnedBytes {
 public:
  OwnedBytes() = default;
  // Views `data` kept alive by `owner` (a mmap, a vector, ...).
  OwnedBytes(std::shared_ptr<const void> owner, std::span<const uint8_t> data)
      : owner_(std::move(owner)), data_(data) {}

  static OwnedBytes FromVector(std::vector<uint8_t> bytes) {
    auto holder = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::span<const uint8_t> view(holder->data(), holder->size());
    return OwnedBytes(std::shared_ptr<const void>(holder, holder.get()), view);
  }
  static OwnedBytes FromString(std::string_view s) {
    return FromVector(std::vector<uint8_t>(s.begin(), s.end()));
  }

  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  std::span<const uint8_t> span() const { return data_; }
  std::string_view as_string_view() const {
    return {reinterpret_cast<const char*>(data_.data()), data_.size()};
  }
  uint8_t operator[](size_t i) const { return data_[i]; }

  // Bytes [from, to). Preconditions: from <= to <= size().
  OwnedBytes slice(size_t from, size_t to) const {
    return OwnedBytes(owner_, data_.subspan(from, to - from));
  }
  OwnedBytes slice_from(size_t from) const { return slice(from, size()); }
  // Splits into [0, n) and [n, size()).
  std::pair<OwnedBytes, OwnedBytes> split(size_t n) const { return {slice(0, n), slice_from(n)}; }
  // Drops the first n bytes of this view.
  void advance(size_t n) { data_ = data_.subspan(n); }

  bool operator==(const OwnedBytes& o) const {
    return size() == o.size() && (size() == 0 || std::memcmp(data(), o.data(), size()) == 0);
  }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const uint8_t> data_;
};

}  // namespace quarnel

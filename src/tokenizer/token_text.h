// TokenText: the reusable text buffer of a Token. It reads like a small
// string (data, size, comparisons, conversion to std::string_view) and keeps
// at least kPadding writable bytes past size(), so that tokenizers and filters
// may copy and transform token text in whole 16-byte blocks without a call
// per token. Bytes past size() have unspecified values. Storage grows
// geometrically and is kept by clear(), so a stream that reuses one token
// stops allocating once the buffer has reached the longest token's size.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnel {

class TokenText {
 public:
  static constexpr size_t kPadding = 16;

  TokenText() = default;
  TokenText(std::string_view s) {  // NOLINT: reads like a string
    if (!s.empty()) assign(s);
  }
  TokenText(const char* s) : TokenText(std::string_view(s)) {}  // NOLINT
  TokenText(const std::string& s) : TokenText(std::string_view(s)) {}  // NOLINT
  // Copying an empty text allocates nothing (analyzer copies stay cheap).
  TokenText(const TokenText& o) {
    if (!o.empty()) assign(o.view());
  }
  TokenText& operator=(const TokenText& o) {
    if (this != &o) {
      if (o.empty()) {
        clear();
      } else {
        assign(o.view());
      }
    }
    return *this;
  }
  TokenText(TokenText&& o) noexcept : buf_(std::move(o.buf_)), size_(o.size_), capacity_(o.capacity_) {
    o.size_ = 0;
    o.capacity_ = 0;
  }
  TokenText& operator=(TokenText&& o) noexcept {
    buf_ = std::move(o.buf_);
    size_ = o.size_;
    capacity_ = o.capacity_;
    o.size_ = 0;
    o.capacity_ = 0;
    return *this;
  }

  const char* data() const { return buf_ ? buf_.get() : EmptyBuffer(); }
  // Writable: size() + kPadding bytes once anything was stored (prepare,
  // assign, append, reserve); before that an empty, NUL-terminated text
  // that must not be written.
  char* data() { return buf_ ? buf_.get() : EmptyBuffer(); }
  size_t size() const { return size_; }
  size_t length() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  char operator[](size_t i) const { return buf_[i]; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size_; }

  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads like a string
  std::string str() const { return std::string(view()); }

  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n > capacity_ || !buf_) grow(n);
  }
  // Sets the size to n and returns the buffer (n + kPadding writable bytes);
  // the first min(n, old size) bytes are kept, the others are unspecified.
  char* prepare(size_t n) {
    if (n > capacity_ || !buf_) grow(n);
    size_ = n;
    return buf_.get();
  }
  // `s` may point into this buffer.
  void assign(const char* s, size_t n) {
    if (n <= capacity_) {
      std::memmove(prepare(n), s, n);
      return;
    }
    TokenText copy;
    std::memcpy(copy.prepare(n), s, n);
    swap(copy);
  }
  void assign(std::string_view s) { assign(s.data(), s.size()); }
  // `s` must not point into this buffer.
  void append(const char* s, size_t n) {
    const size_t old = size_;
    std::memcpy(prepare(old + n) + old, s, n);
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) { prepare(size_ + 1)[size_ - 1] = c; }
  void swap(TokenText& o) noexcept {
    std::swap(buf_, o.buf_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

  friend bool operator==(const TokenText& a, const TokenText& b) { return a.view() == b.view(); }
  friend bool operator==(const TokenText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TokenText& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const TokenText& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const TokenText& a, const TokenText& b) { return a.view() <=> b.view(); }
  friend std::ostream& operator<<(std::ostream& os, const TokenText& t) { return os << t.view(); }

 private:
  static char* EmptyBuffer() {
    static char empty[1] = {'\0'};
    return empty;
  }
  void grow(size_t n) {
    const size_t cap = std::max({n, 2 * capacity_, size_t{48}});
    // Zeroed, so that block-wise readers never see uninitialised bytes.
    std::unique_ptr<char[]> next(new char[cap + kPadding]());
    if (size_ != 0) std::memcpy(next.get(), buf_.get(), size_);
    buf_ = std::move(next);
    capacity_ = cap;
  }

  std::unique_ptr<char[]> buf_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Sets `out` to source[from, to), where source holds source_size bytes. A
// short token is copied as one 16-byte block when the source has 16 bytes
// at `from`; the copy then costs no call, and a filter that reads the text
// back in 16-byte blocks gets it straight from the store buffer.
inline void SetTokenText(TokenText& out, const char* source, size_t source_size, size_t from, size_t to) {
  const size_t n = to - from;
  char* dst = out.prepare(n);
  if (n <= 16 && source_size - from >= 16) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + from)));
#else
    std::memcpy(dst, source + from, 16);
#endif
    return;
  }
  std::memcpy(dst, source + from, n);
}

}  // namespace quarnel

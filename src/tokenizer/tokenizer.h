// The tokenizer and token-filter contracts, and their boxed (run-time) forms.
//
// A tokenizer is a copyable value type T with a nested final stream class
// T::Stream (derived from TokenStream) and a member
//   T::Stream& token_stream(std::string_view text);
// The stream is owned by the tokenizer and reused from one call to the next,
// so a tokenizer value serves one stream at a time; take a copy per thread.
// token_stream() points the stream's base at the token it exposes
// (TokenStream::set_current), which stays at that address for the stream's
// life.
// Copying a tokenizer copies its settings and gives the copy its own buffers.
//
// A token filter is a copyable value type F with a member
//   template <Tokenizer T> auto transform(T inner) const;
// returning a tokenizer whose stream pulls from inner's stream. Filters whose
// concrete type is known at compile time are combined without indirect calls
// (the nested streams are final classes). BoxTokenizer and BoxTokenFilter are
// the type-erased forms used when the chain is chosen at run time; each costs
// one indirect call per token.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tokenizer/token.h"

namespace quarnel {

template <typename T>
concept Tokenizer = requires(T t, std::string_view text) {
  { t.token_stream(text) } -> std::same_as<typename T::Stream&>;
} && std::is_base_of_v<TokenStream, typename T::Stream> && std::copy_constructible<T>;

// Type-erased tokenizer value: copying clones the boxed tokenizer.
class BoxTokenizer {
 public:
  using Stream = TokenStream;

  template <typename T>
    requires(!std::same_as<std::remove_cvref_t<T>, BoxTokenizer> && Tokenizer<T>)
  BoxTokenizer(T tokenizer)  // NOLINT: implicit boxing is the point
      : impl_(std::make_unique<Impl<T>>(std::move(tokenizer))) {}

  BoxTokenizer(const BoxTokenizer& o) : impl_(o.impl_->clone()) {}
  BoxTokenizer& operator=(const BoxTokenizer& o) {
    if (this != &o) impl_ = o.impl_->clone();
    return *this;
  }
  BoxTokenizer(BoxTokenizer&&) noexcept = default;
  BoxTokenizer& operator=(BoxTokenizer&&) noexcept = default;

  TokenStream& token_stream(std::string_view text) { return impl_->token_stream(text); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual std::unique_ptr<Base> clone() const = 0;
    virtual TokenStream& token_stream(std::string_view text) = 0;
  };
  template <typename T>
  struct Impl final : Base {
    explicit Impl(T t) : tokenizer(std::move(t)) {}
    std::unique_ptr<Base> clone() const override { return std::make_unique<Impl>(tokenizer); }
    TokenStream& token_stream(std::string_view text) override { return tokenizer.token_stream(text); }
    T tokenizer;
  };

  std::unique_ptr<Base> impl_;  // never null (a moved-from box may only be destroyed or assigned)
};

template <typename F>
concept TokenFilter = std::copy_constructible<F> && requires(const F f, BoxTokenizer t) {
  { f.transform(std::move(t)) } -> Tokenizer;
};

// Type-erased token filter: wraps a BoxTokenizer into a new BoxTokenizer.
class BoxTokenFilter {
 public:
  template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, BoxTokenFilter> && TokenFilter<F>)
  BoxTokenFilter(F filter)  // NOLINT: implicit boxing is the point
      : impl_(std::make_shared<Impl<F>>(std::move(filter))) {}

  BoxTokenizer transform(BoxTokenizer inner) const { return impl_->transform(std::move(inner)); }

 private:
  // Filters are immutable settings: sharing them between copies is safe; the
  // per-stream state lives in the tokenizer that transform() returns.
  struct Base {
    virtual ~Base() = default;
    virtual BoxTokenizer transform(BoxTokenizer inner) const = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F f) : filter(std::move(f)) {}
    BoxTokenizer transform(BoxTokenizer inner) const override {
      return BoxTokenizer(filter.transform(std::move(inner)));
    }
    F filter;
  };

  std::shared_ptr<const Base> impl_;
};

}  // namespace quarnel

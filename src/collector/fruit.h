// Fruit: a type-erased, move-only collector result. Collectors hand their
// per-segment and merged results around as fruits; the typed value is taken
// back out with take<T>().
#pragma once

#include <memory>
#include <utility>

#include "common/result.h"

namespace quarnel {

class Fruit {
 public:
  Fruit() = default;
  template <typename T>
  static Fruit Of(T value) {
    Fruit f;
    f.holder_ = std::make_unique<Holder<T>>(std::move(value));
    return f;
  }

  bool has_value() const { return holder_ != nullptr; }
  // The value when the fruit holds a T, else null.
  template <typename T>
  T* get() {
    auto* h = dynamic_cast<Holder<T>*>(holder_.get());
    return h ? &h->value : nullptr;
  }
  // Moves the T out (the fruit becomes empty); an invalid-argument error
  // "Failed to cast child fruit." when it holds something else or nothing.
  template <typename T>
  Result<T> take() {
    T* v = get<T>();
    if (v == nullptr) return Error::InvalidArgument("Failed to cast child fruit.");
    T out = std::move(*v);
    holder_.reset();
    return out;
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <typename T>
  struct Holder final : HolderBase {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };
  std::unique_ptr<HolderBase> holder_;
};

}  // namespace quarnel

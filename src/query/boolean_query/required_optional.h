// Required-optional: the documents of the required cursor; when the optional
// cursor also holds the document, the score combines both scores, else it is
// the required score alone. The optional cursor is only moved when a score
// is asked for.
#pragma once

#include <memory>

#include "query/docset.h"

namespace quarnel {

template <typename C>
class RequiredOptional final : public Scorer {
 public:
  RequiredOptional(std::unique_ptr<Scorer> required, std::unique_ptr<Scorer> optional, C prototype)
      : required_(std::move(required)), optional_(std::move(optional)), combiner_(prototype) {}

  DocId advance() override { return required_->advance(); }
  DocId seek(DocId target) override { return required_->seek(target); }
  size_t fill_buffer(DocBuffer buffer) override { return required_->fill_buffer(buffer); }
  DocId doc() const override { return required_->doc(); }
  uint32_t size_hint() const override { return required_->size_hint(); }
  uint32_t count(const AliveBitSet& alive) override { return required_->count(alive); }
  uint32_t count_including_deleted() override { return required_->count_including_deleted(); }
  Status status() const override {
    RETURN_IF_ERROR(required_->status());
    return optional_->status();
  }
  float score() override {
    const DocId d = required_->doc();
    combiner_.clear();
    combiner_.update(*required_);
    DocId o = optional_->doc();
    if (o < d) o = optional_->seek(d);
    if (o == d) combiner_.update(*optional_);
    return combiner_.score();
  }

 private:
  std::unique_ptr<Scorer> required_;
  std::unique_ptr<Scorer> optional_;
  C combiner_;
};

}  // namespace quarnel

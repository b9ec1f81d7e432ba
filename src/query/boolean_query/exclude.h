// Exclusion: the documents of a positive cursor that the excluded cursor
// does not hold. Score and size hint are the positive cursor's.
#pragma once

#include <memory>

#include "query/docset.h"

namespace quarnel {

class Exclude final : public Scorer {
 public:
  Exclude(std::unique_ptr<Scorer> positive, std::unique_ptr<DocSet> excluded)
      : positive_(std::move(positive)), excluded_(std::move(excluded)) {
    if (!accept(positive_->doc())) Exclude::advance();
  }

  DocId advance() override {
    while (true) {
      const DocId d = positive_->advance();
      if (accept(d)) return d;
    }
  }
  DocId seek(DocId target) override {
    const DocId d = positive_->seek(target);
    if (accept(d)) return d;
    return Exclude::advance();
  }
  DocId doc() const override { return positive_->doc(); }
  uint32_t size_hint() const override { return positive_->size_hint(); }
  Status status() const override {
    RETURN_IF_ERROR(positive_->status());
    return excluded_->status();
  }
  float score() override { return positive_->score(); }

 private:
  bool accept(DocId d) {
    if (d == TERMINATED) return true;
    DocId e = excluded_->doc();
    if (e < d) e = excluded_->seek(d);
    return e != d;
  }

  std::unique_ptr<Scorer> positive_;
  std::unique_ptr<DocSet> excluded_;
};

}  // namespace quarnel

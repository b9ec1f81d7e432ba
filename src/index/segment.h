// Segment: one segment of an index (its meta plus the index it belongs to),
// with access to its component files through the managed directory.
#pragma once

#include <utility>

#include "index/index.h"

namespace quarnel {

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }
  const std::shared_ptr<const Schema>& schema() const { return index_.schema(); }

  // The body of a component file (footer checked and stripped).
  Result<FileSlice> open_read(SegmentComponent component) const {
    return index_.directory().open_read(meta_.relative_path(component));
  }
  // A new component file, registered as managed; terminate() appends the footer.
  Result<WritePtr> open_write(SegmentComponent component) const {
    return index_.directory().open_write(meta_.relative_path(component));
  }
  // The same segment with another meta (new deletes or document count).
  Segment with_meta(SegmentMeta meta) const { return Segment(index_, std::move(meta)); }

 private:
  Index index_;
  SegmentMeta meta_;
};

}  // namespace quarnel

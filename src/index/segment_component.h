// The component files of a segment and their file-name extensions.
#pragma once

#include <array>
#include <string_view>

namespace quarnel {

enum class SegmentComponent {
  kPostings,    // ".idx"
  kPositions,   // ".pos"
  kFastFields,  // ".fast"
  kFieldNorms,  // ".fieldnorm"
  kTerms,       // ".term"
  kStore,       // ".store"
  kTempStore,   // ".store.temp"
  kDelete,      // "." + delete opstamp + ".del"
};

inline constexpr std::array<SegmentComponent, 8> kAllSegmentComponents = {
    SegmentComponent::kPostings,  SegmentComponent::kPositions, SegmentComponent::kFastFields,
    SegmentComponent::kFieldNorms, SegmentComponent::kTerms,    SegmentComponent::kStore,
    SegmentComponent::kTempStore, SegmentComponent::kDelete,
};

// The extension of every component but kDelete, whose name carries the
// delete opstamp (see SegmentMeta::relative_path).
constexpr std::string_view SegmentComponentExtension(SegmentComponent c) {
  switch (c) {
    case SegmentComponent::kPostings: return ".idx";
    case SegmentComponent::kPositions: return ".pos";
    case SegmentComponent::kFastFields: return ".fast";
    case SegmentComponent::kFieldNorms: return ".fieldnorm";
    case SegmentComponent::kTerms: return ".term";
    case SegmentComponent::kStore: return ".store";
    case SegmentComponent::kTempStore: return ".store.temp";
    case SegmentComponent::kDelete: return ".del";
  }
  return "";
}

}  // namespace quarnel

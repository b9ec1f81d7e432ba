// Occur: how a clause of a boolean query takes part in matching. The query
// language's tree carries it (a `+` or `-` prefix) and the boolean query
// runs it, so it lives with the grammar, the lower of the two modules.
#pragma once

namespace quarnel {

enum class Occur {
  kShould,   // may match; contributes to the score
  kMust,     // must match; contributes to the score
  kMustNot,  // must not match; never scores
};

// "Should", "Must", "MustNot".
inline const char* OccurName(Occur o) {
  switch (o) {
    case Occur::kShould: return "Should";
    case Occur::kMust: return "Must";
    case Occur::kMustNot: return "MustNot";
  }
  return "Should";
}

}  // namespace quarnel

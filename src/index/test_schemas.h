// Schemas shared by the index tests.
#pragma once

#include "schema/schema.h"

namespace quarnel::testing {

// One stored, indexed u64 field "count".
inline std::shared_ptr<const Schema> CountSchema() {
  SchemaBuilder b;
  NumericOptions o;
  o.indexed = true;
  o.stored = true;
  (void)b.add_u64_field("count", o);
  return b.build();
}

// A text field "title" indexed with positions and stored.
inline std::shared_ptr<const Schema> TitleSchema() {
  SchemaBuilder b;
  TextOptions o;
  o.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  o.stored = true;
  (void)b.add_text_field("title", o);
  return b.build();
}

}  // namespace quarnel::testing

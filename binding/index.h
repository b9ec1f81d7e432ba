// The Index class's payload (index.cc).
#pragma once

#include <memory>

#include "index/index.h"
#include "lib.h"
#include "reader/index_reader.h"

namespace quarnel::js {

extern const ClassInfo kIndexClass;

struct IndexPayload {
  Index index;
  // The reader searchers come from; configReader replaces it.
  std::shared_ptr<IndexReader> reader;
};
QUARNEL_PAYLOAD(IndexPayload, kIndexClass);

}  // namespace quarnel::js

// The IndexWriter class (index_writer.cc): its instances are made by
// Index.writer only.
#pragma once

#include "index/index.h"
#include "lib.h"

namespace quarnel::js {

// Index.writer(heapSize?, numThreads?) over `index`: a new IndexWriter, its
// memory budget `heapSize` bytes (default 128 MB) split among `numThreads`
// indexing threads (0 or absent: as many as the processors this process may
// use, at most 8, each with the engine's minimum budget at least).
JsResult<napi_value> NewIndexWriter(napi_env env, const Index& index, CallArgs& args);

}  // namespace quarnel::js

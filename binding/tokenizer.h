// The TextAnalyzer class's payload, shared with the classes that take an
// analyzer (Index.registerTokenizer copies it into the index's manager).
#pragma once

#include "lib.h"
#include "tokenizer/text_analyzer.h"

namespace quarnel::js {

extern const ClassInfo kTextAnalyzerClass;

// One built analyzer: a tokenizer with its filters. analyze() runs a stream
// over its own buffers, so a copy is taken wherever it is handed to engine
// threads.
struct TextAnalyzerPayload {
  TextAnalyzer analyzer;
};
QUARNEL_PAYLOAD(TextAnalyzerPayload, kTextAnalyzerClass);

}  // namespace quarnel::js

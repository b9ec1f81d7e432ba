// The Snippet and SnippetGenerator classes' payloads: one engine snippet, and
// one engine snippet generator with its field's name and the searcher it was
// created from (for snippets of documents given by address).
#pragma once

#include <memory>
#include <string>

#include "lib.h"
#include "reader/multi_searcher.h"
#include "reader/searcher.h"
#include "snippet/snippet.h"
#include "snippet/snippet_generator.h"

namespace quarnel::js {

extern const ClassInfo kSnippetClass;
extern const ClassInfo kSnippetGeneratorClass;

struct SnippetPayload {
  Snippet snippet;
};
QUARNEL_PAYLOAD(SnippetPayload, kSnippetClass);

// A new Snippet object holding `snippet`.
JsResult<napi_value> NewSnippet(napi_env env, Snippet snippet);

struct SnippetGeneratorPayload {
  SnippetGenerator generator;
  std::string field_name;
  std::shared_ptr<const Searcher> searcher;
  // Set instead of `searcher` for a generator made from a MultiSearcher.
  std::shared_ptr<const MultiSearcher> multi;
};
QUARNEL_PAYLOAD(SnippetGeneratorPayload, kSnippetGeneratorClass);

}  // namespace quarnel::js

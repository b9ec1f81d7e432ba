// The Document class's payload: field name -> values, names in byte order.
// Shared with the classes that take documents (IndexWriter.addDocument,
// SnippetGenerator) or return them (Searcher.doc).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib.h"
#include "schema/document.h"
#include "schema/schema.h"
#include "schema/value.h"

namespace quarnel::js {

extern const ClassInfo kDocumentClass;

struct DocumentPayload {
  // A sorted map: names in byte order; each sequence is non-empty and keeps
  // the order in which its values were added.
  std::map<std::string, std::vector<OwnedValue>> fields;
};
QUARNEL_PAYLOAD(DocumentPayload, kDocumentClass);

// A new JavaScript Document holding `payload`.
JsResult<napi_value> NewDocument(napi_env env, std::unique_ptr<DocumentPayload> payload);

// The engine document of a payload: for each name in the payload's order that
// the schema knows, each value in order; other names are skipped.
Result<Document> ToEngineDocument(const DocumentPayload& payload, const Schema& schema);

// The engine document of a JavaScript value that is either a Document or a
// plain object of field name -> value(s), converted with the schema's field
// types as Document.fromDict(object, schema) does.
JsResult<Document> ToEngineDocumentFromJs(napi_env env, napi_value value, const Schema& schema);

// A payload from an engine document (e.g. a stored document read back): each
// value under its field's name.
std::unique_ptr<DocumentPayload> FromEngineDocument(const Document& doc, const Schema& schema);

}  // namespace quarnel::js

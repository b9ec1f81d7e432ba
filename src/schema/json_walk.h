// The walk over the value of a JSON-object field that indexing performs:
// objects push each key onto the path (keys holding 0x00 are skipped with
// their subtree), arrays repeat their path for each element, and every leaf is
// handed to a visitor with the current path bytes.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"
#include "schema/json_path.h"
#include "schema/term.h"
#include "schema/value.h"

namespace quarnel {

// Called for each Str, U64, I64, F64, Bool and Date leaf with the path bytes.
using JsonLeafVisitor = std::function<Status(std::string_view path_bytes, const OwnedValue& leaf)>;

// The leaves a JSON-object field cannot take: for a Facet, Bytes, IpAddr or
// PreTokStr leaf the DocParsing error "not implemented: Facet support in
// dynamic fields is not yet implemented" (and the Bytes, "IP address" and
// "Pre-tokenized string" forms); OK for any other kind. Both the indexing
// walk and the writer's up-front document check refuse leaves by this rule.
Status CheckJsonLeafKind(ValueKind kind);

// Walks `value` with `path` as the current path (restored on return). Null
// leaves are ignored. A leaf refused by CheckJsonLeafKind stops the walk with
// its error. A visitor error stops the walk and is returned.
Status WalkJsonValue(const OwnedValue& value, JsonPathWriter& path, const JsonLeafVisitor& visit);

// Appends a non-text leaf to a path-only JSON term as indexing encodes it: an
// unsigned value up to 2^63 - 1 as I64, a larger one as U64; I64, F64, Bool;
// a Date truncated to whole seconds. Returns false (term unchanged) for any
// other kind.
bool AppendJsonFastLeaf(Term& json_term, const OwnedValue& leaf);

}  // namespace quarnel

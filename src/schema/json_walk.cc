/*
 * Recurses through a JSON value depth first and hands its scalar leaves to a visitor, together
 * with the path collected so far. One JsonPathWriter is shared by the whole recursion, so each
 * push is matched by a pop before a sibling is visited. The first error, from the leaf check or
 * the visitor, ends the recursion.
 */
#include "schema/json_walk.h"

namespace quarnel {

Status CheckJsonLeafKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::kFacet:
      return Error::DocParsing(
          "not implemented: Facet support in dynamic fields is not yet implemented");
    case ValueKind::kBytes:
      return Error::DocParsing(
          "not implemented: Bytes support in dynamic fields is not yet implemented");
    case ValueKind::kIpAddr:
      return Error::DocParsing(
          "not implemented: IP address support in dynamic fields is not yet implemented");
    case ValueKind::kPreTokStr:
      return Error::DocParsing(
          "not implemented: Pre-tokenized string support in dynamic fields is not yet implemented");
    default:
      return OkStatus();
  }
}

Status WalkJsonValue(const OwnedValue& value, JsonPathWriter& path, const JsonLeafVisitor& visit) {
  switch (value.kind()) {
    case ValueKind::kObject:
      for (const auto& [key, child] : value.as_object()) {
        // A 0x00 inside a key would read as the end of the path once it is stored in a term.
        if (key.find(kJsonEndOfPath) != std::string::npos) continue;
        path.push(key);
        Status s = WalkJsonValue(child, path, visit);
        // Popping comes before the error check, so the path is restored after a failed child too.
        path.pop();
        RETURN_IF_ERROR(s);
      }
      return OkStatus();
    case ValueKind::kArray:
      for (const OwnedValue& child : value.as_array()) {
        // Elements add no segment: {"a":[1,2]} visits the path "a" twice.
        RETURN_IF_ERROR(WalkJsonValue(child, path, visit));
      }
      return OkStatus();
    case ValueKind::kNull: return OkStatus();
    case ValueKind::kStr:
    case ValueKind::kU64:
    case ValueKind::kI64:
    case ValueKind::kF64:
    case ValueKind::kBool:
    case ValueKind::kDate: return visit(path.as_str(), value);
    case ValueKind::kFacet:
    case ValueKind::kBytes:
    case ValueKind::kIpAddr:
    case ValueKind::kPreTokStr: return CheckJsonLeafKind(value.kind());
  }
  return OkStatus();
}

bool AppendJsonFastLeaf(Term& term, const OwnedValue& leaf) { return term.append_json_leaf(leaf); }

}  // namespace quarnel

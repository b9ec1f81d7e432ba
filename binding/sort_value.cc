// Decoding of the ordering field's values of a page of hits (see
// sort_value.h).
#include "sort_value.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "columnar/column_type.h"
#include "schema/sortable.h"

namespace quarnel::js {

namespace {

// Largest integer n for which n and its neighbours are all exact as a double. Beyond it two
// different integers can become the same JavaScript number, so ToJs switches to BigInt there.
constexpr uint64_t kMaxSafeInteger = (uint64_t{1} << 53) - 1;

// Turns a column's raw code back into a typed value. The column type picks both the decoder and
// the `kind`, and `kind` later tells ToJs which of `bits`, `number` and `bytes` to read, so a new
// column type needs a case in both functions.
JsResult<SortValue> Decode(const SortColumn& column, uint64_t raw) {
  using columnar::ColumnType;
  SortValue v;
  switch (static_cast<ColumnType>(column.column_type())) {
    case ColumnType::kU64: v.kind = SortValue::Kind::kU64; v.bits = raw; break;
    // The signed result is stored as its bit pattern; ToJs casts it back, so -1 survives the trip
    // through the unsigned `bits`.
    case ColumnType::kI64: v.kind = SortValue::Kind::kI64; v.bits = static_cast<uint64_t>(SortableToI64(raw)); break;
    case ColumnType::kF64: v.kind = SortValue::Kind::kF64; v.number = SortableToF64(raw); break;
    case ColumnType::kBool: v.kind = SortValue::Kind::kBool; v.bits = raw; break;
    case ColumnType::kDateTime:
      v.kind = SortValue::Kind::kDateNanos;
      v.bits = static_cast<uint64_t>(SortableToI64(raw));
      break;
    case ColumnType::kStr:
    case ColumnType::kBytes: {
      // For text and bytes the raw code is not the value itself but the key that column.term()
      // looks up. Both kinds share that lookup and differ only in the JavaScript type made from
      // it.
      v.kind = static_cast<ColumnType>(column.column_type()) == ColumnType::kStr ? SortValue::Kind::kStr
                                                                                : SortValue::Kind::kBytes;
      ENGINE_ASSIGN(v.bytes, column.term(raw));
      break;
    }
    // `v` keeps its default kind, kMissing, which ToJs shows as null.
    default: break;  // not an orderable column: no value to show
  }
  return v;
}

// Creates JavaScript values, so it must run on the JavaScript thread, unlike ReadSortValues.
// Branches that call Node-API directly leave their status in `s` for the single check at the end;
// the others return at once.
JsResult<napi_value> ToJs(napi_env env, const SortValue& v) {
  napi_value out = nullptr;
  napi_status s = napi_ok;
  switch (v.kind) {
    case SortValue::Kind::kMissing: return Null(env);
    case SortValue::Kind::kU64:
      // 9007199254740991 is still a number; 9007199254740992 becomes a BigInt.
      if (v.bits <= kMaxSafeInteger) return MakeDouble(env, static_cast<double>(v.bits));
      s = napi_create_bigint_uint64(env, v.bits, &out);
      break;
    case SortValue::Kind::kI64: {
      const auto i = static_cast<int64_t>(v.bits);
      if (i >= -static_cast<int64_t>(kMaxSafeInteger) && i <= static_cast<int64_t>(kMaxSafeInteger)) {
        return MakeDouble(env, static_cast<double>(i));
      }
      s = napi_create_bigint_int64(env, i, &out);
      break;
    }
    case SortValue::Kind::kF64: return MakeDouble(env, v.number);
    case SortValue::Kind::kBool: return MakeBool(env, v.bits != 0);
    case SortValue::Kind::kDateNanos: {
      const auto nanos = static_cast<int64_t>(v.bits);
      // Floor division: a date before 1970 keeps its millisecond.
      int64_t millis = nanos / 1000000;
      // Division truncates towards zero, so a negative remainder needs one more step down:
      // -1500000 ns gives -1 with remainder -500000, hence -2 ms. An exact -2000000 ns has
      // remainder 0 and stays -2.
      if (nanos % 1000000 < 0) --millis;
      s = napi_create_date(env, static_cast<double>(millis), &out);
      break;
    }
    case SortValue::Kind::kStr: return MakeString(env, v.bytes);
    case SortValue::Kind::kBytes: {
      void* data = nullptr;
      napi_value buffer;
      s = napi_create_arraybuffer(env, v.bytes.size(), &data, &buffer);
      if (s == napi_ok) {
        // An empty value has nothing to copy, and `data` need not be a usable pointer for a
        // zero-length buffer.
        if (!v.bytes.empty()) std::memcpy(data, v.bytes.data(), v.bytes.size());
        SyncToJs(env, buffer, v.bytes.size());
        s = napi_create_typedarray(env, napi_uint8_array, v.bytes.size(), buffer, 0, &out);
      }
      break;
    }
  }
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to create a sort value");
  return out;
}

}  // namespace

// The result runs parallel to `hits`: entry i belongs to hit i, with documents that have no value
// included. An error on one hit fails the whole call.
JsResult<std::vector<SortValue>> ReadSortValues(const Searcher& searcher, std::string_view field_name,
                                                std::span<const KeyedAddress> hits) {
  // Filled as segments turn up, so hits may come in any segment order. A null entry is kept too,
  // which spares a second lookup in a segment without the column.
  std::map<uint32_t, std::unique_ptr<SortColumn>> columns;  // by segment ordinal; null: no column
  std::vector<SortValue> out;
  out.reserve(hits.size());
  for (const KeyedAddress& hit : hits) {
    const DocAddress& address = hit.second;
    auto it = columns.find(address.segment_ord);
    if (it == columns.end()) {
      // Checked before the ordinal is used to fetch the segment.
      if (address.segment_ord >= searcher.num_segments()) {
        return JsError::Generic("Internal error: 'hit outside the searcher'");
      }
      ENGINE_ASSIGN(std::unique_ptr<SortColumn> column,
                    searcher.segment(address.segment_ord).sort_column(field_name));
      it = columns.emplace(address.segment_ord, std::move(column)).first;
    }
    const SortColumn* column = it->second.get();
    const std::optional<uint64_t> raw = column ? column->first_value(address.doc_id) : std::nullopt;
    if (!raw) {
      // A default SortValue (kMissing) holds the place, so later values stay aligned with their
      // hits.
      out.emplace_back();
      continue;
    }
    JS_ASSIGN(SortValue v, Decode(*column, *raw));
    out.push_back(std::move(v));
  }
  return out;
}

JsResult<napi_value> SortValuesToJs(napi_env env, const std::vector<SortValue>& values) {
  std::vector<napi_value> items;
  items.reserve(values.size());
  for (const SortValue& v : values) {
    JS_ASSIGN(napi_value item, ToJs(env, v));
    items.push_back(item);
  }
  return MakeArray(env, items);
}

}  // namespace quarnel::js

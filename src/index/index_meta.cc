/*
 * Keeps the metadata of segments and converts the metadata of an index to JSON text and back. A
 * SegmentMeta is a handle on a shared constant record; a change copies the record and, when there
 * is an inventory, registers the copy there. The inventory holds weak references, so a record
 * lives only as long as something uses it, and a mutex guards the list. Parsing decodes the text
 * into plain records first and tracks them in the inventory afterwards. LoadMetas and SaveMetas
 * tie this to meta.json in a directory, where the order of syncs around the replacement matters.
 */
#include "index/index_meta.h"

#include <algorithm>
#include <cassert>
#include <variant>

#include "common/json_read.h"
#include "common/mutex.h"
#include "directory/directory_error.h"
#include "schema/utf8.h"

namespace quarnel {

// ---------------------------------------------------------------------------
// SegmentMeta and its inventory

std::string SegmentMeta::relative_path(SegmentComponent component) const {
  // File names use uuid_string(), while the JSON entry uses hyphenated(); the two are not
  // interchangeable.
  std::string path = id().uuid_string();
  if (component == SegmentComponent::kDelete) {
    // With the opstamp in the name, deletes at a new opstamp get a file of their own instead of
    // replacing the earlier one: opstamp 7 gives the ending ".7.del". When there is no delete
    // opstamp, the name carries 0.
    path += "." + std::to_string(delete_opstamp().value_or(0)) + ".del";
  } else {
    path += SegmentComponentExtension(component);
  }
  return path;
}

// The names are derived from the record without looking at the directory, so a listed file need
// not exist. The delete file is left out when the segment has no deletes, since its name would
// then carry a made-up opstamp.
std::set<std::string> SegmentMeta::list_files() const {
  std::set<std::string> files;
  for (SegmentComponent c : kAllSegmentComponents) {
    if (c == SegmentComponent::kDelete && !deletes()) continue;
    files.insert(relative_path(c));
  }
  return files;
}

// The assert disappears in builds with NDEBUG; there the min caps the count, so the record still
// never has more deleted documents than documents. Any earlier delete entry is replaced, not added
// to.
SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
  assert(num_deleted_docs <= max_doc() && "There cannot be more deleted docs than there are docs.");
  Record r = *record_;
  r.deletes = DeleteMeta{std::min(num_deleted_docs, max_doc()), opstamp};
  if (inventory_) return inventory_->track(std::move(r));
  return SegmentMeta(std::make_shared<const Record>(std::move(r)), nullptr);
}

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  Record r = *record_;
  r.max_doc = max_doc;
  // Keeps the deleted count within the new size: 10 documents with 6 deleted, cut to 4, become 4
  // with 4 deleted. The opstamp stays, and with it the name of the delete file.
  if (r.deletes && r.deletes->num_deleted_docs > max_doc) r.deletes->num_deleted_docs = max_doc;
  if (inventory_) return inventory_->track(std::move(r));
  return SegmentMeta(std::make_shared<const Record>(std::move(r)), nullptr);
}

// These keys must match the lists in DecodeSegment: a key added only here would make the reader
// refuse every entry written.
Json SegmentMeta::ToJson() const {
  Json o = Json::Object();
  o.set("segment_id", Json(id().hyphenated()));
  o.set("max_doc", Json(max_doc()));
  if (record_->deletes) {
    Json d = Json::Object();
    d.set("num_deleted_docs", Json(record_->deletes->num_deleted_docs));
    d.set("opstamp", Json(record_->deletes->opstamp));
    o.set("deletes", std::move(d));
  } else {
    o.set("deletes", Json());
  }
  return o;
}

SegmentMeta SegmentMetaInventory::new_segment_meta(const SegmentId& id, uint32_t max_doc) {
  return track(SegmentMeta::Record{id, max_doc, std::nullopt});
}

// Returns a handle on a live record equal to the given one, or on a new record when there is none,
// so equal metas share one object. The same pass drops expired references, which keeps the list
// from growing without end; the cost is linear in its length.
SegmentMeta SegmentMetaInventory::track(SegmentMeta::Record record) {
  MutexLock g(mu_);
  std::shared_ptr<const SegmentMeta::Record> found;
  std::vector<std::weak_ptr<const SegmentMeta::Record>> kept;
  kept.reserve(records_.size() + 1);
  for (auto& weak : records_) {
    auto live = weak.lock();
    if (!live) continue;
    // The loop must not stop at a match: records_ is replaced by kept afterwards, so live entries
    // not yet visited would be lost.
    if (!found && *live == record) found = live;
    kept.push_back(std::move(weak));
  }
  if (!found) {
    found = std::make_shared<const SegmentMeta::Record>(std::move(record));
    kept.push_back(found);
  }
  records_ = std::move(kept);
  // shared_from_this() requires that a shared_ptr already owns the inventory. The meta gets a
  // share of it, so the inventory outlives the metas it hands out.
  return SegmentMeta(std::move(found), shared_from_this());
}

// Expired entries are skipped but stay in the list; track is what removes them.
std::vector<SegmentMeta> SegmentMetaInventory::all() {
  MutexLock g(mu_);
  std::vector<SegmentMeta> out;
  for (auto& weak : records_) {
    if (auto live = weak.lock()) out.push_back(SegmentMeta(std::move(live), shared_from_this()));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Writing

std::string_view DocstoreCompressionName(DocstoreCompression c) {
  // Every value other than kNone is named "lz4", so a new compression needs a case here as well as
  // in DecodeSettings.
  return c == DocstoreCompression::kNone ? "none" : "lz4";
}

Json IndexSettings::ToJson() const {
  Json o = Json::Object();
  o.set("docstore_compression", Json(DocstoreCompressionName(docstore_compression)));
  // Written only when false. Reading true back therefore relies on the default of IndexSettings,
  // because DecodeSettings leaves a field alone when its key is absent.
  if (!docstore_compress_dedicated_thread) o.set("docstore_compress_dedicated_thread", Json(false));
  o.set("docstore_blocksize", Json(docstore_blocksize));
  if (docstore_compression_level) o.set("docstore_compression_level", Json(uint64_t{*docstore_compression_level}));
  return o;
}

Json IndexMeta::ToJson() const {
  Json o = Json::Object();
  o.set("index_settings", index_settings.ToJson());
  Json segs = Json::Array();
  for (const auto& s : segments) segs.push_back(s.ToJson());
  o.set("segments", std::move(segs));
  // A meta without a schema writes an empty array, because DecodeMeta refuses a text that lacks
  // the key.
  o.set("schema", schema ? schema->ToJson() : Json::Array());
  o.set("opstamp", Json(opstamp));
  if (payload) o.set("payload", Json(*payload));
  return o;
}

std::string IndexMeta::ToJsonText() const {
  std::string text = ToJson().dump_pretty(2);
  text.push_back('\n');
  return text;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

constexpr std::string_view kMetaPath = "meta.json";

std::string Unexpected(const Json& v) { return JsonUnexpected(v); }

// A failure while decoding; becomes the "cannot be deserialized" comment.
struct DecodeError {
  std::string text;
};

// The value type has to stay first, as DECODE_OR_FAIL takes it out with std::get<0>.
template <typename T>
using Decoded = std::variant<T, DecodeError>;

DecodeError InvalidType(const Json& v, std::string_view expected) {
  return {"invalid type: " + Unexpected(v) + ", expected " + std::string(expected)};
}

// Checks that `obj` is a map whose known keys appear at most once.
std::optional<DecodeError> CheckObject(const Json& obj, std::string_view what,
                                       std::initializer_list<std::string_view> known) {
  if (!obj.is_object()) return InvalidType(obj, what);
  for (std::string_view key : known) {
    int n = 0;
    // Adds one per matching key, so "opstamp" given twice ends at 2 and fails. Keys outside the
    // list are not counted, and repeats of them pass here.
    for (const auto& [k, v] : obj.as_object()) n += k == key;
    if (n > 1) return DecodeError{"duplicate field `" + std::string(key) + "`"};
  }
  return std::nullopt;
}

// Checks that `obj` has no key besides `known` (in their order in the
// message). For the records whose every key is written every time: a key
// that is not one of them is a damaged key.
std::optional<DecodeError> RejectUnknownKeys(const Json& obj, std::initializer_list<std::string_view> known) {
  for (const auto& [k, v] : obj.as_object()) {
    if (std::find(known.begin(), known.end(), k) != known.end()) continue;
    // "expected `a` or `b`", "expected one of `a`, `b`, `c`"
    const std::string_view separator = known.size() == 2 ? " or " : ", ";
    std::string expected = known.size() == 2 ? "" : "one of ";
    for (std::string_view key : known) {
      if (key != *known.begin()) expected += separator;
      expected += "`" + std::string(key) + "`";
    }
    return DecodeError{"unknown field `" + k + "`, expected " + expected};
  }
  return std::nullopt;
}

// Accepts an unsigned integer up to and including max. With max 12, the number 12 passes, 13 is an
// invalid value, and the string "12" is an invalid type. An integer held as signed is also an
// invalid value.
Decoded<uint64_t> Unsigned(const Json& v, std::string_view expected, uint64_t max) {
  if (v.is_u64()) {
    if (v.as_u64() > max) {
      return DecodeError{"invalid value: integer `" + std::to_string(v.as_u64()) + "`, expected " +
                         std::string(expected)};
    }
    return v.as_u64();
  }
  if (v.is_i64()) {
    return DecodeError{"invalid value: integer `" + std::to_string(v.as_i64()) + "`, expected " +
                       std::string(expected)};
  }
  return InvalidType(v, expected);
}

// Returns the error from the enclosing function or assigns the value to lhs, which may be a
// declaration. It expands to several statements, so it cannot be the body of an if without braces,
// and since the variable name is built from __LINE__, two uses in one scope need separate lines.
#define DECODE_OR_FAIL(lhs, expr)                                              \
  auto QUARNEL_CONCAT(decoded_, __LINE__) = (expr);                            \
  if (auto* e = std::get_if<DecodeError>(&QUARNEL_CONCAT(decoded_, __LINE__))) \
    return std::move(*e);                                                      \
  lhs = std::move(std::get<0>(QUARNEL_CONCAT(decoded_, __LINE__)))

// For checks that give an optional error, where an empty result means success.
#define RETURN_IF_DECODE_ERROR(expr) \
  if (auto e = (expr)) return std::move(*e)

// Each key is optional, and an absent one leaves the default in place. Unknown keys are ignored,
// unlike in segment entries.
Decoded<IndexSettings> DecodeSettings(const Json& v) {
  RETURN_IF_DECODE_ERROR(CheckObject(v, "struct IndexSettings",
                                     {"docstore_compression", "docstore_compress_dedicated_thread",
                                      "docstore_blocksize", "docstore_compression_level"}));
  IndexSettings s;
  if (const Json* c = v.find("docstore_compression")) {
    if (!c->is_string()) return InvalidType(*c, "a docstore compression name");
    const std::string& name = c->as_string();
    if (name == "none") {
      s.docstore_compression = DocstoreCompression::kNone;
    } else if (name == "lz4") {
      s.docstore_compression = DocstoreCompression::kLz4;
    } else if (name.starts_with("zstd")) {
      // The test is on the prefix, so a longer name such as "zstd5" gets this message too and not
      // the one for unknown variants.
      return DecodeError{
          "unsupported variant `zstd`, please enable Quarnel's `zstd-compression` feature"};
    } else {
      return DecodeError{"unknown variant `" + name + "`, expected `none` or `lz4`"};
    }
  }
  if (const Json* t = v.find("docstore_compress_dedicated_thread")) {
    if (!t->is_bool()) return InvalidType(*t, "a boolean");
    s.docstore_compress_dedicated_thread = t->as_bool();
  }
  if (const Json* b = v.find("docstore_blocksize")) {
    DECODE_OR_FAIL(s.docstore_blocksize, Unsigned(*b, "usize", UINT64_MAX));
  }
  if (const Json* l = v.find("docstore_compression_level")) {
    DECODE_OR_FAIL(uint64_t level, Unsigned(*l, "an LZ4 level from 0 to 12", 12));
    // The cast loses nothing, as the level was just checked to be at most 12.
    s.docstore_compression_level = static_cast<uint32_t>(level);
  }
  return s;
}

// A segment entry is read strictly: the writer always writes its three keys
// ("deletes" as null when there are none), so a missing or unknown key is a
// damaged entry, not an older form. Without that, one flipped bit in
// "deletes" would bring the segment's deleted documents back.
Decoded<SegmentMeta::Record> DecodeSegment(const Json& v) {
  RETURN_IF_DECODE_ERROR(CheckObject(v, "struct SegmentMeta", {"segment_id", "max_doc", "deletes"}));
  RETURN_IF_DECODE_ERROR(RejectUnknownKeys(v, {"segment_id", "max_doc", "deletes"}));
  const Json* id = v.find("segment_id");
  if (id == nullptr) return DecodeError{"missing field `segment_id`"};
  if (!id->is_string()) return InvalidType(*id, "a UUID string");
  auto segment_id = SegmentId::FromUuidString(id->as_string());
  if (!segment_id) {
    return DecodeError{"invalid value: " + Unexpected(*id) + ", expected a UUID string"};
  }
  const Json* max_doc = v.find("max_doc");
  if (max_doc == nullptr) return DecodeError{"missing field `max_doc`"};
  SegmentMeta::Record r{*segment_id, 0, std::nullopt};
  DECODE_OR_FAIL(uint64_t md, Unsigned(*max_doc, "u32", UINT32_MAX));
  r.max_doc = static_cast<uint32_t>(md);
  const Json* deletes = v.find("deletes");
  if (deletes == nullptr) return DecodeError{"missing field `deletes`"};
  if (!deletes->is_null()) {
    RETURN_IF_DECODE_ERROR(CheckObject(*deletes, "struct DeleteMeta", {"num_deleted_docs", "opstamp"}));
    RETURN_IF_DECODE_ERROR(RejectUnknownKeys(*deletes, {"num_deleted_docs", "opstamp"}));
    const Json* n = deletes->find("num_deleted_docs");
    if (n == nullptr) return DecodeError{"missing field `num_deleted_docs`"};
    const Json* op = deletes->find("opstamp");
    if (op == nullptr) return DecodeError{"missing field `opstamp`"};
    DeleteMeta d;
    DECODE_OR_FAIL(uint64_t nd, Unsigned(*n, "u32", UINT32_MAX));
    d.num_deleted_docs = static_cast<uint32_t>(nd);
    DECODE_OR_FAIL(d.opstamp, Unsigned(*op, "u64", UINT64_MAX));
    // Equality is allowed: a segment of 5 documents may have all 5 deleted, but 6 is refused.
    // Unlike with_delete_meta and with_max_doc, which cap the count, reading treats the excess as
    // damage.
    if (d.num_deleted_docs > r.max_doc) {
      return DecodeError{"There cannot be more deleted docs than there are docs."};
    }
    r.deletes = d;
  }
  return r;
}

// Segments stay plain records at this stage, so decoding needs no inventory and a failure halfway
// leaves nothing registered.
struct DecodedMeta {
  IndexSettings settings;
  std::vector<SegmentMeta::Record> segments;
  std::shared_ptr<const Schema> schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
};

// The settings and the payload may be missing; segments, schema and opstamp may not. Fields are
// decoded in a fixed order, so of several faulty fields the first in this order is reported,
// wherever it stands in the text. Unknown keys at this level are passed over.
Decoded<DecodedMeta> DecodeMeta(const Json& root) {
  RETURN_IF_DECODE_ERROR(CheckObject(root, "struct IndexMeta",
                                     {"index_settings", "segments", "schema", "opstamp", "payload"}));
  DecodedMeta m;
  if (const Json* s = root.find("index_settings")) {
    DECODE_OR_FAIL(m.settings, DecodeSettings(*s));
  }
  const Json* segments = root.find("segments");
  if (segments == nullptr) return DecodeError{"missing field `segments`"};
  if (!segments->is_array()) return InvalidType(*segments, "a sequence");
  for (const Json& seg : segments->as_array()) {
    DECODE_OR_FAIL(SegmentMeta::Record r, DecodeSegment(seg));
    m.segments.push_back(std::move(r));
  }
  const Json* schema = root.find("schema");
  if (schema == nullptr) return DecodeError{"missing field `schema`"};
  auto parsed_schema = Schema::FromJson(*schema);
  if (!parsed_schema.ok()) return DecodeError{JsonErrorText(parsed_schema.error())};
  m.schema = std::move(parsed_schema).value();
  const Json* opstamp = root.find("opstamp");
  if (opstamp == nullptr) return DecodeError{"missing field `opstamp`"};
  DECODE_OR_FAIL(m.opstamp, Unsigned(*opstamp, "u64", UINT64_MAX));
  // A null payload reads the same as a missing one.
  if (const Json* p = root.find("payload"); p != nullptr && !p->is_null()) {
    if (!p->is_string()) return InvalidType(*p, "a string");
    m.payload = p->as_string();
  }
  return m;
}

}  // namespace

Result<IndexMeta> IndexMeta::Parse(std::string_view content, SegmentMetaInventory& inventory) {
  // Checked before anything else, so the messages built by fail, which quote the whole content,
  // quote valid UTF-8 only.
  if (!IsValidUtf8(content)) {
    return DataCorruptionError(kMetaPath, "Meta file does not contain valid utf8 file.");
  }
  auto fail = [&](const std::string& why) {
    return DataCorruptionError(kMetaPath, "Meta file cannot be deserialized. " + why +
                                              ". Content: " + std::string(content));
  };
  auto json = ParseJson(content);
  if (!json.ok()) return fail(JsonErrorText(json.error()));
  auto decoded = DecodeMeta(*json);
  if (auto* e = std::get_if<DecodeError>(&decoded)) return fail(e->text);
  DecodedMeta& m = std::get<DecodedMeta>(decoded);
  IndexMeta meta;
  meta.index_settings = m.settings;
  meta.schema = std::move(m.schema);
  meta.opstamp = m.opstamp;
  meta.payload = std::move(m.payload);
  // Segments keep their order from the file, and a record equal to one still live in the inventory
  // is shared with it.
  for (auto& r : m.segments) meta.segments.push_back(inventory.track(std::move(r)));
  return meta;
}

// A failed read is passed on unchanged, so callers can tell it from damaged content, which Parse
// reports as data corruption.
Result<IndexMeta> LoadMetas(const Directory& directory, SegmentMetaInventory& inventory) {
  ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, directory.atomic_read(kMetaPath));
  return IndexMeta::Parse(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), inventory);
}

namespace {
// This prefix is also the mark by which IsMetaNotDurable recognises the error, so the text must
// stay at the very start of the detail.
constexpr std::string_view kMetaNotDurable = "meta.json was replaced but could not be made durable: ";
}  // namespace

Error MetaNotDurableError(const Error& sync_error) {
  return Error::Io(std::string(kMetaNotDurable) + sync_error.detail());
}

// Tells the one SaveMetas failure that comes after the replacement from those that come before or
// during it. The kind is tested too, so another kind of error with the same text does not match.
bool IsMetaNotDurable(const Error& error) {
  return error.kind() == ErrorKind::kIo && error.detail().starts_with(kMetaNotDurable);
}

Status SaveMetas(const IndexMeta& meta, const Directory& directory) {
  // Before the rename: every file the new meta.json names has its entry
  // (each file's content was synced when its writer was terminated).
  RETURN_IF_ERROR(directory.sync_directory());
  RETURN_IF_ERROR(directory.atomic_write(kMetaPath, meta.ToJsonText()));
  // After it: the rename itself, without which a power loss may bring the
  // previous meta.json back.
  Status synced = directory.sync_directory();
  // The new meta.json is already in place at this point, so a caller must not act as though the
  // previous commit still stood. After such an error from Index::Create, for instance, a second
  // Create finds an existing index.
  if (!synced.ok()) return MetaNotDurableError(synced.error());
  return OkStatus();
}

}  // namespace quarnel

/*
 * Buffers column values in memory and turns them into bytes only in serialize. Each record call
 * finds or creates its column by name in the map for its kind and appends a row and a value to
 * that column's log; strings and byte strings are first replaced by a temporary dictionary id.
 * serialize settles the type and key of each column, sorts by key, writes the column bodies in
 * that order and ends with the directory and a fixed-size footer. A forced numerical type has to
 * be set before the values arrive, because the conversion check runs as each value is recorded.
 */
#include "columnar/columnar_writer.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include "columnar/column.h"
#include "columnar/column_index.h"
#include "columnar/column_values/compact_space.h"
#include "columnar/column_values/u64_codecs.h"
#include "schema/sortable.h"

namespace quarnel::columnar {

namespace {

// Hashing by string_view so that looking a term up allocates nothing.
struct TermHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// Rows and values of one column, in recorded order.
template <typename V>
struct Log {
  // Parallel to values: values[i] belongs to rows[i]. A row with several values appears once for
  // each of them, and a row without a value does not appear.
  std::vector<uint32_t> rows;
  std::vector<V> values;
  void add(uint32_t row, V v) {
    rows.push_back(row);
    values.push_back(std::move(v));
  }
  // Uses capacity, not size, so the slack left by vector growth counts too: room for 8 rows and 8
  // uint32_t values gives 8 * 4 + 8 * 4 = 64.
  size_t bytes() const { return rows.capacity() * 4 + values.capacity() * sizeof(V); }
};

struct NumericalColumn {
  Log<NumericalValue> log;
  // While this is empty, ChooseType decides from the recorded values.
  std::optional<NumericalType> forced;
};

// String or bytes column: values are temporary ids into the column's own
// dictionary; final ordinals follow the byte order of the distinct values.
struct DictColumn {
  Log<uint32_t> log;
  std::unordered_map<std::string, uint32_t, TermHash, std::equal_to<>> ids;
  // Points at the keys of ids, whose addresses survive a rehash because unordered_map keeps its
  // elements in nodes. Erasing from ids would leave dangling pointers here.
  std::vector<const std::string*> terms;  // by temporary id
  size_t term_bytes = 0;
  void add(uint32_t row, std::string_view v) {
    auto it = ids.find(v);
    if (it == ids.end()) {
      // The next id is the number of terms so far, so ids run 0, 1, 2 without gaps and index terms
      // directly. The text is copied only on first sight; a repeat adds just a log entry.
      it = ids.emplace(std::string(v), static_cast<uint32_t>(terms.size())).first;
      terms.push_back(&it->first);
      term_bytes += v.size() + 48;
    }
    log.add(row, it->second);
  }
};

// The type a numerical column takes: forced, else the first of I64, U64, F64
// that represents every value exactly (any float makes the column F64).
NumericalType ChooseType(const NumericalColumn& c) {
  if (c.forced) return *c.forced;
  bool any_float = false, fits_i64 = true, fits_u64 = true;
  // Each value can only rule types out. With 5 as I64 and 2^63 as U64, fits_i64 falls and the
  // column becomes U64; a further -1 also clears fits_u64, which leaves F64.
  for (const NumericalValue& v : c.log.values) {
    switch (v.type) {
      case NumericalType::kF64: any_float = true; break;
      case NumericalType::kI64: if (v.i64 < 0) fits_u64 = false; break;
      case NumericalType::kU64: if (v.u64 > static_cast<uint64_t>(INT64_MAX)) fits_i64 = false; break;
    }
  }
  if (any_float) return NumericalType::kF64;
  // I64 is tried before U64, so values recorded as U64 still give an I64 column when none exceeds
  // INT64_MAX.
  if (fits_i64) return NumericalType::kI64;
  if (fits_u64) return NumericalType::kU64;
  return NumericalType::kF64;
}

}  // namespace

struct ColumnarWriter::Impl {
  // Transparent comparators: recording a value looks its column up by
  // string_view and allocates a name only for a new column.
  template <typename V>
  using ByName = std::map<std::string, V, std::less<>>;
  // One map per kind: a name used for both a bool and a string makes two columns, while the
  // numerical types of a name share one. std::map nodes do not move, so references from Get stay
  // valid as columns are added.
  ByName<NumericalColumn> numerical;
  ByName<Log<bool>> bools;
  ByName<Log<int64_t>> dates;
  ByName<Log<u128>> ips;
  ByName<DictColumn> strs;
  ByName<DictColumn> bytes;

  template <typename M>
  static auto& Get(M& m, std::string_view name) {
    // Names are cut by bytes before both lookup and creation, so two names that agree in their
    // first kMaxColumnNameLen bytes share a column.
    name = name.substr(0, std::min(name.size(), kMaxColumnNameLen));
    auto it = m.find(name);
    if (it != m.end()) return it->second;
    return m.emplace(std::string(name), typename M::mapped_type{}).first->second;
  }
};

ColumnarWriter::ColumnarWriter() : impl_(std::make_unique<Impl>()) {}
ColumnarWriter::~ColumnarWriter() = default;
ColumnarWriter::ColumnarWriter(ColumnarWriter&&) noexcept = default;
ColumnarWriter& ColumnarWriter::operator=(ColumnarWriter&&) noexcept = default;

void ColumnarWriter::force_numerical_type(std::string_view name, NumericalType type) {
  // Get creates the column if needed, so a forced column without values still gets an entry in
  // serialize.
  Impl::Get(impl_->numerical, name).forced = type;
}

Status ColumnarWriter::record_numerical(uint32_t row, std::string_view name, NumericalValue value) {
  NumericalColumn& c = Impl::Get(impl_->numerical, name);
  if (c.forced && value.type != *c.forced) {
    // Converting at record time reports a bad value to the caller at once. On failure the function
    // returns before the log is touched.
    auto converted = value.convert_to(*c.forced);
    if (!converted) {
      return Error::InvalidArgument(
          std::string("Input type forbidden. This column has been forced to type ") +
          ColumnTypeName(ToColumnType(*c.forced)) + ", received " +
          ColumnTypeName(ToColumnType(value.type)));
    }
    value = *converted;
  }
  // Without a forced type the value keeps the type it came with, and a log may mix types until
  // ChooseType runs.
  c.log.add(row, value);
  return OkStatus();
}

void ColumnarWriter::record_bool(uint32_t row, std::string_view name, bool value) {
  Impl::Get(impl_->bools, name).add(row, value);
}

void ColumnarWriter::record_datetime(uint32_t row, std::string_view name, int64_t nanos) {
  Impl::Get(impl_->dates, name).add(row, nanos);
}

void ColumnarWriter::record_ip(uint32_t row, std::string_view name, u128 value) {
  Impl::Get(impl_->ips, name).add(row, value);
}

void ColumnarWriter::record_str(uint32_t row, std::string_view name, std::string_view value) {
  Impl::Get(impl_->strs, name).add(row, value);
}

void ColumnarWriter::record_bytes(uint32_t row, std::string_view name, std::span<const uint8_t> value) {
  // Viewing the bytes as chars lets both kinds share DictColumn, which copies the content only
  // when the term is new.
  Impl::Get(impl_->bytes, name)
      .add(row, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

size_t ColumnarWriter::memory_usage() const {
  size_t total = 0;
  for (const auto& [n, c] : impl_->numerical) total += n.size() + c.log.bytes();
  for (const auto& [n, c] : impl_->bools) total += n.size() + c.bytes();
  for (const auto& [n, c] : impl_->dates) total += n.size() + c.bytes();
  for (const auto& [n, c] : impl_->ips) total += n.size() + c.bytes();
  for (const auto& [n, c] : impl_->strs) total += n.size() + c.log.bytes() + c.term_bytes;
  for (const auto& [n, c] : impl_->bytes) total += n.size() + c.log.bytes() + c.term_bytes;
  return total;
}

Status ColumnarWriter::serialize(uint32_t num_rows, ByteWriter& out) {
  // One entry per column: its key and a writer of its bytes.
  struct Entry {
    std::string key;
    // Deferred, because a column's place in the output is known only after the keys are sorted.
    // The closures refer to columns in impl_, which must not change before they have run.
    std::function<Status(ByteWriter&)> write;
  };
  std::vector<Entry> entries;
  auto key_of = [](const std::string& name, ColumnType t) {
    // Column "ab" gets the key 'a', 'b', 0x00, type code. The code keeps equal names of different
    // types apart, and as 0x00 is the lowest byte, "a" sorts before "ab" whatever their types.
    std::string k = name;
    k.push_back('\0');
    k.push_back(static_cast<char>(t));
    return k;
  };
  // A 0x00 inside a name would blur where the name ends in the key, so such a column is left out
  // of the output without an error.
  auto keep = [](const std::string& name) { return name.find('\0') == std::string::npos; };

  for (auto& [name, col] : impl_->numerical) {
    if (!keep(name)) continue;
    // Chosen once for both the key and the conversion below, so the directory and the data agree
    // on the type.
    NumericalType t = ChooseType(col);
    entries.push_back({key_of(name, ToColumnType(t)), [&col = col, t, num_rows](ByteWriter& w) -> Status {
                         std::vector<uint64_t> mapped;
                         mapped.reserve(col.log.values.size());
                         for (const NumericalValue& v : col.log.values) {
                           auto c = v.convert_to(t);
                           // Values that only round-trip approximately (huge
                           // integers into F64) still convert through double.
                           mapped.push_back(c ? c->to_sortable_u64() : v.to_sortable_u64());
                         }
                         return SerializeU64Column(num_rows, col.log.rows, mapped, w);
                       }});
  }
  for (auto& [name, col] : impl_->bools) {
    if (!keep(name)) continue;
    entries.push_back({key_of(name, ColumnType::kBool), [&col = col, num_rows](ByteWriter& w) -> Status {
                         std::vector<uint64_t> mapped(col.values.begin(), col.values.end());
                         return SerializeU64Column(num_rows, col.rows, mapped, w);
                       }});
  }
  for (auto& [name, col] : impl_->dates) {
    if (!keep(name)) continue;
    entries.push_back({key_of(name, ColumnType::kDateTime), [&col = col, num_rows](ByteWriter& w) -> Status {
                         std::vector<uint64_t> mapped;
                         mapped.reserve(col.values.size());
                         // Replay in merge.cc undoes this mapping with SortableToI64, so the two
                         // must change together.
                         for (int64_t v : col.values) mapped.push_back(I64ToSortable(v));
                         return SerializeU64Column(num_rows, col.rows, mapped, w);
                       }});
  }
  for (auto& [name, col] : impl_->ips) {
    if (!keep(name)) continue;
    entries.push_back({key_of(name, ColumnType::kIpAddr), [&col = col, num_rows](ByteWriter& w) -> Status {
                         return SerializeIpColumn(num_rows, col.rows, col.values, w);
                       }});
  }
  // Strings and bytes share one layout: the dictionary, the column of ordinals, then the
  // dictionary length as u32.
  auto add_dict = [&](Impl::ByName<DictColumn>& m, ColumnType type) {
    for (auto& [name, col] : m) {
      if (!keep(name)) continue;
      entries.push_back({key_of(name, type), [&col = col, num_rows](ByteWriter& w) -> Status {
                           // Final ordinals in byte order of the distinct values.
                           std::vector<uint32_t> order(col.terms.size());
                           // Sorts ids instead of moving strings. Terms "b", "a", "c" with ids 0,
                           // 1, 2 give order 1, 0, 2, so ordinal_of becomes 1, 0, 2 and a log of
                           // 0, 1, 0 is written as ordinals 1, 0, 1.
                           std::iota(order.begin(), order.end(), 0);
                           std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
                             return *col.terms[a] < *col.terms[b];
                           });
                           std::vector<uint64_t> ordinal_of(col.terms.size());
                           std::vector<std::string_view> sorted;
                           sorted.reserve(order.size());
                           for (size_t i = 0; i < order.size(); ++i) {
                             ordinal_of[order[i]] = i;
                             sorted.push_back(*col.terms[order[i]]);
                           }
                           // Buffered so that its length is known for the trailing u32, from which
                           // the border between dictionary and ordinals can be found.
                           VecWriter dict;
                           RETURN_IF_ERROR(WriteDictionaryTable(sorted, dict));
                           RETURN_IF_ERROR(w.write(dict.data()));
                           std::vector<uint64_t> ords;
                           ords.reserve(col.log.values.size());
                           for (uint32_t id : col.log.values) ords.push_back(ordinal_of[id]);
                           RETURN_IF_ERROR(SerializeU64Column(num_rows, col.log.rows, ords, w));
                           return w.write_u32_le(static_cast<uint32_t>(dict.written()));
                         }});
    }
  };
  add_dict(impl_->strs, ColumnType::kStr);
  add_dict(impl_->bytes, ColumnType::kBytes);

  // WriteByteRangeTable needs strictly increasing keys. No two are equal, since names are unique
  // within a map and each map's type codes differ from those of the others.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> directory;
  uint64_t start = out.written();
  // Ranges count from the first column byte, not from the start of out, which may already hold
  // data. Columns of 100 and 40 bytes get the ranges 0 to 100 and 100 to 140, end exclusive.
  uint64_t offset = 0;
  for (Entry& e : entries) {
    uint64_t before = out.written();
    RETURN_IF_ERROR(e.write(out));
    uint64_t len = out.written() - before;
    directory.emplace_back(std::move(e.key), std::make_pair(offset, offset + len));
    offset += len;
  }
  (void)start;
  VecWriter dir;
  RETURN_IF_ERROR(WriteByteRangeTable(directory, dir));
  RETURN_IF_ERROR(out.write(dir.data()));
  // From here on the size is fixed: 8 + 4 + 4 + 4 = 20 bytes, so the directory can be located
  // backwards from the end.
  RETURN_IF_ERROR(out.write_u64_le(dir.written()));
  RETURN_IF_ERROR(out.write_u32_le(num_rows));
  RETURN_IF_ERROR(out.write_u32_le(kColumnarVersion));
  return out.write(kColumnarMagic, 4);
}

}  // namespace quarnel::columnar

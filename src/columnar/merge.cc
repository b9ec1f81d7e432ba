/*
 * Merges by replaying: each column of each source is opened, the chosen rows are fed value by
 * value into a fresh ColumnarWriter, and that writer serializes the result. Ordinals, dictionaries
 * and column order are thus computed anew instead of being patched. Source rows that new_rows does
 * not name are dropped. The dictionaries of all sources and the writer's logs are in memory
 * together during a merge.
 */
#include "columnar/merge.h"

#include <map>
#include <optional>

#include "columnar/columnar_writer.h"
#include "schema/sortable.h"

namespace quarnel::columnar {

namespace {

// One opened column of one source.
struct SourceColumn {
  std::string name;
  ColumnType type;
  // MergeColumnars sets one of u64, ip and str, according to type; the other two stay null, so
  // Replay must pick the pointer by type.
  std::shared_ptr<const U64Column> u64;
  std::shared_ptr<const IpColumn> ip;
  std::shared_ptr<const StrColumn> str;
  // Loaded once per column so that Replay can turn an ordinal into its term by plain indexing.
  std::vector<std::string> terms;  // dictionary, by ordinal
};

Status Replay(const SourceColumn& c, uint32_t old_row, uint32_t new_row, ColumnarWriter& w,
              std::vector<uint64_t>& scratch) {
  // One scratch vector serves the whole merge to save allocations; emptying it keeps the previous
  // call's values out of this row.
  scratch.clear();
  switch (c.type) {
    case ColumnType::kI64:
    case ColumnType::kU64:
    case ColumnType::kF64:
      c.u64->row_values(old_row, scratch);
      for (uint64_t v : scratch) {
        // Undoes the order-preserving mapping of the stored u64. U64 values are stored as they are
        // and need no step back.
        NumericalValue n = c.type == ColumnType::kI64   ? NumericalValue::I64(SortableToI64(v))
                           : c.type == ColumnType::kU64 ? NumericalValue::U64(v)
                                                        : NumericalValue::F64(SortableToF64(v));
        RETURN_IF_ERROR(w.record_numerical(new_row, c.name, n));
      }
      return OkStatus();
    case ColumnType::kBool:
      c.u64->row_values(old_row, scratch);
      for (uint64_t v : scratch) w.record_bool(new_row, c.name, v != 0);
      return OkStatus();
    case ColumnType::kDateTime:
      c.u64->row_values(old_row, scratch);
      for (uint64_t v : scratch) w.record_datetime(new_row, c.name, SortableToI64(v));
      return OkStatus();
    case ColumnType::kIpAddr: {
      std::vector<u128> ips;
      c.ip->row_values(old_row, ips);
      for (u128 v : ips) w.record_ip(new_row, c.name, v);
      return OkStatus();
    }
    case ColumnType::kStr:
    case ColumnType::kBytes:
      c.str->ordinals().row_values(old_row, scratch);
      for (uint64_t ord : scratch) {
        // The ordinal comes from stored data, so it is checked before it indexes terms.
        if (ord >= c.terms.size()) return Error::DataCorruption("ordinal beyond the dictionary");
        const std::string& t = c.terms[ord];
        if (c.type == ColumnType::kStr) {
          w.record_str(new_row, c.name, t);
        } else {
          w.record_bytes(new_row, c.name,
                         std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
        }
      }
      return OkStatus();
  }
  // Reached only by a type value without a case above; nothing is recorded for it.
  return OkStatus();
}

}  // namespace

Status MergeColumnars(const std::vector<std::shared_ptr<const ColumnarReader>>& sources,
                      const std::vector<SourceRow>& new_rows, ByteWriter& out) {
  // Indexed like sources, so SourceRow::source selects the columns directly.
  std::vector<std::vector<SourceColumn>> columns(sources.size());
  for (size_t s = 0; s < sources.size(); ++s) {
    ASSIGN_OR_RETURN(auto handles, sources[s]->list_columns());
    for (const ColumnHandle& h : handles) {
      SourceColumn c{h.name, h.type, nullptr, nullptr, nullptr, {}};
      if (IsU64Mapped(h.type)) {
        ASSIGN_OR_RETURN(c.u64, h.open_u64());
      } else if (h.type == ColumnType::kIpAddr) {
        ASSIGN_OR_RETURN(c.ip, h.open_ip());
      } else {
        ASSIGN_OR_RETURN(c.str, h.open_str());
        auto stream = c.str->dictionary().stream();
        while (stream.next()) c.terms.push_back(stream.key());
        // The loop also ends when the stream fails, so the status must be checked before terms is
        // taken as complete.
        RETURN_IF_ERROR(stream.status());
      }
      columns[s].push_back(std::move(c));
    }
  }
  // A numerical column keeps its type when every source agrees on it (always
  // the case for schema fields, whose type the segment writer fixes);
  // otherwise the writer picks a type that holds every value.
  std::map<std::string, std::optional<ColumnType>> numerical;
  for (const auto& source_columns : columns) {
    for (const SourceColumn& c : source_columns) {
      if (!IsNumerical(c.type)) continue;
      auto [it, inserted] = numerical.emplace(c.name, c.type);
      // Once reset, the entry stays empty: for I64, U64, I64 the second source clears it, and the
      // third compares unequal to an empty optional and clears it again.
      if (!inserted && it->second != c.type) it->second.reset();
    }
  }
  ColumnarWriter writer;
  for (const auto& [name, type] : numerical) {
    // Must come before the replay, since forcing affects only values recorded later. The cast
    // relies on both enums giving the numerical types the same codes.
    if (type) writer.force_numerical_type(name, static_cast<NumericalType>(*type));
  }
  std::vector<uint64_t> scratch;
  // new_row only grows, which meets the writer's rule that rows arrive in non-decreasing order.
  for (uint32_t new_row = 0; new_row < new_rows.size(); ++new_row) {
    const SourceRow& src = new_rows[new_row];
    if (src.source >= sources.size()) return Error::InvalidArgument("merge source out of range");
    for (const SourceColumn& c : columns[src.source]) {
      RETURN_IF_ERROR(Replay(c, src.row, new_row, writer, scratch));
    }
  }
  // The row count includes merged rows that hold no value in any column.
  return writer.serialize(static_cast<uint32_t>(new_rows.size()), out);
}

}  // namespace quarnel::columnar

/*
 * Turns a query into per-shard figures and hits that travel as bytes, then joins them into one
 * ranking. QueryStatisticsOf builds a weight just to record what it reads; the sums made by add
 * come back to ShardSearch through FixedStatistics, so the weight there sees the same kinds of
 * figures, but for the whole corpus. Statistics must therefore be gathered and summed for the same
 * query before a shard is searched. Encode and Decode mirror each other field by field, so a
 * change to one layout needs the matching change in the other. Decoding goes through Reader, which
 * consumes its span from the front and reports bad input as an error.
 */
#include "reader/shard_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "collector/count_collector.h"
#include "collector/multi_collector.h"
#include "collector/search.h"
#include "common/vint.h"
#include "schema/term.h"

namespace quarnel {
namespace {

// The two magics differ in their third byte, so bytes of one kind handed to the other's Decode are
// refused at once instead of being misread.
constexpr uint8_t kStatisticsMagic[4] = {'Q', 'S', 'T', '1'};
constexpr uint8_t kHitsMagic[4] = {'Q', 'S', 'H', '1'};

Error Malformed(const char* what) { return Error::Deserialize(std::string("Malformed ") + what + " bytes"); }

// Reads the encodings below from a byte span, every read bounds-checked.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, const char* what) : rest_(bytes), what_(what) {}
  Status magic(const uint8_t (&m)[4]) {
    // The size is tested first because memcmp would otherwise read past the end of a short input.
    if (rest_.size() < 4 || std::memcmp(rest_.data(), m, 4) != 0) return Malformed(what_);
    rest_ = rest_.subspan(4);
    return OkStatus();
  }
  Result<uint64_t> vint() {
    auto v = ReadVInt(rest_);
    if (!v.ok()) return Malformed(what_);
    return *v;
  }
  // Returns a view into the caller's buffer, not a copy, so it is valid only as long as that
  // buffer. The length is compared as 64 bits before it is narrowed to size_t.
  Result<std::span<const uint8_t>> bytes(uint64_t n) {
    if (n > rest_.size()) return Malformed(what_);
    auto out = rest_.first(static_cast<size_t>(n));
    rest_ = rest_.subspan(static_cast<size_t>(n));
    return out;
  }
  // A count of items each at least `min_bytes` long: never more than the
  // bytes left could hold, so a forged count cannot reserve huge memory.
  Result<uint64_t> count(size_t min_bytes) {
    ASSIGN_OR_RETURN(uint64_t n, vint());
    // Dividing avoids the overflow that n * min_bytes could give. With 20 bytes left and min_bytes
    // 6, 20 / 6 = 3, so a count of 4 is refused. min_bytes must not be zero.
    if (n > rest_.size() / min_bytes) return Malformed(what_);
    return n;
  }
  // Leftover bytes are an error too, so a decoder must call this after its last field.
  Status end() const { return rest_.empty() ? OkStatus() : Status(Malformed(what_)); }

 private:
  std::span<const uint8_t> rest_;
  const char* what_;
};

// The statistics a weight reads, recorded while it is built.
class RecordingStatistics final : public Bm25Statistics {
 public:
  explicit RecordingStatistics(const SearcherView& searcher) : searcher_(searcher) {}
  Result<uint64_t> total_num_tokens(Field field) const override {
    ASSIGN_OR_RETURN(uint64_t n, searcher_.total_num_tokens(field));
    // Assigned rather than added: a field or term read twice by one query is still recorded once.
    // A failed read returns earlier and records nothing.
    recorded_.total_num_tokens[field] = n;
    return n;
  }
  Result<uint64_t> total_num_docs() const override {
    ASSIGN_OR_RETURN(uint64_t n, searcher_.total_num_docs());
    recorded_.total_num_docs = n;
    return n;
  }
  Result<uint64_t> doc_freq(const Term& term) const override {
    ASSIGN_OR_RETURN(uint64_t n, searcher_.doc_freq(term));
    recorded_.doc_freqs[term.bytes()] = n;
    return n;
  }
  const QueryStatistics& recorded() const { return recorded_; }

 private:
  const SearcherView& searcher_;
  // Mutable because the statistics interface is const while every read has to leave a trace here.
  // There is no lock around it.
  mutable QueryStatistics recorded_;
};

// Statistics given from outside (summed over shards).
class FixedStatistics final : public Bm25Statistics {
 public:
  explicit FixedStatistics(const QueryStatistics& s) : s_(s) {}
  Result<uint64_t> total_num_tokens(Field field) const override {
    auto it = s_.total_num_tokens.find(field);
    if (it == s_.total_num_tokens.end()) {
      // A missing figure is an error, not zero, since a silent zero would produce scores that
      // differ from those of the other shards.
      return Error::InvalidArgument("The statistics lack the token total of field " + std::to_string(field) +
                                    ": give the statistics of this query");
    }
    return it->second;
  }
  Result<uint64_t> total_num_docs() const override { return s_.total_num_docs; }
  Result<uint64_t> doc_freq(const Term& term) const override {
    auto it = s_.doc_freqs.find(term.bytes());
    if (it == s_.doc_freqs.end()) {
      return Error::InvalidArgument("The statistics lack the document frequency of a term of the query: give "
                                    "the statistics of this query");
    }
    return it->second;
  }

 private:
  // Held by reference, so the statistics must outlive this object.
  const QueryStatistics& s_;
};

}  // namespace

void QueryStatistics::add(const QueryStatistics& other) {
  total_num_docs += other.total_num_docs;
  // operator[] starts an absent key at zero, so a field or term known to one side only carries
  // over unchanged, while frequencies 3 and 5 of a shared term become 8.
  for (const auto& [field, n] : other.total_num_tokens) total_num_tokens[field] += n;
  for (const auto& [term, n] : other.doc_freqs) doc_freqs[term] += n;
}

std::vector<uint8_t> QueryStatistics::Encode() const {
  std::vector<uint8_t> out(std::begin(kStatisticsMagic), std::end(kStatisticsMagic));
  WriteVInt(total_num_docs, out);
  WriteVInt(total_num_tokens.size(), out);
  // The maps iterate in key order, so equal statistics encode to equal bytes.
  for (const auto& [field, n] : total_num_tokens) {
    WriteVInt(field, out);
    WriteVInt(n, out);
  }
  WriteVInt(doc_freqs.size(), out);
  for (const auto& [term, n] : doc_freqs) {
    // The length goes first because a term may contain any byte value, which rules out a
    // terminator.
    WriteVInt(term.size(), out);
    out.insert(out.end(), term.begin(), term.end());
    WriteVInt(n, out);
  }
  return out;
}

Result<QueryStatistics> QueryStatistics::Decode(std::span<const uint8_t> bytes) {
  Reader r(bytes, "query statistics");
  RETURN_IF_ERROR(r.magic(kStatisticsMagic));
  QueryStatistics s;
  ASSIGN_OR_RETURN(s.total_num_docs, r.vint());
  // An entry takes at least two bytes, one per vint; the same minimum holds below for a term of
  // length zero.
  ASSIGN_OR_RETURN(uint64_t fields, r.count(2));
  for (uint64_t i = 0; i < fields; ++i) {
    ASSIGN_OR_RETURN(uint64_t field, r.vint());
    ASSIGN_OR_RETURN(uint64_t n, r.vint());
    // Checked before the cast, which would otherwise turn 4294967296 into field 0. If a field is
    // repeated, the last entry wins.
    if (field > UINT32_MAX) return Malformed("query statistics");
    s.total_num_tokens[static_cast<Field>(field)] = n;
  }
  ASSIGN_OR_RETURN(uint64_t terms, r.count(2));
  for (uint64_t i = 0; i < terms; ++i) {
    ASSIGN_OR_RETURN(uint64_t len, r.vint());
    ASSIGN_OR_RETURN(std::span<const uint8_t> term, r.bytes(len));
    ASSIGN_OR_RETURN(uint64_t n, r.vint());
    s.doc_freqs[std::vector<uint8_t>(term.begin(), term.end())] = n;
  }
  RETURN_IF_ERROR(r.end());
  return s;
}

Result<QueryStatistics> QueryStatisticsOf(const SearcherView& searcher, const Query& query) {
  RecordingStatistics recording(searcher);
  // The weight is built for its side effect on `recording` and is then dropped; no document is
  // searched.
  ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, query.weight(EnableScoring::Enabled(searcher, recording)));
  (void)weight;
  QueryStatistics out = recording.recorded();
  // The document total belongs to every set, read or not, so that the sums
  // over shards stay whole.
  ASSIGN_OR_RETURN(out.total_num_docs, searcher.total_num_docs());
  return out;
}

std::vector<uint8_t> ShardHits::Encode() const {
  std::vector<uint8_t> out(std::begin(kHitsMagic), std::end(kHitsMagic));
  // The flag tells "not counted" from a count of zero. The count is written either way, as 0 when
  // absent, so the layout stays the same.
  out.push_back(count ? 1 : 0);
  WriteVInt(count.value_or(0), out);
  WriteVInt(hits.size(), out);
  for (const auto& [score, address] : hits) {
    // The score travels as its exact bits, lowest byte first whatever the host order, so no
    // rounding can disturb the merge. 1.0 is 0x3F800000 and is written as 00 00 80 3F.
    const uint32_t bits = std::bit_cast<uint32_t>(score);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    WriteVInt(address.segment_ord, out);
    WriteVInt(address.doc_id, out);
  }
  return out;
}

Result<ShardHits> ShardHits::Decode(std::span<const uint8_t> bytes) {
  Reader r(bytes, "shard result");
  RETURN_IF_ERROR(r.magic(kHitsMagic));
  ShardHits h;
  ASSIGN_OR_RETURN(std::span<const uint8_t> flag, r.bytes(1));
  if (flag[0] > 1) return Malformed("shard result");
  ASSIGN_OR_RETURN(uint64_t count, r.vint());
  // The count has already been read to move past it, but it is kept only when the flag is set.
  if (flag[0] == 1) h.count = count;
  // Six is the smallest hit: four score bytes and one byte for each of the two vints. This also
  // bounds the reserve below.
  ASSIGN_OR_RETURN(uint64_t n, r.count(6));
  h.hits.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    ASSIGN_OR_RETURN(std::span<const uint8_t> b, r.bytes(4));
    const uint32_t bits = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    ASSIGN_OR_RETURN(uint64_t seg, r.vint());
    ASSIGN_OR_RETURN(uint64_t doc, r.vint());
    if (seg > UINT32_MAX || doc > UINT32_MAX) return Malformed("shard result");
    h.hits.emplace_back(std::bit_cast<float>(bits), DocAddress{static_cast<uint32_t>(seg), static_cast<DocId>(doc)});
  }
  RETURN_IF_ERROR(r.end());
  return h;
}

Result<ShardHits> ShardSearch(const SearcherView& searcher, const Query& query, const QueryStatistics& statistics,
                              uint32_t top_n, bool count) {
  ASSIGN_OR_RETURN(TopDocs settings, TopDocs::WithLimit(top_n));
  FixedStatistics fixed(statistics);
  MultiCollector collector;
  std::optional<FruitHandle<uint64_t>> count_handle;
  if (count) count_handle = collector.add_collector(CountCollector());
  auto top_handle = collector.add_collector(TopScoreCollector(settings));
  // The searcher supplies the postings while `fixed` supplies the scoring figures, which makes
  // scores comparable between shards.
  ASSIGN_OR_RETURN(Fruit fruit, SearchWithScoring(searcher, query, collector, EnableScoring::Enabled(searcher, fixed)));
  ASSIGN_OR_RETURN(MultiFruit multi, fruit.take<MultiFruit>());
  ShardHits out;
  // Each handle picks its own collector's result out of the shared fruit, so both must come from
  // this `collector`.
  ASSIGN_OR_RETURN(out.hits, top_handle.extract(multi));
  if (count_handle) {
    ASSIGN_OR_RETURN(uint64_t n, count_handle->extract(multi));
    out.count = n;
  }
  return out;
}

MergedHits MergeShardHits(const std::vector<ShardHits>& shards, uint32_t limit, uint32_t offset) {
  MergedHits out;
  // One shard without a count leaves the merged count absent, as a partial total would mislead; so
  // does an empty list of shards.
  bool all_counted = !shards.empty();
  uint64_t total = 0;
  for (uint32_t s = 0; s < shards.size(); ++s) {
    if (shards[s].count) {
      total += *shards[s].count;
    } else {
      all_counted = false;
    }
    // The shard number is the position in `shards`, so the caller must keep that order to find the
    // document again, and ties depend on it.
    for (const auto& [score, address] : shards[s].hits) out.hits.push_back(MergedHit{score, s, address});
  }
  if (all_counted) out.count = total;
  // Better first: larger score, then smaller (shard, segment, document);
  // scores that do not compare (NaN) by address alone.
  auto key = [](const MergedHit& h) { return std::tuple(h.shard, h.address.segment_ord, h.address.doc_id); };
  std::stable_sort(out.hits.begin(), out.hits.end(), [&](const MergedHit& a, const MergedHit& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    return key(a) < key(b);
  });
  // Both ends are clamped to the hits present. With 12 hits, offset 10 and limit 5 give positions
  // 10 and 11, and offset 20 gives an empty page.
  const size_t begin = std::min<size_t>(offset, out.hits.size());
  const size_t end = std::min<size_t>(begin + limit, out.hits.size());
  out.hits = std::vector<MergedHit>(out.hits.begin() + static_cast<std::ptrdiff_t>(begin),
                                    out.hits.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

}  // namespace quarnel

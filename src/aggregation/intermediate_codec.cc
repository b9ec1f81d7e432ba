/*
 * Turns a tree of aggregation results into one byte string and rebuilds the tree from it. Encoding
 * puts the magic bytes in a Writer, then walks the tree depth first: each result is a tag followed
 * by its payload, and buckets recurse into their sub-results. Decoding runs the same walk over a
 * Reader that takes bytes off the front, and the first failed read ends it with an error. The
 * stream holds no field names or payload lengths, so a write function and its read counterpart
 * must keep the same fields in the same order.
 */
#include "aggregation/intermediate_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/vint.h"

namespace quarnel::aggregation {
namespace {

// The only format mark in the stream. A layout change under the same four bytes would make old
// data decode as something else.
constexpr uint8_t kMagic[4] = {'Q', 'A', 'G', '1'};
// Deeper than any request the parser accepts; bounds the recursion of
// decoding forged bytes.
constexpr int kMaxDepth = 64;

Error Malformed() { return Error::Deserialize("Malformed aggregation result bytes"); }

class Writer {
 public:
  void u8(uint8_t v) { out.push_back(v); }
  void vint(uint64_t v) { WriteVInt(v, out); }
  // Copies the bit pattern, so infinities (the min and max of empty Stats), negative zero and NaN
  // come back unchanged.
  void f64(double v) { fixed(std::bit_cast<uint64_t>(v)); }
  // Eight bytes, lowest first, whatever the host's byte order: 0x0102 becomes 02 01 followed by
  // six zero bytes.
  void fixed(uint64_t v) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  void str(const std::string& s) {
    vint(s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  // Public because EncodeIntermediate puts the magic bytes in first and moves the buffer out at
  // the end, and the HyperLogLog writer appends its registers as one block.
  std::vector<uint8_t> out;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : rest_(b) {}
  Result<uint8_t> u8() {
    if (rest_.empty()) return Malformed();
    const uint8_t v = rest_[0];
    rest_ = rest_.subspan(1);
    return v;
  }
  Result<uint64_t> vint() {
    auto v = ReadVInt(rest_);
    if (!v.ok()) return Malformed();
    return *v;
  }
  Result<uint64_t> fixed() {
    if (rest_.size() < 8) return Malformed();
    uint64_t v = 0;
    // The widening to 64 bits must come before the shift: a uint8_t would be promoted to int,
    // where shifts of 32 and more are undefined.
    for (int k = 0; k < 8; ++k) v |= uint64_t{rest_[k]} << (8 * k);
    rest_ = rest_.subspan(8);
    return v;
  }
  Result<double> f64() {
    ASSIGN_OR_RETURN(uint64_t v, fixed());
    return std::bit_cast<double>(v);
  }
  // A count of items of at least `min_bytes` each, bounded by what is left.
  Result<uint64_t> count(size_t min_bytes) {
    ASSIGN_OR_RETURN(uint64_t n, vint());
    // Dividing avoids the overflow that n * min_bytes could have. With 20 bytes left and items of
    // 8, n may be at most 2. Callers can therefore reserve or resize by n without a short input
    // asking for a huge allocation.
    if (n > rest_.size() / min_bytes) return Malformed();
    return n;
  }
  Result<std::string> str() {
    ASSIGN_OR_RETURN(uint64_t n, vint());
    if (n > rest_.size()) return Malformed();
    std::string s(reinterpret_cast<const char*>(rest_.data()), static_cast<size_t>(n));
    rest_ = rest_.subspan(static_cast<size_t>(n));
    return s;
  }
  bool done() const { return rest_.empty(); }

 private:
  // The bytes not read yet. A view only: the caller's buffer must stay alive while the Reader is
  // in use, but decoded values own their data.
  std::span<const uint8_t> rest_;
};

}  // namespace

// Reads and writes the private state of the sketches; everything else is
// plain data.
class IntermediateCodec {
 public:
  static void Write(Writer& w, const IntermediateAggs& aggs) {
    w.vint(aggs.size());
    for (const IntermediateAgg& a : aggs) {
      // The tag is the position in IntermediateAgg's variant, from 0 for Stats to 6 for
      // TopHitsResult. Reordering the variant changes the format and must be matched in the switch
      // of Read.
      w.u8(static_cast<uint8_t>(a.value.index()));
      std::visit([&w](const auto& v) { Write(w, v); }, a.value);
    }
  }

  // Top-level results are depth 0 and ReadBucket adds one per level, so depth 64 is still read and
  // 65 is refused. The empty sub-results of a leaf bucket count as a level too.
  static Result<IntermediateAggs> Read(Reader& r, int depth) {
    if (depth > kMaxDepth) return Malformed();
    ASSIGN_OR_RETURN(uint64_t n, r.count(1));
    IntermediateAggs out;
    out.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      ASSIGN_OR_RETURN(uint8_t tag, r.u8());
      IntermediateAgg a;
      switch (tag) {
        case 0: { ASSIGN_OR_RETURN(a.value, ReadStats(r)); break; }
        case 1: { ASSIGN_OR_RETURN(a.value, ReadSketch(r)); break; }
        case 2: { ASSIGN_OR_RETURN(a.value, ReadHll(r)); break; }
        case 3: { ASSIGN_OR_RETURN(a.value, ReadTerms(r, depth)); break; }
        case 4: { ASSIGN_OR_RETURN(a.value, ReadHistogram(r, depth)); break; }
        case 5: { ASSIGN_OR_RETURN(a.value, ReadRange(r, depth)); break; }
        case 6: { ASSIGN_OR_RETURN(a.value, ReadTopHits(r)); break; }
        default: return Malformed();
      }
      out.push_back(std::move(a));
    }
    return out;
  }

 private:
  static void Write(Writer& w, const Stats& s) {
    w.vint(s.count);
    for (double d : {s.sum, s.sum_c, s.min, s.max}) w.f64(d);
    for (long double d : {s.big, s.mean, s.m2}) WriteExtended(w, d);
    // Goes through the unsigned type so the two halves are plain bit patterns, low half first: a
    // sum of -1 is written as two words of all ones.
    const auto u = static_cast<unsigned __int128>(s.int_sum);
    w.fixed(static_cast<uint64_t>(u));
    w.fixed(static_cast<uint64_t>(u >> 64));
  }
  static Result<Stats> ReadStats(Reader& r) {
    Stats s;
    ASSIGN_OR_RETURN(s.count, r.vint());
    for (double* d : {&s.sum, &s.sum_c, &s.min, &s.max}) {
      ASSIGN_OR_RETURN(*d, r.f64());
    }
    for (long double* d : {&s.big, &s.mean, &s.m2}) {
      ASSIGN_OR_RETURN(*d, ReadExtended(r));
    }
    ASSIGN_OR_RETURN(uint64_t lo, r.fixed());
    ASSIGN_OR_RETURN(uint64_t hi, r.fixed());
    s.int_sum = static_cast<__int128>((static_cast<unsigned __int128>(hi) << 64) | lo);
    return s;
  }

  // An extended-precision value as a tag (0 finite, 1 +inf, 2 -inf, 3 NaN),
  // then for a finite one its sign, binary exponent and 64 mantissa bits:
  // exact for any long double of at most 64 mantissa bits, whatever the
  // platform's layout of the type.
  static void WriteExtended(Writer& w, long double v) {
    if (std::isnan(v)) return w.u8(3);
    if (std::isinf(v)) return w.u8(v > 0 ? 1 : 2);
    w.u8(0);
    int exponent = 0;
    // For -6, frexp gives -0.75 and exponent 3. The sign byte is then 1 and the mantissa 0.75 *
    // 2^64, which ReadExtended scales by 2^(3 - 64) back to 6 and negates. The sign is written
    // apart so that negative zero survives.
    const long double m = std::frexp(v, &exponent);  // |m| in [0.5, 1), or 0
    w.u8(std::signbit(v) ? 1 : 0);
    w.fixed(static_cast<uint64_t>(static_cast<int64_t>(exponent)));
    w.fixed(static_cast<uint64_t>(std::ldexp(std::fabs(m), 64)));
  }
  static Result<long double> ReadExtended(Reader& r) {
    ASSIGN_OR_RETURN(uint8_t tag, r.u8());
    switch (tag) {
      case 0: break;
      case 1: return std::numeric_limits<long double>::infinity();
      case 2: return -std::numeric_limits<long double>::infinity();
      case 3: return std::numeric_limits<long double>::quiet_NaN();
      default: return Malformed();
    }
    ASSIGN_OR_RETURN(uint8_t negative, r.u8());
    ASSIGN_OR_RETURN(uint64_t exponent, r.fixed());
    ASSIGN_OR_RETURN(uint64_t mantissa, r.fixed());
    const auto e = static_cast<int64_t>(exponent);
    // The exponent is checked as 64 bits before it is narrowed to int. Without the bound, a large
    // value could be cut to a small one that looks valid.
    if (negative > 1 || e < -20000 || e > 20000) return Malformed();
    const long double v = std::ldexp(static_cast<long double>(mantissa), static_cast<int>(e) - 64);
    return negative ? -v : v;
  }

  // The offset may be negative. It is written as its unsigned 32-bit pattern, so -3 becomes
  // 4294967293 and the upper four of the eight bytes are zero. The store's total is not written,
  // since ReadStore adds it up from the bins.
  static void WriteStore(Writer& w, const DDSketch::Store& s) {
    w.fixed(static_cast<uint32_t>(s.offset));
    w.vint(s.bins.size());
    for (uint64_t b : s.bins) w.vint(b);
  }
  static Result<DDSketch::Store> ReadStore(Reader& r) {
    DDSketch::Store s;
    ASSIGN_OR_RETURN(uint64_t offset, r.fixed());
    if (offset > UINT32_MAX) return Malformed();
    s.offset = static_cast<int32_t>(static_cast<uint32_t>(offset));
    ASSIGN_OR_RETURN(uint64_t n, r.count(1));
    if (n > DDSketch::kMaxBins) return Malformed();
    s.bins.resize(static_cast<size_t>(n));
    for (uint64_t& b : s.bins) {
      ASSIGN_OR_RETURN(b, r.vint());
      // Unsigned addition wraps, so a sum smaller than the total before it means the bin counts
      // passed 64 bits.
      if (s.total + b < s.total) return Malformed();
      s.total += b;
    }
    // Bin indexes must stay within 32 bits.
    if (static_cast<int64_t>(s.offset) + static_cast<int64_t>(n) > INT32_MAX) return Malformed();
    return s;
  }
  static void Write(Writer& w, const DDSketch& d) {
    WriteStore(w, d.positive_);
    WriteStore(w, d.negative_);
    w.vint(d.zeros_);
    w.vint(d.count_);
    w.f64(d.min_);
    w.f64(d.max_);
  }
  static Result<DDSketch> ReadSketch(Reader& r) {
    DDSketch d;
    ASSIGN_OR_RETURN(d.positive_, ReadStore(r));
    ASSIGN_OR_RETURN(d.negative_, ReadStore(r));
    ASSIGN_OR_RETURN(d.zeros_, r.vint());
    ASSIGN_OR_RETURN(d.count_, r.vint());
    ASSIGN_OR_RETURN(d.min_, r.f64());
    ASSIGN_OR_RETURN(d.max_, r.f64());
    const uint64_t sum = d.positive_.total + d.negative_.total;
    // The two stores and the zeros must add up to the count, and each addition is first checked
    // for wrapping so that an overflowed sum cannot match by chance. With 5 positive, 2 negative
    // and 1 zero, only a count of 8 is accepted.
    if (sum < d.positive_.total || sum + d.zeros_ < sum || sum + d.zeros_ != d.count_) return Malformed();
    return d;
  }

  static void Write(Writer& w, const HyperLogLog& h) {
    // Must come first: only sparse_ and registers_ are written, so values still waiting in the
    // buffer would be lost from the result.
    h.flush_buffer();
    w.vint(h.sparse_.size());
    for (uint32_t e : h.sparse_) w.vint(e);
    w.vint(h.registers_.size());
    w.out.insert(w.out.end(), h.registers_.begin(), h.registers_.end());
  }
  // The sketch is either a sparse list or a full register array, never both; with both lengths
  // zero it is empty. A sparse entry has its register index above the low 7 bits, and indexes must
  // strictly rise: after 0x100 (index 2), 0x101 is refused as index 2 again, while 0x180 (index 3)
  // passes.
  static Result<HyperLogLog> ReadHll(Reader& r) {
    HyperLogLog h;
    ASSIGN_OR_RETURN(uint64_t n, r.count(1));
    h.sparse_.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      ASSIGN_OR_RETURN(uint64_t e, r.vint());
      if (e > UINT32_MAX) return Malformed();
      // Sorted by index, one entry per index (the encoder's invariant).
      if (!h.sparse_.empty() && (static_cast<uint32_t>(e) >> 7) <= (h.sparse_.back() >> 7)) return Malformed();
      h.sparse_.push_back(static_cast<uint32_t>(e));
    }
    ASSIGN_OR_RETURN(uint64_t m, r.count(1));
    if (m != 0 && m != HyperLogLog::kRegisters) return Malformed();
    if (m != 0 && n != 0) return Malformed();
    h.registers_.resize(static_cast<size_t>(m));
    for (uint8_t& reg : h.registers_) {
      ASSIGN_OR_RETURN(reg, r.u8());
      // A register holds the position of the first set bit among the 64 - kPrecision hash bits
      // that do not choose the register, or one more than their number when none is set, hence the
      // limit.
      if (reg > 64 - HyperLogLog::kPrecision + 1) return Malformed();
    }
    return h;
  }

  static void WriteBucket(Writer& w, const Bucket& b) {
    w.vint(b.doc_count);
    Write(w, b.sub);
  }
  static Result<Bucket> ReadBucket(Reader& r, int depth) {
    Bucket b;
    ASSIGN_OR_RETURN(b.doc_count, r.vint());
    ASSIGN_OR_RETURN(b.sub, Read(r, depth + 1));
    return b;
  }

  static void Write(Writer& w, const TermsResult& t) {
    w.vint(t.buckets.size());
    // The map is walked in key order, so the bytes do not depend on the order in which buckets
    // were added.
    for (const auto& [key, b] : t.buckets) {
      w.u8(static_cast<uint8_t>(key.kind));
      w.fixed(key.raw);
      w.str(key.str);
      WriteBucket(w, b);
    }
    w.vint(t.sum_other);
    w.vint(t.error);
    w.u8(t.error_unknown ? 1 : 0);
  }
  static Result<TermsResult> ReadTerms(Reader& r, int depth) {
    TermsResult t;
    // Each entry takes at least a kind byte, 8 raw bytes, and one byte each for the text length,
    // document count and sub-result count, so dividing by 11 refuses no count that could be real.
    ASSIGN_OR_RETURN(uint64_t n, r.count(11));
    for (uint64_t i = 0; i < n; ++i) {
      TermKey key;
      ASSIGN_OR_RETURN(uint8_t kind, r.u8());
      if (kind > static_cast<uint8_t>(TermKey::Kind::kStr)) return Malformed();
      key.kind = static_cast<TermKey::Kind>(kind);
      ASSIGN_OR_RETURN(key.raw, r.fixed());
      ASSIGN_OR_RETURN(key.str, r.str());
      ASSIGN_OR_RETURN(Bucket b, ReadBucket(r, depth));
      // A repeated key is an error; emplace would otherwise keep the first bucket and silently
      // drop the documents of the second.
      if (!t.buckets.emplace(std::move(key), std::move(b)).second) return Malformed();
    }
    ASSIGN_OR_RETURN(t.sum_other, r.vint());
    ASSIGN_OR_RETURN(t.error, r.vint());
    ASSIGN_OR_RETURN(uint8_t unknown, r.u8());
    if (unknown > 1) return Malformed();
    t.error_unknown = unknown == 1;
    return t;
  }

  static void Write(Writer& w, const HistogramResult& h) {
    w.vint(h.buckets.size());
    for (const auto& [pos, b] : h.buckets) {
      // Positions can be negative. The cast keeps the bit pattern, and ReadHistogram casts it back
      // to the same value.
      w.fixed(static_cast<uint64_t>(pos));
      WriteBucket(w, b);
    }
  }
  static Result<HistogramResult> ReadHistogram(Reader& r, int depth) {
    HistogramResult h;
    // The smallest bucket is 10 bytes: 8 for the position, one for the document count and one for
    // an empty sub-result list.
    ASSIGN_OR_RETURN(uint64_t n, r.count(10));
    for (uint64_t i = 0; i < n; ++i) {
      ASSIGN_OR_RETURN(uint64_t pos, r.fixed());
      ASSIGN_OR_RETURN(Bucket b, ReadBucket(r, depth));
      if (!h.buckets.emplace(static_cast<int64_t>(pos), std::move(b)).second) return Malformed();
    }
    return h;
  }

  // Buckets carry no bounds: a range is known only by its place in the list, so the order must be
  // kept.
  static void Write(Writer& w, const RangeResult& g) {
    w.u8(g.date ? 1 : 0);
    w.vint(g.buckets.size());
    for (const Bucket& b : g.buckets) WriteBucket(w, b);
  }
  static Result<RangeResult> ReadRange(Reader& r, int depth) {
    RangeResult g;
    ASSIGN_OR_RETURN(uint8_t date, r.u8());
    if (date > 1) return Malformed();
    g.date = date == 1;
    ASSIGN_OR_RETURN(uint64_t n, r.count(2));
    for (uint64_t i = 0; i < n; ++i) {
      ASSIGN_OR_RETURN(Bucket b, ReadBucket(r, depth));
      g.buckets.push_back(std::move(b));
    }
    return g;
  }

  static void Write(Writer& w, const TopHitsResult& t) {
    w.vint(t.hits.size());
    for (const TopHit& h : t.hits) {
      w.vint(h.keys.size());
      for (uint64_t k : h.keys) w.fixed(k);
      w.vint(h.address.segment_ord);
      w.vint(h.address.doc_id);
      // The shown values travel as JSON text, which ReadTopHits parses again; text that does not
      // parse fails the whole decode.
      w.str(h.sort.dump());
      w.str(h.docvalues.dump());
    }
  }
  static Result<TopHitsResult> ReadTopHits(Reader& r) {
    TopHitsResult t;
    ASSIGN_OR_RETURN(uint64_t n, r.count(5));
    for (uint64_t i = 0; i < n; ++i) {
      TopHit h;
      ASSIGN_OR_RETURN(uint64_t nk, r.count(8));
      for (uint64_t k = 0; k < nk; ++k) {
        ASSIGN_OR_RETURN(uint64_t key, r.fixed());
        h.keys.push_back(key);
      }
      ASSIGN_OR_RETURN(uint64_t seg, r.vint());
      ASSIGN_OR_RETURN(uint64_t doc, r.vint());
      // Checked before the casts below, which would turn 2^32 into segment or document 0.
      if (seg > UINT32_MAX || doc > UINT32_MAX) return Malformed();
      h.address = DocAddress{static_cast<uint32_t>(seg), static_cast<DocId>(doc)};
      ASSIGN_OR_RETURN(std::string sort, r.str());
      ASSIGN_OR_RETURN(std::string docvalues, r.str());
      auto s = ParseJson(sort);
      auto d = ParseJson(docvalues);
      if (!s.ok() || !d.ok()) return Malformed();
      h.sort = std::move(s).value();
      h.docvalues = std::move(d).value();
      t.hits.push_back(std::move(h));
    }
    return t;
  }
};

std::vector<uint8_t> EncodeIntermediate(const IntermediateAggs& results) {
  Writer w;
  w.out.assign(std::begin(kMagic), std::end(kMagic));
  IntermediateCodec::Write(w, results);
  // The explicit move is needed: a member of a local object is not moved on return by itself and
  // would be copied.
  return std::move(w.out);
}

Result<IntermediateAggs> DecodeIntermediate(std::span<const uint8_t> bytes) {
  // The size test must come first, as both memcmp and subspan(4) need four bytes to be there.
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) return Malformed();
  Reader r(bytes.subspan(4));
  ASSIGN_OR_RETURN(IntermediateAggs out, IntermediateCodec::Read(r, 0));
  // Bytes left over after a complete tree are an error too, so a valid result with one extra byte
  // is refused.
  if (!r.done()) return Malformed();
  return out;
}

}  // namespace quarnel::aggregation

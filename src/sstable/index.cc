/*
 * Maps keys and ordinals to data blocks. IndexBuilder collects one separator and one address per
 * block and writes them as an FST plus an address store; OpenV3 reads that form back, while OpenV2
 * unpacks the older block-based form into two sorted arrays. The lookups then branch on v3_. In
 * both forms entry b of the keys belongs to address b, so each open function rejects an index
 * whose counts differ.
 */
#include "sstable/index.h"

#include <algorithm>

#include "common/io.h"
#include "fst/fst_builder.h"
#include "sstable/block.h"
#include "sstable/varint.h"

namespace quarnel::sstable {

namespace {

Error Corrupt() { return Error::DataCorruption("SSTable corruption"); }

void PutU64(uint64_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Output of the smallest key >= `key` in the FST map, or nullopt when every
// key is smaller. Walks down along `key` once, then to the next greater
// branch (backtracking along the path if needed) and its leftmost key.
Result<std::optional<uint64_t>> LowerBoundValue(const fst::Fst& f, std::string_view key) {
  // Descends from `node` to its smallest key. Node addresses decrease
  // towards the leaves in a sound FST; the step bound stops corrupt cycles.
  auto leftmost = [&](fst::Node node, uint64_t out) -> Result<std::optional<uint64_t>> {
    for (uint64_t steps = 0; steps <= f.bytes().size(); ++steps) {
      // Tested before the transitions, since a key that ends here is smaller than its extensions.
      if (node.is_final) return std::optional<uint64_t>(out + node.final_output);
      uint64_t addr = 0;
      if (node.ntrans == 0 || !node.target(0, &addr)) return Corrupt();
      out += node.output(0);
      if (!f.decode(addr, &node)) return Corrupt();
    }
    return Corrupt();
  };
  fst::Node node;
  if (!f.decode(f.root_addr(), &node)) return Corrupt();
  uint64_t out = 0;
  // The deepest point on the path with a transition above the key's byte:
  // where the walk continues when the key itself is not in the map.
  bool has_branch = false;
  uint64_t branch_target = 0, branch_out = 0;
  for (size_t depth = 0;; ++depth) {
    // The whole key was matched, so the smallest key from this node on is the key itself or its
    // first extension.
    if (depth == key.size()) return leftmost(node, out);
    const uint8_t b = static_cast<uint8_t>(key[depth]);
    const uint32_t i = node.lower_bound(b);
    const bool exact = i < node.ntrans && node.input(i) == b;
    const uint32_t next = exact ? i + 1 : i;
    // Deeper branches replace shallower ones, as they share more bytes with the key and so lead to
    // smaller keys. With separators abc{ and abd, key abc| first records d, finds nothing above |
    // one byte later and ends at abd; abcz records { last and ends at abc{.
    if (next < node.ntrans) {
      if (!node.target(next, &branch_target)) return Corrupt();
      branch_out = out + node.output(next);
      has_branch = true;
    }
    if (!exact) break;
    uint64_t addr = 0;
    if (!node.target(i, &addr)) return Corrupt();
    out += node.output(i);
    if (!f.decode(addr, &node)) return Corrupt();
  }
  if (!has_branch) return std::optional<uint64_t>();
  fst::Node child;
  if (!f.decode(branch_target, &child)) return Corrupt();
  return leftmost(child, branch_out);
}

}  // namespace

// Raises a byte past the first difference and cuts the rest: abcz before abd gives abc{. The
// differing byte itself stays, because c + 1 would reach d and break s < next. Relies on last <
// next.
std::string SeparatorKey(std::string_view last, std::string_view next) {
  size_t n = std::min(last.size(), next.size());
  size_t i = 0;
  while (i < n && last[i] == next[i]) ++i;
  if (i == last.size()) return std::string(last);  // last is a prefix of next
  for (size_t j = i + 1; j < last.size(); ++j) {
    // 0xFF would wrap to 0 and sort below last, so the search goes on to a later byte.
    if (static_cast<uint8_t>(last[j]) != 0xFF) {
      std::string s(last.substr(0, j + 1));
      s[j] = static_cast<char>(static_cast<uint8_t>(s[j]) + 1);
      return s;
    }
  }
  // Nothing can be raised; last itself still satisfies both bounds.
  return std::string(last);
}

void IndexBuilder::add_block(std::string separator, const BlockAddr& addr) {
  separators_.push_back(std::move(separator));
  addrs_.add(addr);
}

Status IndexBuilder::serialize(std::vector<uint8_t>& out) const {
  if (addrs_.size() < 2) {
    PutU64(0, out);
    return OkStatus();
  }
  VecWriter fst_bytes;
  fst::FstBuilder builder(&fst_bytes);
  // The stored value is the block number, which also indexes the address store.
  for (size_t b = 0; b < separators_.size(); ++b) {
    RETURN_IF_ERROR(builder.insert(separators_[b], b));
  }
  RETURN_IF_ERROR(builder.finish());
  std::vector<uint8_t> metas, data;
  addrs_.serialize(metas, data);
  out.insert(out.end(), fst_bytes.data().begin(), fst_bytes.data().end());
  PutU64(metas.size(), out);
  out.insert(out.end(), metas.begin(), metas.end());
  out.insert(out.end(), data.begin(), data.end());
  // Written last so that the reader can find the FST's length from the end of the index.
  PutU64(fst_bytes.data().size(), out);
  return OkStatus();
}

Result<SSTableIndex> SSTableIndex::OpenV3(OwnedBytes index) {
  SSTableIndex idx;
  if (index.size() < 8) return Corrupt();
  uint64_t fst_len = LoadU64Le(index.data() + index.size() - 8);
  // v3_ stays false, which makes is_empty() true.
  if (fst_len == 0) return idx;  // fewer than two blocks
  uint64_t body = index.size() - 8;
  // Compared by subtraction: fst_len + 8 could wrap for a huge length, body - fst_len cannot once
  // fst_len <= body.
  if (fst_len > body || body - fst_len < 8) return Corrupt();
  uint64_t metas_len = LoadU64Le(index.data() + fst_len);
  uint64_t metas_start = fst_len + 8;
  if (metas_len > body - metas_start) return Corrupt();
  auto fst = fst::Fst::Open(index.slice(0, fst_len));
  if (!fst.ok()) return Corrupt();
  auto store = BlockAddrStore::Open(index.slice(metas_start, metas_start + metas_len),
                                    index.slice(metas_start + metas_len, body));
  if (!store.ok()) return Corrupt();
  idx.key_map_ = std::move(*fst);
  idx.addr_store_ = std::move(*store);
  if (idx.addr_store_.num_blocks() == 0 ||
      idx.key_map_.num_keys() != idx.addr_store_.num_blocks()) {
    return Corrupt();
  }
  idx.v3_ = true;
  return idx;
}

Result<SSTableIndex> SSTableIndex::OpenV2(OwnedBytes index) {
  SSTableIndex idx;
  uint64_t offset = 0;
  for (;;) {
    auto block = ReadBlock(index, offset);
    if (!block.ok() || !block->has_value()) {
      if (!block.ok()) return Corrupt();
      break;
    }
    const OwnedBytes& content = (*block)->content;
    const uint8_t* p = content.data();
    const uint8_t* end = p + content.size();
    std::optional<uint64_t> count = ReadVarint(&p, end);
    if (!count || *count > content.size()) return Corrupt();
    size_t first_addr = idx.v2_addrs_.size();
    if (*count > 0) {
      std::optional<uint64_t> start = ReadVarint(&p, end);
      if (!start) return Corrupt();
      // Addresses chain: start 100 with pairs (50, 0) and (40, 37) gives [100, 150) at ordinal 0
      // and [150, 190) at ordinal 37. The ordinal sum restarts at 0 in each index block.
      uint64_t pos = *start, ord = 0;
      for (uint64_t i = 0; i < *count; ++i) {
        std::optional<uint64_t> len = ReadVarint(&p, end);
        // Left empty when the length is missing, so one test covers both.
        std::optional<uint64_t> delta = len ? ReadVarint(&p, end) : std::nullopt;
        if (!delta) return Corrupt();
        ord += *delta;
        idx.v2_addrs_.push_back(BlockAddr{pos, pos + *len, ord});
        pos += *len;
      }
    }
    // The keys section follows the values: one key per address.
    BlockCursor keys;
    if (!keys.reset(content.slice(p - content.data(), content.size()), ValueKind::kEmpty).ok()) {
      return Corrupt();
    }
    for (;;) {
      auto more = keys.next();
      if (!more.ok()) return Corrupt();
      if (!*more) break;
      idx.v2_keys_.push_back(keys.key());
    }
    if (idx.v2_keys_.size() != idx.v2_addrs_.size() || idx.v2_addrs_.size() == first_addr) {
      return Corrupt();
    }
    offset = (*block)->next_offset;
  }
  // The binary searches in locate_key and locate_ordinal need this order.
  for (size_t i = 1; i < idx.v2_addrs_.size(); ++i) {
    if (idx.v2_keys_[i] <= idx.v2_keys_[i - 1] ||
        idx.v2_addrs_[i].first_ordinal < idx.v2_addrs_[i - 1].first_ordinal) {
      return Corrupt();
    }
  }
  return idx;
}

uint64_t SSTableIndex::num_blocks() const {
  return v3_ ? addr_store_.num_blocks() : v2_addrs_.size();
}

Result<std::optional<uint64_t>> SSTableIndex::locate_key(std::string_view key) const {
  if (v3_) {
    ASSIGN_OR_RETURN(std::optional<uint64_t> block, LowerBoundValue(key_map_, key));
    // The block number is read from the FST, so its range is checked before a caller passes it to
    // block_addr.
    if (block && *block >= addr_store_.num_blocks()) return Corrupt();
    return block;
  }
  auto it = std::lower_bound(v2_keys_.begin(), v2_keys_.end(), key,
                             [](const std::string& a, std::string_view b) { return a < b; });
  if (it == v2_keys_.end()) return std::optional<uint64_t>();
  return std::optional<uint64_t>(it - v2_keys_.begin());
}

uint64_t SSTableIndex::locate_ordinal(uint64_t ordinal) const {
  if (v3_) return addr_store_.block_of_ordinal(ordinal);
  auto it = std::upper_bound(v2_addrs_.begin(), v2_addrs_.end(), ordinal,
                             [](uint64_t o, const BlockAddr& a) { return o < a.first_ordinal; });
  // upper_bound finds the first block that starts after the ordinal, and the one before it holds
  // the ordinal: with first ordinals 0, 37 and 74, ordinals 37 and 40 both give block 1.
  return it == v2_addrs_.begin() ? 0 : (it - v2_addrs_.begin()) - 1;
}

BlockAddr SSTableIndex::block_addr(uint64_t block) const {
  return v3_ ? addr_store_.get(block) : v2_addrs_[block];
}

}  // namespace quarnel::sstable

/*
 * Opens a sorted string table and answers lookups by key, by ordinal and by range.
 * Dictionary::Open reads the footer, slices off the block data and hands the rest to SSTableIndex;
 * a lookup then asks the index for a block and starts a KeyWalker there, or at offset 0 when the
 * table has no index. The walker loads blocks one after another and keeps next_ordinal_ one past
 * the ordinal of its current key, a count that next, skip_to_ordinal and seek have to carry
 * forward together with the cursor.
 */
#include "sstable/dictionary.h"

#include <algorithm>

#include "common/io.h"
#include "sstable/writer.h"

namespace quarnel::sstable {

namespace {

// A u64 index offset, a u64 key count and a u32 version: 8 + 8 + 4.
constexpr size_t kFooterLen = 20;

Error Corrupt() { return Error::DataCorruption("SSTable corruption"); }

}  // namespace

// Callers clear in_block_ first, and it is set again only after the cursor accepts the content.
// The ordinal count is left alone, since it runs on across blocks.
Result<bool> KeyWalker::load_next_block() {
  ASSIGN_OR_RETURN(std::optional<RawBlock> block,
                   ReadBlock(data_, next_offset_, cache_.get(), kind_));
  if (!block) {
    done_ = true;
    return false;
  }
  next_offset_ = block->next_offset;
  restarts_ = std::move(block->restarts);
  RETURN_IF_ERROR(cursor_.reset(std::move(block->content), kind_));
  in_block_ = true;
  return true;
}

Result<bool> KeyWalker::next() {
  while (!done_) {
    if (in_block_) {
      if (cursor_.advance()) {
        block_start_ = cursor_.index() == 0;
        ++next_ordinal_;
        return true;
      }
      // advance() returns false both at the end of a block and on damage; without this test a
      // damaged block would look like a finished one.
      if (cursor_.corrupt()) return Corrupt();
      in_block_ = false;
    }
    ASSIGN_OR_RETURN(bool loaded, load_next_block());
    if (!loaded) return false;
  }
  return false;
}

Result<bool> KeyWalker::skip_to_ordinal(uint64_t ordinal) {
  while (!done_) {
    if (in_block_ && restarts_ && next_ordinal_ <= ordinal) {
      // Jump to the restart point at or before the key, when it is ahead.
      uint64_t consumed = cursor_.index_count();
      // next_ordinal_ - consumed is the ordinal of the block's first key. With 5 keys read and
      // next_ordinal_ at 105, the block starts at 100, so ordinal 140 is key 40 of the block.
      uint64_t in_block = ordinal - (next_ordinal_ - consumed);
      uint64_t j = in_block / kRestartInterval;
      if (j < restarts_->points.size() && restarts_->points[j].count > consumed) {
        const RestartPoint& r = restarts_->points[j];
        cursor_.resume(r, restarts_->key(j));
        next_ordinal_ += r.count - consumed;
      }
    }
    if (in_block_) {
      while (next_ordinal_ <= ordinal && cursor_.advance()) ++next_ordinal_;
      if (cursor_.corrupt()) return Corrupt();
      // Also true at once for a repeated ordinal: on key 3 next_ordinal_ is 4, so asking for 3
      // again moves nothing.
      if (next_ordinal_ > ordinal) {
        block_start_ = cursor_.index_count() == 1;
        return true;
      }
      in_block_ = false;
    }
    ASSIGN_OR_RETURN(bool loaded, load_next_block());
    if (!loaded) return false;
  }
  return false;
}

Result<bool> KeyWalker::seek(std::string_view target, bool one_block) {
  bool loaded_one = in_block_;
  while (!done_) {
    if (in_block_ && restarts_ && !restarts_->points.empty()) {
      // Resume from the last restart key below the target, when it is ahead.
      size_t below = restarts_->count_below(target);
      if (below > 0) {
        const RestartPoint& r = restarts_->points[below - 1];
        std::string_view rkey = restarts_->key(below - 1);
        uint64_t consumed = cursor_.index_count();
        if (r.count > consumed) {
          cursor_.resume(r, rkey);
          next_ordinal_ += r.count - consumed;
        }
      }
    }
    if (in_block_) {
      uint64_t before = cursor_.index_count();
      ASSIGN_OR_RETURN(bool found, cursor_.seek(target));
      next_ordinal_ += cursor_.index_count() - before;
      block_start_ = cursor_.index_count() == 1;
      if (found) return true;
      in_block_ = false;
      // Lookups through the index can stop here: it picked the first block whose separator is >=
      // the target, so keys of later blocks lie above the target.
      if (one_block && loaded_one) return false;
    }
    ASSIGN_OR_RETURN(bool loaded, load_next_block());
    if (!loaded) return false;
    loaded_one = true;
  }
  return false;
}

Result<Dictionary> Dictionary::Open(OwnedBytes bytes, ValueKind kind, size_t block_cache_bytes) {
  if (bytes.size() < kFooterLen) return Corrupt();
  const uint8_t* footer = bytes.data() + bytes.size() - kFooterLen;
  uint64_t index_offset = LoadU64Le(footer);
  uint64_t num_terms = LoadU64Le(footer + 8);
  uint32_t version = LoadU32Le(footer + 16);
  if (version != 2 && version != 3) {
    return Error::DataCorruption("Unsupported sstable version, expected one of [2, 3], found " +
                                 std::to_string(version));
  }
  uint64_t body = bytes.size() - kFooterLen;
  if (index_offset > body) return Corrupt();
  Dictionary d;
  d.kind_ = kind;
  d.num_terms_ = num_terms;
  d.data_ = bytes.slice(0, index_offset);
  if (block_cache_bytes > 0) d.cache_ = std::make_shared<BlockCache>(block_cache_bytes);
  OwnedBytes index = bytes.slice(index_offset, body);
  if (version == 3) {
    ASSIGN_OR_RETURN(d.index_, SSTableIndex::OpenV3(index));
  } else {
    ASSIGN_OR_RETURN(d.index_, SSTableIndex::OpenV2(index));
  }
  // A non-empty index has at least one block, so num_blocks() - 1 cannot wrap.
  if (!d.index_.is_empty()) {
    // Every block address must lie within the data.
    for (uint64_t b : {uint64_t{0}, d.index_.num_blocks() - 1}) {
      BlockAddr a = d.index_.block_addr(b);
      if (a.byte_start > a.byte_end || a.byte_end > d.data_.size()) return Corrupt();
    }
  }
  return d;
}

KeyWalker Dictionary::walker_at_block(uint64_t block) const {
  BlockAddr a = index_.block_addr(block);
  return KeyWalker(data_, kind_, a.byte_start, a.first_ordinal, cache_);
}

// The walker may start below the bound, because the index finds only a block; Streamer::next drops
// the smaller keys.
Result<std::optional<KeyWalker>> Dictionary::walker_from(const Bound& lower) const {
  if (!lower.bounded() || index_.is_empty()) {
    return std::optional<KeyWalker>(walker_at_start());
  }
  std::string_view key(reinterpret_cast<const char*>(lower.key.data()), lower.key.size());
  ASSIGN_OR_RETURN(std::optional<uint64_t> block, index_.locate_key(key));
  if (!block) return std::optional<KeyWalker>();
  return std::optional<KeyWalker>(walker_at_block(*block));
}

// The located block need not hold the key: with blocks abcz | abd and separator abc{, looking up
// abc{ finds block 0, runs out after abcz and gives nullopt. Without an index the seek may go on
// to the table's end.
Result<std::optional<uint64_t>> Dictionary::term_ord(std::string_view key) const {
  KeyWalker w;
  bool one_block = !index_.is_empty();
  if (one_block) {
    ASSIGN_OR_RETURN(std::optional<uint64_t> block, index_.locate_key(key));
    if (!block) return std::optional<uint64_t>();
    w = walker_at_block(*block);
  } else {
    w = walker_at_start();
  }
  ASSIGN_OR_RETURN(bool found, w.seek(key, one_block));
  if (!found || w.key() != key) return std::optional<uint64_t>();
  return std::optional<uint64_t>(w.ordinal());
}

Result<std::optional<ByteRange>> Dictionary::get(std::string_view key) const {
  KeyWalker w;
  bool one_block = !index_.is_empty();
  if (one_block) {
    ASSIGN_OR_RETURN(std::optional<uint64_t> block, index_.locate_key(key));
    if (!block) return std::optional<ByteRange>();
    w = walker_at_block(*block);
  } else {
    w = walker_at_start();
  }
  ASSIGN_OR_RETURN(bool found, w.seek(key, one_block));
  if (!found || w.key() != key) return std::optional<ByteRange>();
  return std::optional<ByteRange>(w.value());
}

Result<bool> Dictionary::ord_to_term(uint64_t ordinal, std::string* out) const {
  if (ordinal >= num_terms_) return false;
  KeyWalker w = index_.is_empty() ? walker_at_start()
                                  : walker_at_block(index_.locate_ordinal(ordinal));
  ASSIGN_OR_RETURN(bool found, w.skip_to_ordinal(ordinal));
  // num_terms_ comes from the footer and the starting ordinal from the index, so a table in which
  // they disagree with the blocks ends here.
  if (!found || w.ordinal() != ordinal) return Corrupt();
  out->assign(w.key());
  return true;
}

// Walks forward only, which is why the ordinals must ascend. Each one is checked when reached, so
// fn may already have run for earlier ordinals when an error is returned.
Status Dictionary::sorted_ords_to_terms(
    std::span<const uint64_t> ordinals,
    const std::function<void(uint64_t, std::string_view)>& fn) const {
  KeyWalker w;
  bool positioned = false;  // w stands on a key with ordinal w.ordinal()
  uint64_t block = 0;
  uint64_t prev = 0;
  for (size_t i = 0; i < ordinals.size(); ++i) {
    uint64_t ord = ordinals[i];
    if (ord >= num_terms_) {
      return Error::InvalidArgument("term ordinal " + std::to_string(ord) + " out of range");
    }
    if (i > 0 && ord < prev) return Error::InvalidArgument("term ordinals must be sorted");
    prev = ord;
    if (!index_.is_empty()) {
      uint64_t b = index_.locate_ordinal(ord);
      if (!positioned || b != block) {
        block = b;
        w = walker_at_block(b);
        positioned = false;
      }
    } else if (!positioned && i == 0) {
      w = walker_at_start();
    }
    ASSIGN_OR_RETURN(bool found, w.skip_to_ordinal(ord));
    if (!found || w.ordinal() != ord) return Corrupt();
    positioned = true;
    fn(ord, w.key());
  }
  return OkStatus();
}

StreamerBuilder<fst::AlwaysMatch> Dictionary::prefix_range(std::string_view prefix) const {
  StreamerBuilder<fst::AlwaysMatch> b = range();
  b.ge(prefix);
  // The smallest key above every key with the prefix: drop trailing 0xFF
  // bytes and increment the last remaining one.
  std::string upper(prefix);
  while (!upper.empty() && static_cast<uint8_t>(upper.back()) == 0xFF) upper.pop_back();
  // Prefix ab gives the bound ac, and a 0xFF gives b. An empty or all-0xFF prefix leaves nothing
  // to increment and needs no upper bound, as every key from the prefix on starts with it.
  if (!upper.empty()) {
    upper.back() = static_cast<char>(static_cast<uint8_t>(upper.back()) + 1);
    b.lt(upper);
  }
  return b;
}

}  // namespace quarnel::sstable

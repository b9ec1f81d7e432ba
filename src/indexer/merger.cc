#include "indexer/merger.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "columnar/columnar_writer.h"
#include "columnar/merge.h"
#include "directory/composite_file.h"
#include "fieldnorm/fieldnorm.h"
#include "fieldnorm/fieldnorm_reader.h"
#include "index/integrity.h"
#include "indexer/segment_serializer.h"
#include "postings/block_cursor.h"
#include "postings/positions_reader.h"
#include "postings/serializer.h"
#include "schema/json_path.h"
#include "schema/sortable.h"
#include "schema/value_type.h"
#include "store/store_reader.h"
#include "store/store_writer.h"
#include "termdict/term_dictionary.h"

namespace quarnel {

namespace {

bool KeyLess(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c != 0 ? c < 0 : a.size() < b.size();
}

bool KeyEq(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Field norms: per field recording norms, the ids of the mapped documents in
// new order, copied as they are.
Status WriteFieldNorms(const Schema& schema,
                       const std::vector<std::shared_ptr<const SegmentReader>>& readers,
                       const MergeDocMapping& mapping, SegmentSerializer& serializer) {
  return serializer.write_fieldnorm_sections([&](const SegmentSerializer::SectionOpener& section) -> Status {
    std::vector<uint8_t> ids;
    for (Field field = 0; field < schema.num_fields(); ++field) {
      if (!schema.entry(field).type.has_fieldnorms()) continue;
      ids.clear();
      ids.reserve(mapping.num_docs);
      for (size_t r = 0; r < readers.size(); ++r) {
        const std::vector<uint32_t>& map = mapping.new_doc[r];
        if (map.empty()) continue;
        ASSIGN_OR_RETURN(FieldNormReader norms, readers[r]->get_fieldnorms_reader(field));
        for (uint32_t old = 0; old < map.size(); ++old) {
          if (map[old] != MergeDocMapping::kDeletedDoc) ids.push_back(norms.fieldnorm_id(old));
        }
      }
      if (ids.size() != mapping.num_docs) return Error::Internal("field norms of a merge lost documents");
      ASSIGN_OR_RETURN(ByteWriter * out, section(field));
      RETURN_IF_ERROR(out->write(ids.data(), ids.size()));
    }
    return OkStatus();
  });
}

// The token total of `field` over the alive documents of the sources: exact
// from the field norms when a source has them, else the source's total
// scaled by its share of alive documents.
Result<uint64_t> MergedTotalNumTokens(const std::vector<std::shared_ptr<const SegmentReader>>& readers,
                                      const MergeDocMapping& mapping, Field field) {
  uint64_t total = 0;
  auto add = [&total](uint64_t v) {
    total = v > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                              : total + v;
  };
  for (size_t r = 0; r < readers.size(); ++r) {
    const SegmentReader& reader = *readers[r];
    ASSIGN_OR_RETURN(std::optional<FieldNormReader> norms, reader.fieldnorm_reader(field));
    if (norms) {
      const std::vector<uint32_t>& map = mapping.new_doc[r];
      uint64_t sum = 0;
      for (uint32_t old = 0; old < map.size(); ++old) {
        if (map[old] != MergeDocMapping::kDeletedDoc) sum += norms->fieldnorm(old);
      }
      add(sum);
    } else {
      if (reader.max_doc() == 0) continue;
      ASSIGN_OR_RETURN(uint64_t source_total, reader.total_num_tokens(field));
      // alive <= max doc, so the scaled value never exceeds the source total.
      const unsigned __int128 scaled =
          static_cast<unsigned __int128>(source_total) * reader.num_docs() / reader.max_doc();
      add(static_cast<uint64_t>(scaled));
    }
  }
  return total;
}

// One source of the postings merge of a field.
struct PostingsSource {
  const SegmentReader* reader = nullptr;
  const std::vector<uint32_t>* map = nullptr;
  std::shared_ptr<const InvertedIndexReader> inverted;
  std::optional<TermStreamer<fst::AlwaysMatch>> stream;
  bool live = false;  // the stream stands on a term
  // Per term:
  TermInfo info;
  BlockCursor block;
  std::optional<PositionsReader> positions;
};

Result<OwnedBytes> TermRange(const OwnedBytes& data, uint64_t start, uint64_t end, const char* what) {
  if (start > end || end > data.size()) {
    return Error::DataCorruption(std::string("term ") + what + " range outside the field data");
  }
  return data.slice(start, end);
}

// Opens the source's block cursor on its current term, decoding `requested`.
Status OpenBlock(PostingsSource& s, RecordOption requested) {
  ASSIGN_OR_RETURN(OwnedBytes postings, TermRange(s.inverted->postings_data(), s.info.postings_start,
                                                  s.info.postings_end, "postings"));
  return s.block.open(s.info.doc_freq, std::move(postings), s.inverted->record_option(), requested);
}

// Calls fn(slot) for every document slot of the open term, block by block.
template <typename Fn>
Status ForEachSlot(BlockCursor& block, Fn&& fn) {
  while (true) {
    const uint32_t n = block.block_len();
    for (uint32_t slot = 0; slot < n; ++slot) RETURN_IF_ERROR(fn(slot));
    if (block.is_tail() || n == 0) break;
    block.advance();
  }
  return block.status();
}

Status AdvanceSource(PostingsSource& s) {
  s.live = s.stream->next();
  if (!s.live) RETURN_IF_ERROR(s.stream->status());
  return OkStatus();
}

// Whether a source's postings of the current term carry term frequencies,
// as far as its data tells: a term of 128 documents or more by its skip
// entries; a shorter one in a field with positions by having positions (its
// positions data is the block count VInt, one byte, and at least one more
// byte when it holds a position); nothing for a shorter one in a field with
// frequencies only.
std::optional<bool> SourceTermHasFreqs(const PostingsSource& s, RecordOption option) {
  if (!HasFreqs(option)) return false;
  if (s.info.doc_freq >= BlockCursor::kBlockLen) return HasFreqs(s.block.option());
  if (HasPositions(option)) return s.info.positions_len() > 1;
  return std::nullopt;
}

// When no source can tell: JSON fields record frequencies only for text
// leaves (key: path, end-of-path byte, leaf type code, value); other fields
// for every term of a field with frequencies.
bool DefaultTermHasFreqs(std::span<const uint8_t> key, RecordOption option, bool json) {
  if (!HasFreqs(option)) return false;
  if (!json) return true;
  const uint8_t* end = static_cast<const uint8_t*>(
      key.empty() ? nullptr : std::memchr(key.data(), kJsonEndOfPath, key.size()));
  if (end == nullptr || end + 1 >= key.data() + key.size()) return false;
  return end[1] == static_cast<uint8_t>(ValueType::kStr);
}

// Merges the terms of one field from every source into `out`.
Status MergeFieldPostings(std::vector<PostingsSource>& sources, RecordOption option, bool json,
                          FieldSerializer& out) {
  for (PostingsSource& s : sources) RETURN_IF_ERROR(AdvanceSource(s));

  std::vector<size_t> holding;       // sources standing on the current term
  std::vector<size_t> contributing;  // of those, the ones with an alive document
  std::vector<uint8_t> key;
  std::vector<uint32_t> positions;
  const bool field_has_positions = HasPositions(option);

  while (true) {
    // The smallest current key.
    holding.clear();
    for (size_t i = 0; i < sources.size(); ++i) {
      if (!sources[i].live) continue;
      if (holding.empty()) {
        holding.push_back(i);
        continue;
      }
      const std::span<const uint8_t> k = sources[i].stream->key();
      const std::span<const uint8_t> best = sources[holding[0]].stream->key();
      if (KeyLess(k, best)) {
        holding.clear();
        holding.push_back(i);
      } else if (KeyEq(k, best)) {
        holding.push_back(i);
      }
    }
    if (holding.empty()) break;
    {
      const std::span<const uint8_t> k = sources[holding[0]].stream->key();
      key.assign(k.begin(), k.end());
    }

    // Alive document frequency of the term, source by source.
    contributing.clear();
    uint64_t doc_freq = 0;
    for (size_t i : holding) {
      PostingsSource& s = sources[i];
      s.info = s.stream->value();
      uint32_t alive = 0;
      if (s.reader->alive_bitset() == nullptr) {
        alive = s.info.doc_freq;
      } else {
        RETURN_IF_ERROR(OpenBlock(s, RecordOption::kBasic));
        const std::vector<uint32_t>& map = *s.map;
        RETURN_IF_ERROR(ForEachSlot(s.block, [&](uint32_t slot) -> Status {
          const uint32_t d = s.block.doc(slot);
          if (d >= map.size()) return Error::DataCorruption("posting beyond the segment's documents");
          if (map[d] != MergeDocMapping::kDeletedDoc) ++alive;
          return OkStatus();
        }));
      }
      if (alive > 0) {
        contributing.push_back(i);
        doc_freq += alive;
      }
    }

    if (!contributing.empty()) {
      // Open the contributing postings and check that they agree on
      // carrying term frequencies.
      std::optional<bool> has_freqs;
      for (size_t i : contributing) {
        PostingsSource& s = sources[i];
        RETURN_IF_ERROR(OpenBlock(s, option));
        const std::optional<bool> f = SourceTermHasFreqs(s, option);
        if (!f) continue;
        if (has_freqs && *has_freqs != *f) {
          return Error::DataCorruption("Term freqs are inconsistent across segments");
        }
        has_freqs = f;
      }
      const bool freqs = has_freqs ? *has_freqs : DefaultTermHasFreqs(key, option, json);
      RETURN_IF_ERROR(out.new_term(key, static_cast<uint32_t>(doc_freq), freqs));
      const bool with_positions = freqs && field_has_positions;
      for (size_t i : contributing) {
        PostingsSource& s = sources[i];
        const std::vector<uint32_t>& map = *s.map;
        s.positions.reset();
        if (with_positions) {
          ASSIGN_OR_RETURN(OwnedBytes bytes,
                           TermRange(s.inverted->positions_data(), s.info.positions_start,
                                     s.info.positions_end, "positions"));
          ASSIGN_OR_RETURN(s.positions, PositionsReader::Open(std::move(bytes)));
        }
        // Index of the current document's first position in the term's
        // position stream (positions are stored as deltas within each
        // document, so they are copied as they are).
        uint64_t position_index = 0;
        RETURN_IF_ERROR(ForEachSlot(s.block, [&](uint32_t slot) -> Status {
          const uint32_t d = s.block.doc(slot);
          if (d >= map.size()) return Error::DataCorruption("posting beyond the segment's documents");
          const uint32_t new_doc = map[d];
          if (!freqs) {
            if (new_doc == MergeDocMapping::kDeletedDoc) return OkStatus();
            return out.write_doc(new_doc, 0, {});
          }
          const uint32_t tf = s.block.freq(slot);
          if (!with_positions) {
            if (new_doc == MergeDocMapping::kDeletedDoc) return OkStatus();
            return out.write_doc(new_doc, tf, {});
          }
          const uint64_t first = position_index;
          position_index += tf;
          if (new_doc == MergeDocMapping::kDeletedDoc) return OkStatus();
          // Bounds the buffer by the stream's size whatever a corrupt
          // frequency says.
          if (first + tf > s.positions->max_values()) {
            return Error::DataCorruption("position index past the end of the positions");
          }
          positions.resize(tf);
          RETURN_IF_ERROR(s.positions->read(first, tf, positions.data()));
          return out.write_doc(new_doc, tf, positions);
        }));
      }
      RETURN_IF_ERROR(out.close_term());
    }

    for (size_t i : holding) RETURN_IF_ERROR(AdvanceSource(sources[i]));
  }
  return OkStatus();
}

Status WritePostings(const Schema& schema,
                     const std::vector<std::shared_ptr<const SegmentReader>>& readers,
                     const MergeDocMapping& mapping,
                     const std::vector<std::optional<FieldNormReader>>& merged_norms,
                     PostingsOutputs* outputs) {
  PostingsSerializer serializer(outputs, mapping.num_docs);
  for (Field field = 0; field < schema.num_fields(); ++field) {
    const FieldType& type = schema.entry(field).type;
    if (!type.is_indexed()) continue;
    const std::optional<RecordOption> option = type.index_record_option();
    if (!option) {
      return Error::Internal(
          "Encountered a field that is not supposed to be indexed. Have you modified the schema?");
    }
    ASSIGN_OR_RETURN(uint64_t total_tokens, MergedTotalNumTokens(readers, mapping, field));

    std::vector<PostingsSource> sources;
    sources.reserve(readers.size());
    for (size_t r = 0; r < readers.size(); ++r) {
      if (mapping.new_doc[r].empty()) continue;
      PostingsSource& s = sources.emplace_back();
      s.reader = readers[r].get();
      s.map = &mapping.new_doc[r];
      ASSIGN_OR_RETURN(s.inverted, readers[r]->inverted_index(field));
      s.stream.emplace(s.inverted->terms().stream());
    }

    ASSIGN_OR_RETURN(FieldSerializer * out,
                     serializer.new_field(field, *option, total_tokens,
                                          field < merged_norms.size() ? merged_norms[field]
                                                                      : std::nullopt));
    RETURN_IF_ERROR(
        MergeFieldPostings(sources, *option, type.kind() == FieldKind::kJsonObject, *out));
    RETURN_IF_ERROR(serializer.close_field());
  }
  return serializer.close();
}

// Stored documents of the alive documents, in new order. A source without
// deletions is appended block by block.
Status WriteStore(const std::vector<std::shared_ptr<const SegmentReader>>& readers,
                  const MergeDocMapping& mapping, StoreWriter& store) {
  for (size_t r = 0; r < readers.size(); ++r) {
    const std::vector<uint32_t>& map = mapping.new_doc[r];
    if (map.empty()) continue;
    ASSIGN_OR_RETURN(std::unique_ptr<StoreReader> source, readers[r]->get_store_reader(0));
    ASSIGN_OR_RETURN(DocId stored, source->num_docs());
    if (stored != map.size()) {
      return Error::DataCorruption("the document store holds " + std::to_string(stored) +
                                   " documents, the segment " + std::to_string(map.size()));
    }
    if (readers[r]->alive_bitset() == nullptr) {
      RETURN_IF_ERROR(store.stack(*source));
      continue;
    }
    StoreDocIterator it = source->iter();
    while (true) {
      ASSIGN_OR_RETURN(bool more, it.next());
      if (!more) break;
      if (it.doc() >= map.size()) return Error::DataCorruption("stored document beyond the segment");
      if (map[it.doc()] == MergeDocMapping::kDeletedDoc) continue;
      RETURN_IF_ERROR(store.store_bytes(it.bytes().span(), source->version()));
    }
  }
  if (store.num_docs() != mapping.num_docs) {
    return Error::Internal("stored documents of a merge lost documents");
  }
  return OkStatus();
}

// Fast fields: the merged columnar in the new row order.
Status WriteFastFields(const std::vector<std::shared_ptr<const SegmentReader>>& readers,
                       const MergeDocMapping& mapping, SegmentSerializer& serializer) {
  std::vector<std::shared_ptr<const columnar::ColumnarReader>> sources;
  std::vector<columnar::SourceRow> rows(mapping.num_docs);
  for (size_t r = 0; r < readers.size(); ++r) {
    sources.push_back(readers[r]->fast_fields_ptr());
    const std::vector<uint32_t>& map = mapping.new_doc[r];
    for (uint32_t old = 0; old < map.size(); ++old) {
      if (map[old] == MergeDocMapping::kDeletedDoc) continue;
      rows[map[old]] = columnar::SourceRow{static_cast<uint32_t>(r), old};
    }
  }
  return serializer.write_fast_fields(
      [&](ByteWriter& out) { return columnar::MergeColumnars(sources, rows, out); });
}

}  // namespace

Result<MergeDocMapping> BuildMergeDocMapping(
    const std::vector<std::shared_ptr<const SegmentReader>>& readers) {
  uint64_t alive = 0;
  for (const auto& reader : readers) alive += reader->num_docs();
  if (alive >= kMaxDocsPerMergedSegment) {
    return Error::InvalidArgument("The segment resulting from this merge would have " +
                                  std::to_string(alive) + " docs,which exceeds the limit " +
                                  std::to_string(kMaxDocsPerMergedSegment) + ".");
  }
  MergeDocMapping mapping;
  mapping.new_doc.resize(readers.size());
  uint32_t next = 0;
  for (size_t r = 0; r < readers.size(); ++r) {
    const SegmentReader& reader = *readers[r];
    // A source without alive documents takes no part in the merge.
    if (reader.num_docs() == 0) continue;
    std::vector<uint32_t>& map = mapping.new_doc[r];
    map.resize(reader.max_doc());
    for (uint32_t old = 0; old < reader.max_doc(); ++old) {
      if (reader.is_deleted(old)) {
        map[old] = MergeDocMapping::kDeletedDoc;
      } else {
        if (next >= kMaxDocsPerMergedSegment - 1) return Error::Internal("merged document count overflow");
        map[old] = next++;
      }
    }
  }
  mapping.num_docs = next;
  return mapping;
}

Status VerifyMergeSources(const Index& index,
                          const std::vector<std::shared_ptr<const SegmentReader>>& readers) {
  for (const auto& reader : readers) RETURN_IF_ERROR(VerifyChecksums(index.directory(), reader->files()));
  return OkStatus();
}

Result<uint32_t> MergeSegments(const Index& index,
                               const std::vector<std::shared_ptr<const SegmentReader>>& readers,
                               const Segment& target) {
  ASSIGN_OR_RETURN(MergeDocMapping mapping, BuildMergeDocMapping(readers));
  if (mapping.num_docs == 0) return uint32_t{0};
  RETURN_IF_ERROR(VerifyMergeSources(index, readers));
  const Schema& schema = *index.schema();

  // Opening every file first fails early when the target's files exist
  // already.
  ASSIGN_OR_RETURN(std::unique_ptr<SegmentSerializer> serializer, SegmentSerializer::Open(target));

  // Field norms first: the postings serializer reads them back for the
  // block maxima.
  RETURN_IF_ERROR(WriteFieldNorms(schema, readers, mapping, *serializer));
  ASSIGN_OR_RETURN(auto merged_norms, serializer->read_fieldnorms(static_cast<uint32_t>(schema.num_fields()),
                                                                  mapping.num_docs));
  RETURN_IF_ERROR(WritePostings(schema, readers, mapping, merged_norms, serializer->postings_outputs()));
  RETURN_IF_ERROR(WriteStore(readers, mapping, serializer->store()));
  RETURN_IF_ERROR(WriteFastFields(readers, mapping, *serializer));
  RETURN_IF_ERROR(serializer->close());
  return mapping.num_docs;
}

}  // namespace quarnel

#include "indexer/merger.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fieldnorm/fieldnorm.h"
#include "index/alive_bitset.h"
#include "indexer/index_writer.h"
#include "indexer/segment_test_util.h"
#include "indexer/segment_writer.h"
#include "reader/segment_reader.h"
#include "schema/term.h"

namespace quarnel {
namespace {

using testing::DocPosting;

// One source document: a text with positions and norms, a text with
// frequencies but without norms (not stored), a u64 (indexed, fast, stored).
struct SourceDoc {
  std::string body;
  std::string tag;
  uint64_t id = 0;
  std::vector<std::pair<std::string, OwnedValue>> attrs;  // JSON, absent when empty
};

// A raw fast text derived from the id: absent for multiples of 7, so the
// merged column mixes sources with different dictionaries and empty rows.
std::optional<std::string> ColorOf(uint64_t id) {
  static const char* kColors[] = {"red", "green", "blue", "cyan", "magenta"};
  if (id % 7 == 0) return std::nullopt;
  return std::string(kColors[id % 5]) + (id >= 3000 ? "-late" : "");
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Deterministic documents; `common` appears in every body so that its
// postings span several 128-document blocks in a large source.
std::vector<SourceDoc> MakeDocs(uint32_t count, uint64_t first_id, uint32_t seed) {
  static const char* kVocab[] = {"alpha", "beta", "gamma", "delta", "echo", "fox", "golf", "hotel"};
  std::vector<SourceDoc> docs;
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (uint32_t i = 0; i < count; ++i) {
    SourceDoc d;
    const uint32_t len = 1 + next() % 12;
    d.body = "common";
    for (uint32_t k = 0; k < len; ++k) d.body += std::string(" ") + kVocab[next() % 8];
    const uint32_t tags = next() % 4;  // some documents have no tag
    for (uint32_t k = 0; k < tags; ++k) d.tag += (k ? " " : "") + std::string(kVocab[next() % 3]);
    d.id = first_id + i;
    docs.push_back(d);
  }
  return docs;
}

class MergerTest : public ::testing::Test {
 protected:
  MergerTest() {
    SchemaBuilder b;
    TextOptions body;
    body.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    body.stored = true;
    body_ = *b.add_text_field("body", body);
    TextOptions tag;
    tag.indexing = TextFieldIndexing{RecordOption::kWithFreqs, false, "default"};
    tag_ = *b.add_text_field("tag", tag);
    id_ = *b.add_u64_field("id", NumericOptions{true, false, true, true, false});
    TextOptions color;
    color.fast.enabled = true;
    color_ = *b.add_text_field("color", color);
    JsonObjectOptions attrs;
    attrs.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    attrs_ = *b.add_json_field("attrs", attrs);
    index_.emplace(Index::CreateInRam(b.build()).value());
  }

  struct Source {
    std::vector<SourceDoc> docs;
    std::set<uint32_t> deleted;
    std::shared_ptr<const SegmentReader> reader;
  };

  // Writes the documents as one segment, marks `deleted` in its .del file
  // and opens it.
  Result<std::shared_ptr<const SegmentReader>> write_segment(const std::vector<SourceDoc>& docs,
                                                             const std::set<uint32_t>& deleted) {
    ASSIGN_OR_RETURN(SegmentId id, SegmentId::Generate());
    Segment segment(*index_, index_->new_segment_meta(id, 0));
    ASSIGN_OR_RETURN(auto writer,
                     SegmentWriter::Create(15'000'000, segment, tokenizers_, fast_tokenizers_));
    for (const SourceDoc& d : docs) {
      Document doc;
      RETURN_IF_ERROR(doc.add_text(body_, d.body));
      if (!d.tag.empty()) RETURN_IF_ERROR(doc.add_text(tag_, d.tag));
      RETURN_IF_ERROR(doc.add_u64(id_, d.id));
      if (auto c = ColorOf(d.id)) RETURN_IF_ERROR(doc.add_text(color_, *c));
      if (!d.attrs.empty()) RETURN_IF_ERROR(doc.add(attrs_, OwnedValue::Object(d.attrs)));
      RETURN_IF_ERROR(writer->add_document(AddOperation{opstamp_++, std::move(doc)}));
    }
    RETURN_IF_ERROR(writer->finalize());
    SegmentMeta meta = segment.meta().with_max_doc(static_cast<uint32_t>(docs.size()));
    if (!deleted.empty()) {
      AliveBitSetBuilder alive(meta.max_doc());
      for (uint32_t d : deleted) alive.remove(d);
      meta = meta.with_delete_meta(static_cast<uint32_t>(deleted.size()), opstamp_++);
      Segment with(*index_, meta);
      ASSIGN_OR_RETURN(WritePtr w, with.open_write(SegmentComponent::kDelete));
      RETURN_IF_ERROR(alive.Write(*w));
      RETURN_IF_ERROR(w->terminate());
    }
    return SegmentReader::Open(Segment(*index_, meta));
  }

  void add_source(std::vector<SourceDoc> docs, std::set<uint32_t> deleted) {
    Source s;
    s.docs = std::move(docs);
    s.deleted = std::move(deleted);
    ASSERT_OK_AND_ASSIGN(s.reader, write_segment(s.docs, s.deleted));
    sources_.push_back(std::move(s));
  }

  std::vector<std::shared_ptr<const SegmentReader>> readers() const {
    std::vector<std::shared_ptr<const SegmentReader>> out;
    for (const Source& s : sources_) out.push_back(s.reader);
    return out;
  }

  // The alive documents of the sources in merged order.
  std::vector<SourceDoc> expected_docs() const {
    std::vector<SourceDoc> out;
    for (const Source& s : sources_) {
      for (uint32_t d = 0; d < s.docs.size(); ++d) {
        if (!s.deleted.count(d)) out.push_back(s.docs[d]);
      }
    }
    return out;
  }

  // Brute-force postings of a text field over documents: term -> postings.
  static std::map<std::string, std::vector<DocPosting>> TextPostings(
      const std::vector<SourceDoc>& docs, bool body, bool positions) {
    std::map<std::string, std::vector<DocPosting>> out;
    for (uint32_t d = 0; d < docs.size(); ++d) {
      const std::vector<std::string> words = Words(body ? docs[d].body : docs[d].tag);
      for (uint32_t p = 0; p < words.size(); ++p) {
        std::vector<DocPosting>& list = out[words[p]];
        if (list.empty() || list.back().doc != d) list.push_back(DocPosting{d, 0, {}});
        ++list.back().tf;
        if (positions) list.back().positions.push_back(p);
      }
    }
    return out;
  }

  // Every term of a field of a segment with its postings (decoded with the
  // field's option).
  static std::map<std::string, std::vector<DocPosting>> ReadPostings(const SegmentReader& reader,
                                                                    Field field) {
    std::map<std::string, std::vector<DocPosting>> out;
    auto inverted = reader.inverted_index(field);
    EXPECT_TRUE(inverted.ok());
    if (!inverted.ok()) return out;
    auto stream = (*inverted)->terms().stream();
    while (stream.next()) {
      auto cursor = (*inverted)->read_postings_from_terminfo(stream.value(),
                                                             (*inverted)->record_option());
      EXPECT_TRUE(cursor.ok());
      if (!cursor.ok()) return out;
      std::vector<DocPosting>& list = out[std::string(stream.key_str())];
      for (uint32_t d = cursor->doc(); d != TERMINATED; d = cursor->advance()) {
        DocPosting p{d, cursor->term_freq(), {}};
        EXPECT_TRUE(cursor->positions(p.positions).ok());
        list.push_back(std::move(p));
      }
      EXPECT_TRUE(cursor->status().ok());
      EXPECT_EQ(stream.value().doc_freq, list.size()) << stream.key_str();
    }
    EXPECT_TRUE(stream.status().ok());
    return out;
  }

  // The postings the sources give for their alive documents, renumbered as
  // the merge does; terms left without documents are absent.
  std::map<std::string, std::vector<DocPosting>> RemappedSourcePostings(Field field) const {
    std::map<std::string, std::vector<DocPosting>> remapped;
    uint32_t base = 0;
    for (const Source& s : sources_) {
      std::vector<uint32_t> new_doc(s.docs.size());
      uint32_t next = base;
      for (uint32_t d = 0; d < s.docs.size(); ++d) new_doc[d] = s.deleted.count(d) ? ~0u : next++;
      for (auto& [term, list] : ReadPostings(*s.reader, field)) {
        for (DocPosting p : list) {
          if (new_doc[p.doc] == ~0u) continue;
          p.doc = new_doc[p.doc];
          remapped[term].push_back(p);
        }
      }
      base = next;
    }
    return remapped;
  }

  Result<std::pair<uint32_t, std::shared_ptr<const SegmentReader>>> merge() {
    ASSIGN_OR_RETURN(SegmentId id, SegmentId::Generate());
    Segment target(*index_, index_->new_segment_meta(id, 0));
    target_ = target;
    ASSIGN_OR_RETURN(uint32_t n, MergeSegments(*index_, readers(), target));
    std::shared_ptr<const SegmentReader> merged;
    if (n > 0) {
      ASSIGN_OR_RETURN(merged, SegmentReader::Open(target.with_meta(target.meta().with_max_doc(n))));
    }
    return std::make_pair(n, merged);
  }

  std::optional<Index> index_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_tokenizers_;
  Field body_ = 0, tag_ = 0, id_ = 0, color_ = 0, attrs_ = 0;
  uint64_t opstamp_ = 0;
  std::vector<Source> sources_;
  std::optional<Segment> target_;
};

// Sources with deletions across postings blocks, a fully deleted source, a
// source without deletions and a small one with deletions at both ends.
TEST_F(MergerTest, MergedSegmentEqualsTheAliveDocumentsInSourceOrder) {
  std::set<uint32_t> every_third;
  for (uint32_t d = 0; d < 300; d += 3) every_third.insert(d);
  add_source(MakeDocs(300, 1000, 1), every_third);
  add_source(MakeDocs(5, 2000, 2), {0, 1, 2, 3, 4});
  add_source(MakeDocs(40, 3000, 3), {});
  add_source(MakeDocs(7, 4000, 4), {0, 6});

  ASSERT_OK_AND_ASSIGN(auto result, merge());
  const std::vector<SourceDoc> expected = expected_docs();
  ASSERT_EQ(result.first, expected.size());
  ASSERT_EQ(result.first, 200u + 0 + 40 + 5);
  const SegmentReader& merged = *result.second;
  EXPECT_EQ(merged.max_doc(), expected.size());
  EXPECT_EQ(merged.num_docs(), expected.size());
  EXPECT_EQ(merged.alive_bitset(), nullptr);

  // Postings, frequencies and positions of every term.
  EXPECT_EQ(ReadPostings(merged, body_), TextPostings(expected, true, true));
  EXPECT_EQ(ReadPostings(merged, tag_), TextPostings(expected, false, false));
  std::map<std::string, std::vector<DocPosting>> ids;
  for (uint32_t d = 0; d < expected.size(); ++d) {
    const Term t = Term::FromFieldU64(id_, expected[d].id);
    ids[std::string(reinterpret_cast<const char*>(t.value_bytes().data()), t.value_bytes().size())]
        .push_back(DocPosting{d, 1, {}});
  }
  EXPECT_EQ(ReadPostings(merged, id_), ids);
  // The merged postings agree with what the sources give for their alive
  // documents, remapped.
  EXPECT_EQ(ReadPostings(merged, body_), RemappedSourcePostings(body_));

  // Stored documents in the new order.
  ASSERT_OK_AND_ASSIGN(auto store, merged.get_store_reader(2));
  ASSERT_OK_AND_ASSIGN(DocId stored, store->num_docs());
  EXPECT_EQ(stored, expected.size());
  for (uint32_t d = 0; d < expected.size(); ++d) {
    ASSERT_OK_AND_ASSIGN(StoredDocument doc, store->get(d));
    const StoredDocument want = {{body_, OwnedValue::Str(expected[d].body)},
                                 {id_, OwnedValue::U64(expected[d].id)}};
    ASSERT_EQ(doc, want) << "doc " << d;
  }

  // Fast-field values in the new order.
  ASSERT_OK_AND_ASSIGN(auto handles, merged.fast_fields().columns_by_name("id"));
  ASSERT_EQ(handles.size(), 1u);
  // The schema's type survives, whatever the values.
  EXPECT_EQ(handles[0].type, columnar::ColumnType::kU64);
  ASSERT_OK_AND_ASSIGN(auto column, handles[0].open_u64());
  for (uint32_t d = 0; d < expected.size(); ++d) {
    ASSERT_EQ(column->first(d), std::optional<uint64_t>(expected[d].id)) << "doc " << d;
  }
  ASSERT_OK_AND_ASSIGN(auto color_handles, merged.fast_fields().columns_by_name("color"));
  ASSERT_EQ(color_handles.size(), 1u);
  EXPECT_EQ(color_handles[0].type, columnar::ColumnType::kStr);
  ASSERT_OK_AND_ASSIGN(auto colors, color_handles[0].open_str());
  for (uint32_t d = 0; d < expected.size(); ++d) {
    ASSERT_OK_AND_ASSIGN(std::optional<std::string> color, colors->first_term(d));
    ASSERT_EQ(color, ColorOf(expected[d].id)) << "doc " << d;
  }

  // Field norms in the new order; the field without norms has none.
  ASSERT_OK_AND_ASSIGN(FieldNormReader norms, merged.get_fieldnorms_reader(body_));
  for (uint32_t d = 0; d < expected.size(); ++d) {
    ASSERT_EQ(norms.fieldnorm_id(d), FieldNormToId(Words(expected[d].body).size())) << "doc " << d;
  }
  ASSERT_OK_AND_ASSIGN(auto tag_norms, merged.fieldnorm_reader(tag_));
  EXPECT_FALSE(tag_norms.has_value());
}

// Token totals for BM25: exact from the norms of the alive documents; for a
// field without norms each source's total scaled by its alive share.
TEST_F(MergerTest, TokenTotalsCountAliveDocuments) {
  add_source(MakeDocs(30, 0, 7), {1, 2, 3, 10, 29});
  add_source(MakeDocs(11, 100, 8), {});
  add_source(MakeDocs(9, 200, 9), {4});

  uint64_t body_total = 0;
  uint64_t tag_total = 0;
  for (const Source& s : sources_) {
    uint64_t source_tags = 0;
    for (uint32_t d = 0; d < s.docs.size(); ++d) {
      source_tags += Words(s.docs[d].tag).size();
      if (!s.deleted.count(d)) body_total += Words(s.docs[d].body).size();
    }
    ASSERT_OK_AND_ASSIGN(uint64_t stored_tags, s.reader->total_num_tokens(tag_));
    ASSERT_EQ(stored_tags, source_tags);
    tag_total += source_tags * (s.docs.size() - s.deleted.size()) / s.docs.size();
  }

  ASSERT_OK_AND_ASSIGN(auto result, merge());
  ASSERT_EQ(result.first, 30u - 5 + 11 + 8);
  ASSERT_OK_AND_ASSIGN(uint64_t merged_body, result.second->total_num_tokens(body_));
  ASSERT_OK_AND_ASSIGN(uint64_t merged_tag, result.second->total_num_tokens(tag_));
  EXPECT_EQ(merged_body, body_total);
  EXPECT_EQ(merged_tag, tag_total);
  // u64 terms carry no token count.
  ASSERT_OK_AND_ASSIGN(uint64_t merged_id, result.second->total_num_tokens(id_));
  EXPECT_EQ(merged_id, 0u);
}

// Terms whose documents are all deleted are not written, even when another
// source holds other terms.
TEST_F(MergerTest, TermsWithoutAliveDocumentsAreDropped) {
  add_source({{"common unique", "alpha", 1, {}}, {"common kept", "", 2, {}}}, {0});
  add_source({{"common other", "beta", 3, {}}}, {});
  ASSERT_OK_AND_ASSIGN(auto result, merge());
  ASSERT_EQ(result.first, 2u);
  const auto body = ReadPostings(*result.second, body_);
  EXPECT_EQ(body.count("unique"), 0u);
  EXPECT_EQ(body.at("kept"), (std::vector<DocPosting>{{0, 1, {1}}}));
  EXPECT_EQ(body.at("other"), (std::vector<DocPosting>{{1, 1, {1}}}));
  EXPECT_EQ(body.at("common"), (std::vector<DocPosting>{{0, 1, {0}}, {1, 1, {0}}}));
  const auto tag = ReadPostings(*result.second, tag_);
  EXPECT_EQ(tag.count("alpha"), 0u);
  EXPECT_EQ(tag.at("beta"), (std::vector<DocPosting>{{1, 1, {}}}));
}

// With no alive document at all nothing is written and 0 is returned.
TEST_F(MergerTest, AllDeletedWritesNothing) {
  add_source(MakeDocs(4, 0, 5), {0, 1, 2, 3});
  add_source(MakeDocs(2, 10, 6), {0, 1});
  ASSERT_OK_AND_ASSIGN(auto result, merge());
  EXPECT_EQ(result.first, 0u);
  EXPECT_EQ(result.second, nullptr);
  for (SegmentComponent c : {SegmentComponent::kPostings, SegmentComponent::kPositions,
                             SegmentComponent::kTerms, SegmentComponent::kFieldNorms,
                             SegmentComponent::kFastFields, SegmentComponent::kStore}) {
    ASSERT_OK_AND_ASSIGN(bool exists,
                            index_->directory().exists(target_->meta().relative_path(c)));
    EXPECT_FALSE(exists);
  }
  // No source at all: the same.
  sources_.clear();
  ASSERT_OK_AND_ASSIGN(auto empty, merge());
  EXPECT_EQ(empty.first, 0u);
}

// Flips one bit of a file's body, in place, as a disk might.
void FlipBit(const Index& index, const std::string& path, uint64_t offset) {
  const Directory& raw = index.directory().inner();
  ASSERT_OK_AND_ASSIGN(FileSlice file, raw.open_read(path));
  ASSERT_OK_AND_ASSIGN(OwnedBytes bytes, file.read_bytes());
  std::vector<uint8_t> copy(bytes.span().begin(), bytes.span().end());
  ASSERT_LT(offset, copy.size());
  copy[offset] ^= 0x10;
  ASSERT_OK(raw.atomic_write(path, copy));
}

// A corrupt source fails the merge before anything is written: its damage is
// not copied into a segment whose checksums would be right.
TEST_F(MergerTest, CorruptSourceFailsTheMergeBeforeWriting) {
  add_source(MakeDocs(30, 0, 21), {});
  add_source(MakeDocs(10, 100, 22), {3});
  const std::vector<std::string>& files = sources_[1].reader->files();
  EXPECT_EQ(files.size(), 7u);  // six components and the delete file
  ASSERT_OK(VerifyMergeSources(*index_, readers()));
  for (const std::string& path : files) {
    if (!path.ends_with(".store") && !path.ends_with(".fast")) continue;
    FlipBit(*index_, path, 3);
    auto result = merge();
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().message(), "Data corrupted: 'Checksum mismatch in file " + path + "'");
    for (SegmentComponent c : kAllSegmentComponents) {
      ASSERT_OK_AND_ASSIGN(bool exists, index_->directory().exists(target_->meta().relative_path(c)));
      EXPECT_FALSE(exists) << path;
    }
    FlipBit(*index_, path, 3);  // repaired: the merge goes through again
    ASSERT_OK_AND_ASSIGN(auto repaired, merge());
    EXPECT_EQ(repaired.first, 39u);
  }
}

// Through the writer: eight committed segments make the merge policy merge
// them all; one of them has a flipped bit in its store, so the merge fails,
// the next wait reports the file, and meta.json still lists the eight
// sources as they were.
TEST(MergeChecksums, ACorruptSourceFailsTheBackgroundMergeAndStays) {
  SchemaBuilder b;
  TextOptions title;
  title.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "default"};
  title.stored = true;
  const Field title_field = *b.add_text_field("title", title);
  Index index = Index::CreateInRam(b.build()).value();
  IndexWriterOptions options;
  options.memory_budget_per_thread = 15'000'000;
  options.num_threads = 1;
  ASSERT_OK_AND_ASSIGN(auto writer, IndexWriter::Create(index, options));
  auto add = [&](int i) {
    Document d;
    ASSERT_TRUE(d.add_text(title_field, "doc number " + std::to_string(i)).ok());
    ASSERT_OK(writer->add_document(std::move(d)));
    ASSERT_OK(writer->commit());
  };
  for (int i = 0; i < 7; ++i) add(i);
  ASSERT_OK_AND_ASSIGN(IndexMeta before, index.load_metas());
  ASSERT_EQ(before.segments.size(), 7u);
  const std::string victim = before.segments[2].relative_path(SegmentComponent::kStore);
  FlipBit(index, victim, 2);
  add(7);
  Status waited = writer->wait_merging_threads();
  ASSERT_FALSE(waited.ok());
  EXPECT_NE(waited.error().message().find("Checksum mismatch in file " + victim), std::string::npos)
      << waited.error().message();
  ASSERT_OK_AND_ASSIGN(IndexMeta after, index.load_metas());
  EXPECT_EQ(after.segments.size(), 8u);
}

// A merged segment merges again like any other (its postings and store are
// the writer's formats).
TEST_F(MergerTest, MergedSegmentCanBeMergedAgain) {
  add_source(MakeDocs(150, 0, 11), {5, 140});
  add_source(MakeDocs(20, 500, 12), {0});
  ASSERT_OK_AND_ASSIGN(auto first, merge());
  ASSERT_EQ(first.first, 150u - 2 + 19);
  std::vector<SourceDoc> expected = expected_docs();

  Source merged;
  merged.docs = expected;
  merged.reader = first.second;
  sources_.clear();
  sources_.push_back(merged);
  add_source(MakeDocs(3, 900, 13), {1});
  expected = expected_docs();

  ASSERT_OK_AND_ASSIGN(auto second, merge());
  ASSERT_EQ(second.first, expected.size());
  EXPECT_EQ(ReadPostings(*second.second, body_), TextPostings(expected, true, true));
  EXPECT_EQ(ReadPostings(*second.second, tag_), TextPostings(expected, false, false));
  ASSERT_OK_AND_ASSIGN(auto store, second.second->get_store_reader(1));
  ASSERT_OK_AND_ASSIGN(StoredDocument last, store->get(second.first - 1));
  EXPECT_EQ(last[1].value, OwnedValue::U64(902));
}

// JSON fields record frequencies and positions for text leaves only. A
// number leaf frequent enough to fill postings blocks in one source (where
// its data shows it has no frequencies) and rare in another (where it
// cannot) still merges, and keeps its setting.
TEST_F(MergerTest, JsonLeavesKeepTheirFrequencySetting) {
  auto json_docs = [](uint32_t count, uint64_t first_id) {
    std::vector<SourceDoc> docs = MakeDocs(count, first_id, static_cast<uint32_t>(first_id));
    for (uint32_t i = 0; i < count; ++i) {
      docs[i].attrs = {{"n", OwnedValue::U64(7)},
                       {"s", OwnedValue::Str(i % 2 ? "red red blue" : "blue")}};
      if (i % 5 == 0) docs[i].attrs.push_back({"k", OwnedValue::I64(-static_cast<int64_t>(i))});
    }
    return docs;
  };
  std::set<uint32_t> deleted = {0, 1, 2, 130, 199};
  add_source(json_docs(200, 0), deleted);
  add_source(json_docs(6, 1000), {3});
  add_source(json_docs(2, 2000), {});

  const auto expected = RemappedSourcePostings(attrs_);
  ASSERT_OK_AND_ASSIGN(auto result, merge());
  ASSERT_EQ(result.first, 200u - 5 + 5 + 2);
  EXPECT_EQ(ReadPostings(*result.second, attrs_), expected);
  // Text leaves: frequencies and positions as written.
  std::string red_key = "s";
  red_key.push_back('\0');
  red_key += "sred";
  const auto merged = ReadPostings(*result.second, attrs_);
  ASSERT_TRUE(merged.count(red_key));
  EXPECT_EQ(merged.at(red_key).front(), (DocPosting{0, 2, {0, 1}}));
  // The merged segment merges again.
  Source again;
  again.docs = expected_docs();
  again.reader = result.second;
  sources_ = {again};
  add_source(json_docs(3, 3000), {});
  const auto expected_again = RemappedSourcePostings(attrs_);
  ASSERT_OK_AND_ASSIGN(auto second, merge());
  EXPECT_EQ(ReadPostings(*second.second, attrs_), expected_again);
}

}  // namespace
}  // namespace quarnel

/*
 * Checks reading an index from published segments up to search results: what a searcher counts,
 * scores and fetches, when a reload replaces it, and what terms and postings a segment gives. The
 * tests write segments into an index in memory, save a metadata file that lists them and open a
 * reader on it, in that order, because a segment is invisible until it is listed. Expected values
 * are worked out by hand from two small sets of book titles. The last tests load the same
 * documents into a second, memory-only backend and require equal terms, positions, matches and
 * scores.
 */
#include <gtest/gtest.h>

#include "test_support/assertions.h"

#include <algorithm>
#include <map>
#include <random>
#include <cmath>
#include <sstream>
#include <tuple>

#include "collector/count_collector.h"
#include "collector/top_docs.h"
#include "index/alive_bitset.h"
#include "indexer/segment_writer.h"
#include "query/boolean_query/boolean_query.h"
#include "query/phrase_query/phrase_prefix_query.h"
#include "query/phrase_query/phrase_query.h"
#include "query/term_query.h"
#include "reader/fast_field_columns.h"
#include "reader/index_reader.h"
#include "schema/json_path.h"
#include "test_support/memory_index.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {
namespace {


struct Book {
  std::string title;
  uint64_t year;
};

// An in-memory index whose segments are written directly with the segment
// writer and published by saving meta.json.
class ReaderFixture {
 public:
  ReaderFixture() {
    SchemaBuilder b;
    TextOptions title;
    // Positions are needed for the phrase queries and the position dumps, and the field norms for
    // the BM25 lengths checked below.
    title.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    title.stored = true;
    title_ = *b.add_text_field("title", title);
    // Years must be searchable as terms, stored and sortable through a column, but have no field
    // norms: one test relies on the norms being absent.
    year_ = *b.add_u64_field("year", NumericOptions{true, false, true, true, false});
    index_.emplace(Index::CreateInRam(b.build()).value());
  }

  const Index& index() const { return *index_; }
  Field title() const { return title_; }
  Field year() const { return year_; }

  // Writes one segment and returns its metadata (not yet published).
  Result<SegmentMeta> write_segment(const std::vector<Book>& books) {
    // Books become docs 0, 1, 2 and so on in the order given, and the tests name documents by
    // these numbers.
    ASSIGN_OR_RETURN(SegmentId id, SegmentId::Generate());
    Segment segment(*index_, index_->new_segment_meta(id, 0));
    ASSIGN_OR_RETURN(auto writer, SegmentWriter::Create(15'000'000, segment, tokenizers_, fast_tokenizers_));
    for (const Book& book : books) {
      Document doc;
      RETURN_IF_ERROR(doc.add_text(title_, book.title));
      RETURN_IF_ERROR(doc.add_u64(year_, book.year));
      RETURN_IF_ERROR(writer->add_document(AddOperation{opstamp_++, std::move(doc)}));
    }
    RETURN_IF_ERROR(writer->finalize());
    // The segment was created with a count of 0, so the number of documents is set once they are
    // all written.
    return segment.meta().with_max_doc(static_cast<uint32_t>(books.size()));
  }

  // Marks `deleted` docs of a segment dead in a .del file at `opstamp`.
  Result<SegmentMeta> delete_docs(const SegmentMeta& meta, const std::vector<uint32_t>& deleted,
                                  uint64_t opstamp) {
    // The set starts with every document alive and the listed ones are cleared. Their number is
    // later taken from the size of the list, so a doc id must not be listed twice, and each must
    // be below max_doc.
    AliveBitSetBuilder alive(meta.max_doc());
    for (uint32_t d : deleted) alive.remove(d);
    SegmentMeta with = meta.with_delete_meta(static_cast<uint32_t>(deleted.size()), opstamp);
    // Opened from the new metadata, not the old, so that the delete file is written for the
    // opstamp that the returned metadata carries.
    Segment segment(*index_, with);
    ASSIGN_OR_RETURN(WritePtr w, segment.open_write(SegmentComponent::kDelete));
    RETURN_IF_ERROR(alive.Write(*w));
    // The file has to be finished before the metadata is published, because readers open it from
    // then on.
    RETURN_IF_ERROR(w->terminate());
    return with;
  }

  Status publish(std::vector<SegmentMeta> segments) {
    ASSIGN_OR_RETURN(IndexMeta meta, index_->load_metas());
    // The given list replaces the old one. Publishing only a segment's version with deletes
    // therefore takes the place of the version without them.
    meta.segments = std::move(segments);
    // The counter stands one past the last document written: after three books, numbered 0 to 2,
    // it is 3.
    meta.opstamp = opstamp_;
    return index_->save_metas(meta);
  }

 private:
  std::optional<Index> index_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_tokenizers_;
  Field title_ = 0, year_ = 0;
  uint64_t opstamp_ = 0;
};

// Many expected numbers below come from these titles: "sea" is in docs 0 and 1 here and in doc 0
// of the second set, and the three titles have 6 + 3 + 4 = 13 tokens and 10 distinct terms.
// Changing a title means working them out again.
const std::vector<Book> kFirst = {
    {"The Old Man and the Sea", 1952}, {"The Sea Wolf", 1904}, {"A Farewell to Arms", 1929}};
const std::vector<Book> kSecond = {{"Twenty Thousand Leagues Under the Sea", 1870}, {"Moby Dick", 1851}};

// Builds the term straight from the text without a tokenizer, so callers must pass a token as it
// was indexed: "sea", not "Sea".
Term Text(Field f, const char* t) { return Term::FromFieldText(f, t); }

// A column name is either the name of a fast field or, for a JSON field, its name, the separator
// and a path. A path after a field of another type names no column, even if the field itself is
// fast, as with "rank".
TEST(FastFieldColumns, OnlyNamesOfFastFieldsAreColumnNames) {
  SchemaBuilder b;
  TextOptions fast_text;
  fast_text.fast.enabled = true;
  (void)b.add_text_field("name", fast_text);
  (void)b.add_text_field("body", TextOptions{});
  JsonObjectOptions fast_json;
  fast_json.fast.enabled = true;
  (void)b.add_json_field("attrs", fast_json);
  NumericOptions fast_u64;
  fast_u64.fast = true;
  (void)b.add_u64_field("rank", fast_u64);
  auto schema = b.build();
  const std::string sep(1, kJsonPathSegmentSep);
  struct Case {
    std::string name;
    bool fast;
  };
  for (const Case& c : std::vector<Case>{{"name", true}, {"rank", true}, {"attrs" + sep + "price", true},
                                         {"body", false}, {"nope", false}, {"rank" + sep + "x", false},
                                         {"body" + sep + "x", false}}) {
    EXPECT_EQ(IsFastFieldColumnName(*schema, c.name), c.fast) << c.name;
  }
  EXPECT_EQ(FastFieldNotAvailable("body").message(), "Schema error: 'Fast field not available: 'body''");
}

// An index with nothing published is a valid one: counts, document frequencies and searches give
// 0, not an error.
TEST(IndexReader, EmptyIndexGivesAnEmptySearcher) {
  ReaderFixture fx;
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();
  EXPECT_EQ(searcher->num_segments(), 0u);
  EXPECT_EQ(searcher->num_docs(), 0u);
  EXPECT_EQ(*searcher->doc_freq(Text(fx.title(), "sea")), 0u);
  TermQuery q(Text(fx.title(), "sea"), RecordOption::kWithFreqs);
  ASSERT_OK_AND_ASSIGN(Fruit fruit, searcher->search(q, CountCollector()));
  EXPECT_EQ(*fruit.take<uint64_t>(), 0u);
  EXPECT_EQ(searcher->generation().generation_id, 0u);
}

TEST(IndexReader, SearchesCountsAndFetchesAcrossSegments) {
  ReaderFixture fx;
  ASSERT_OK_AND_ASSIGN(SegmentMeta a, fx.write_segment(kFirst));
  ASSERT_OK_AND_ASSIGN(SegmentMeta b, fx.write_segment(kSecond));
  // The order of this list gives the segment ordinals used below: 0 for the first set and 1 for
  // the second.
  ASSERT_OK(fx.publish({a, b}));
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();
  ASSERT_EQ(searcher->num_segments(), 2u);
  EXPECT_EQ(searcher->num_docs(), 5u);
  // Added up over the segments, two from the first and one from the second.
  EXPECT_EQ(*searcher->doc_freq(Text(fx.title(), "sea")), 3u);
  EXPECT_EQ(*searcher->doc_freq(Text(fx.title(), "nowhere")), 0u);
  EXPECT_EQ(*searcher->doc_freq(Term::FromFieldU64(fx.year(), 1851)), 1u);

  TermQuery sea(Text(fx.title(), "sea"), RecordOption::kWithFreqs);
  ASSERT_OK_AND_ASSIGN(Fruit top, searcher->search(sea, TopScoreCollector(*TopDocs::WithLimit(10))));
  ASSERT_OK_AND_ASSIGN(auto hits, top.take<TopScoreCollector::FruitType>());
  ASSERT_EQ(hits.size(), 3u);
  // BM25 from its formula: N = 5 documents, n = 3 contain "sea", titles of
  // 6, 3, 4, 6 and 2 tokens (lengths this small are exact field norms).
  const double idf = std::log(1.0 + (5 - 3 + 0.5) / (3 + 0.5));
  const double avg = (6 + 3 + 4 + 6 + 2) / 5.0;
  // BM25 with k1 = 1.2 and b = 0.75, for a term that occurs once, as "sea" does in each of these
  // titles. The average length is 21 / 5 = 4.2, so a title of 3 tokens scores about 0.610 and one
  // of 6 about 0.459. The shorter title must come first.
  auto bm25 = [&](double len) { return idf * 2.2 / (1.0 + 1.2 * (0.25 + 0.75 * len / avg)); };
  EXPECT_EQ(hits[0].second, (DocAddress{0, 1}));  // "The Sea Wolf", 3 tokens
  EXPECT_NEAR(hits[0].first, bm25(3), 1e-5);
  EXPECT_NEAR(hits[1].first, bm25(6), 1e-5);
  EXPECT_NEAR(hits[2].first, bm25(6), 1e-5);
  // Equal scores come back in (segment, doc) order.
  EXPECT_EQ(hits[1].second, (DocAddress{0, 0}));
  EXPECT_EQ(hits[2].second, (DocAddress{1, 0}));
  ASSERT_OK_AND_ASSIGN(StoredDocument doc, searcher->doc(1, 0));
  // Both fields are stored and come back in the order they were added, so the title is at index 0.
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0].value.as_str(), "Twenty Thousand Leagues Under the Sea");

  // Boolean: sea AND NOT old.
  std::vector<BooleanQuery::Clause> clauses;
  // "The Old Man and the Sea" is the only one of the three matches that has "old", which leaves
  // two.
  clauses.emplace_back(Occur::kMust, sea.box_clone());
  clauses.emplace_back(Occur::kMustNot, std::make_unique<TermQuery>(Text(fx.title(), "old"), RecordOption::kBasic));
  BooleanQuery not_old(std::move(clauses));
  ASSERT_OK_AND_ASSIGN(Fruit count, searcher->search(not_old, CountCollector()));
  EXPECT_EQ(*count.take<uint64_t>(), 2u);

  // Ordered by the fast field, newest first.
  ASSERT_OK_AND_ASSIGN(Fruit by_year,
                       searcher->search(sea, TopFieldCollector(*TopDocs::WithLimit(2), "year", Order::kDesc)));
  ASSERT_OK_AND_ASSIGN(auto newest, by_year.take<TopFieldCollector::FruitType>());
  ASSERT_EQ(newest.size(), 2u);
  // The matches are from 1952, 1904 and 1870, and the limit of 2 cuts off the oldest. The first
  // member of a hit is the field's value here, not a score.
  EXPECT_EQ(newest[0].first, 1952u);
  EXPECT_EQ(newest[1].first, 1904u);

  // One past the end in both directions: the segment ordinals are 0 and 1, and segment 0 has docs
  // 0 to 2. Each must give an error.
  EXPECT_FALSE(searcher->doc(2, 0).ok());
  EXPECT_FALSE(searcher->doc(0, 3).ok());
}

TEST(IndexReader, DeletesLowerNumDocsButNotDocFreq) {
  ReaderFixture fx;
  ASSERT_OK_AND_ASSIGN(SegmentMeta a, fx.write_segment(kFirst));
  ASSERT_OK_AND_ASSIGN(SegmentMeta a_del, fx.delete_docs(a, {1}, 10));
  ASSERT_OK(fx.publish({a_del}));
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();
  EXPECT_EQ(searcher->num_docs(), 2u);
  // The document frequency still counts the deleted "The Sea Wolf", because a delete leaves the
  // terms and postings as they were written. Only the matches below are filtered by the set of
  // live documents.
  EXPECT_EQ(*searcher->doc_freq(Text(fx.title(), "sea")), 2u);
  TermQuery sea(Text(fx.title(), "sea"), RecordOption::kWithFreqs);
  ASSERT_OK_AND_ASSIGN(Fruit count, searcher->search(sea, CountCollector()));
  EXPECT_EQ(*count.take<uint64_t>(), 1u);
  ASSERT_OK_AND_ASSIGN(Fruit top, searcher->search(sea, TopScoreCollector(*TopDocs::WithLimit(10))));
  ASSERT_OK_AND_ASSIGN(auto hits, top.take<TopScoreCollector::FruitType>());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].second, (DocAddress{0, 0}));
}

TEST(IndexReader, ManualReloadAndOnCommitFollowCommits) {
  ReaderFixture fx;
  ASSERT_OK_AND_ASSIGN(SegmentMeta a, fx.write_segment(kFirst));
  ASSERT_OK(fx.publish({a}));
  ASSERT_OK_AND_ASSIGN(auto manual, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  ASSERT_OK_AND_ASSIGN(auto follow, IndexReader::Create(fx.index(), {ReloadPolicy::kOnCommit}));
  // Taken before the second commit, to check at the end that a reload does not change a searcher
  // already handed out.
  auto before = manual->searcher();
  ASSERT_OK_AND_ASSIGN(SegmentMeta b, fx.write_segment(kSecond));
  ASSERT_OK(fx.publish({a, b}));
  // The in-memory directory runs the watch callbacks during the write.
  EXPECT_EQ(follow->searcher()->num_docs(), 5u);
  // Under the manual policy the commit goes unnoticed until reload() is called.
  EXPECT_EQ(manual->searcher()->num_docs(), 3u);
  ASSERT_OK(manual->reload());
  EXPECT_EQ(manual->searcher()->num_docs(), 5u);
  // Generations start at 0 and the first searcher had that number, so one effective reload gives
  // 1.
  EXPECT_EQ(manual->searcher()->generation().generation_id, 1u);
  // A searcher taken earlier keeps its view and its documents.
  EXPECT_EQ(before->num_docs(), 3u);
  ASSERT_OK_AND_ASSIGN(StoredDocument doc, before->doc(0, 2));
  EXPECT_EQ(doc[0].value.as_str(), "A Farewell to Arms");
}

// A reload that finds the segments and deletes of the current searcher
// keeps that searcher (even when meta.json was rewritten with a new
// opstamp); any change of a segment or of its deletes makes a new one.
TEST(IndexReader, AnUnchangedSnapshotKeepsItsSearcher) {
  ReaderFixture fx;
  ASSERT_OK_AND_ASSIGN(SegmentMeta a, fx.write_segment(kFirst));
  ASSERT_OK(fx.publish({a}));
  ASSERT_OK_AND_ASSIGN(auto manual, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  ASSERT_OK_AND_ASSIGN(auto follow, IndexReader::Create(fx.index(), {ReloadPolicy::kOnCommit}));
  const auto first = manual->searcher();
  const auto followed = follow->searcher();
  for (int i = 0; i < 3; ++i) ASSERT_OK(manual->reload());
  ASSERT_OK(fx.publish({a}));  // a new meta.json, the same snapshot
  ASSERT_OK(manual->reload());
  // Compares the shared pointers, so the very same searcher object must come back, not just an
  // equal one.
  EXPECT_EQ(manual->searcher(), first);
  EXPECT_EQ(follow->searcher(), followed);
  // A reload that keeps its searcher does not use up a generation number either.
  EXPECT_EQ(manual->searcher()->generation().generation_id, 0u);

  // The segment is the same one as before and only its deletes differ, which is enough to need a
  // new searcher.
  ASSERT_OK_AND_ASSIGN(SegmentMeta a_del, fx.delete_docs(a, {1}, 10));
  ASSERT_OK(fx.publish({a_del}));
  ASSERT_OK(manual->reload());
  const auto deleted = manual->searcher();
  EXPECT_NE(deleted, first);
  EXPECT_EQ(deleted->num_docs(), 2u);
  EXPECT_NE(follow->searcher(), followed);
  ASSERT_OK_AND_ASSIGN(SegmentMeta b, fx.write_segment(kSecond));
  ASSERT_OK(fx.publish({a_del, b}));
  ASSERT_OK(manual->reload());
  EXPECT_NE(manual->searcher(), deleted);
  // Two documents left in the first segment plus the two of the second.
  EXPECT_EQ(manual->searcher()->num_docs(), 4u);
  EXPECT_EQ(first->num_docs(), 3u);
}

TEST(SegmentReader, FieldsWithoutDataAndFieldNorms) {
  ReaderFixture fx;
  ASSERT_OK_AND_ASSIGN(SegmentMeta a, fx.write_segment(kFirst));
  ASSERT_OK(fx.publish({a}));
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  // The result is a raw pointer obtained through a temporary searcher handle. The reader is not
  // reloaded in this test, so it goes on holding that searcher.
  ASSERT_OK_AND_ASSIGN(const SegmentReader* seg, reader->searcher()->segment_reader(0));
  ASSERT_OK_AND_ASSIGN(auto inverted, seg->inverted_index(fx.title()));
  EXPECT_EQ(inverted->total_num_tokens(), 6u + 3u + 4u);
  ASSERT_OK_AND_ASSIGN(FieldNormReader norms, seg->get_fieldnorms_reader(fx.title()));
  EXPECT_EQ(norms.fieldnorm(0), 6u);
  // Two ways to ask for the norms of a field that has none: get_fieldnorms_reader gives an error
  // that names the field, while fieldnorm_reader succeeds with an empty optional.
  auto missing = seg->get_fieldnorms_reader(fx.year());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(),
            "Field norm not found for field \"year\". Was the field set to record norm during indexing?");
  ASSERT_OK_AND_ASSIGN(auto none, seg->fieldnorm_reader(fx.year()));
  EXPECT_FALSE(none.has_value());
}

// Everything a term's postings say through the view: (doc, freq, positions).
using PostingsDump = std::vector<std::tuple<DocId, uint32_t, std::vector<uint32_t>>>;

// Reads the postings to their end. They must be freshly opened, already standing on their first
// document, because doc() is read before the first advance(). The offset is added to every
// position.
Result<PostingsDump> Dump(PositionPostings& p, uint32_t offset) {
  PostingsDump out;
  std::vector<uint32_t> positions;
  for (DocId d = p.doc(); d != TERMINATED; d = p.advance()) {
    RETURN_IF_ERROR(p.positions(offset, positions));
    out.emplace_back(d, p.term_freq(), positions);
  }
  // The loop ends at TERMINATED, so the status is checked afterwards; a read error must not pass
  // for a short but complete list.
  RETURN_IF_ERROR(p.status());
  return out;
}

// The terms and postings of the "title" field as the view gives them: every
// term in dictionary order with its postings read with `option`.
Result<std::vector<std::pair<std::string, PostingsDump>>> DumpField(const SegmentView& view,
                                                                    Field field,
                                                                    RecordOption option) {
  std::vector<std::pair<std::string, PostingsDump>> out;
  ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, view.field_terms(field));
  auto stream = terms->dictionary().stream();
  // next() has to come before the first key or value is read. As with postings, the stream's
  // status is checked once it has ended.
  while (stream.next()) {
    ASSIGN_OR_RETURN(auto postings, terms->position_postings(stream.value(), option));
    // An offset other than 0 shows that both backends really add it to their positions.
    ASSIGN_OR_RETURN(PostingsDump dump, Dump(*postings, 10));
    out.emplace_back(std::string(stream.key_str()), std::move(dump));
  }
  RETURN_IF_ERROR(stream.status());
  return out;
}

TEST(SegmentView, SegmentFilesAndTheMemoryBackendGiveTheSameTermsAndPositions) {
  ReaderFixture fx;
  ASSERT_OK_AND_ASSIGN(SegmentMeta a, fx.write_segment(kFirst));
  ASSERT_OK(fx.publish({a}));
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();
  const SegmentView& files = searcher->segment(0);
  std::vector<MemoryDocument> docs;
  // The first set of titles, already in the lower-case words that the title field's tokenizer
  // makes of them. The memory backend takes words as given, so these must stay in step with
  // kFirst.
  for (const char* text : {"the old man and the sea", "the sea wolf", "a farewell to arms"}) {
    MemoryDocument d;
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // Only the title is filled in, so the year field has no terms in this backend.
    d.fields.emplace_back(fx.title(), words);
    docs.push_back(d);
  }
  MemorySegment memory(fx.index().schema(), docs);

  for (RecordOption option : {RecordOption::kWithFreqsAndPositions, RecordOption::kWithFreqs}) {
    ASSERT_OK_AND_ASSIGN(auto from_files, DumpField(files, fx.title(), option));
    ASSERT_OK_AND_ASSIGN(auto from_memory, DumpField(memory, fx.title(), option));
    EXPECT_EQ(from_files, from_memory);
    // a, and, arms, farewell, man, old, sea, the, to and wolf. The dictionary is sorted, which
    // puts "a" first.
    ASSERT_EQ(from_files.size(), 10u);
    EXPECT_EQ(from_files[0].first, "a");
    auto the = std::find_if(from_files.begin(), from_files.end(),
                            [](const auto& e) { return e.first == "the"; });
    ASSERT_NE(the, from_files.end());
    if (HasPositions(option)) {
      // Positions 0 and 4 of the first title, 0 of the second, shifted by 10.
      EXPECT_EQ(the->second, (PostingsDump{{0, 2, {10, 14}}, {1, 1, {10}}}));
    } else {
      // Without positions in the option, the frequency of 2 is still there and the position lists
      // are empty, with no error.
      EXPECT_EQ(the->second, (PostingsDump{{0, 2, {}}, {1, 1, {}}}));
    }
  }

  // Bounded streams and look-ups through the dictionary; absent terms.
  for (const SegmentView* view : {&files, static_cast<const SegmentView*>(&memory)}) {
    ASSERT_OK_AND_ASSIGN(auto terms, view->field_terms(fx.title()));
    EXPECT_EQ(terms->record_option(), RecordOption::kWithFreqsAndPositions);
    EXPECT_EQ(terms->total_num_tokens(), 13u);
    std::vector<std::string> keys;
    // The lower end is included and the upper one excluded: "sea", "the" and "to" fall between "s"
    // and "u", and "wolf" comes after.
    auto s = terms->dictionary().range().ge("s").lt("u").into_stream();
    while (s.next()) keys.emplace_back(s.key_str());
    EXPECT_EQ(keys, (std::vector<std::string>{"sea", "the", "to"}));
    ASSERT_OK_AND_ASSIGN(auto info, terms->term_info(Text(fx.title(), "sea")));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->doc_freq, 2u);
    ASSERT_OK_AND_ASSIGN(auto blocks, terms->block_postings(*info, RecordOption::kWithFreqs));
    // Two documents do not fill a block, so the length must be the number of entries really in it.
    ASSERT_EQ(blocks->block_len(), 2u);
    EXPECT_EQ(blocks->docs()[1], 1u);
    ASSERT_OK_AND_ASSIGN(auto absent, view->read_position_postings(Text(fx.title(), "whale"),
                                                                   RecordOption::kWithFreqsAndPositions));
    // A term that is not in the dictionary is not a failure: the result is ok and holds a null
    // pointer, which callers must test before use.
    EXPECT_EQ(absent, nullptr);
    ASSERT_OK_AND_ASSIGN(auto sea, view->read_position_postings(Text(fx.title(), "sea"),
                                                                RecordOption::kWithFreqsAndPositions));
    ASSERT_NE(sea, nullptr);
    // The seek skips doc 0 and lands on doc 1, "the sea wolf", where "sea" is the second word and
    // so at position 1.
    EXPECT_EQ(sea->seek(1), 1u);
    std::vector<uint32_t> positions;
    ASSERT_OK(sea->positions(0, positions));
    EXPECT_EQ(positions, (std::vector<uint32_t>{1}));
    ASSERT_OK_AND_ASSIGN(auto year_terms, view->field_terms(fx.year()));
    // The files hold the three different years. In the memory segment the field has no data, yet
    // asking for its terms succeeds with an empty dictionary; only a field number outside the
    // schema, as in the next check, is an error.
    EXPECT_EQ(year_terms->dictionary().num_terms(), view == &files ? 3u : 0u);
    EXPECT_FALSE(view->field_terms(99).ok());
  }
}

// Phrase and phrase-prefix queries over segment files (blocks of 128
// documents, seeks across blocks, the running position index) give what the
// memory backend gives for the same documents.
TEST(SegmentView, PhraseQueriesOverSegmentFilesMatchTheMemoryBackend) {
  ReaderFixture fx;
  std::mt19937 rng(5);
  // "a" begins "ab" and "abc", and "ab" begins "abc", so one prefix can expand to several terms in
  // the prefix queries.
  const std::vector<std::string> vocab = {"a", "b", "c", "ab", "abc", "f"};
  std::vector<Book> books;
  std::vector<MemoryDocument> docs;
  for (int d = 0; d < 700; ++d) {
    std::vector<std::string> words;
    // Every fiftieth document has 300 words, so that a term can have long position lists there.
    // The others have 2 to 11.
    const size_t len = d % 50 == 0 ? 300 : 2 + rng() % 10;
    // Only every seventh document draws from all six words; the rest use "a", "b" and "c". That
    // makes some terms common, with postings over several blocks, and others rare, so intersecting
    // them needs long seeks.
    for (size_t i = 0; i < len; ++i) words.push_back(vocab[rng() % (d % 7 == 0 ? 6 : 3)]);
    std::string title;
    for (const auto& w : words) title += w + " ";
    books.push_back(Book{title, static_cast<uint64_t>(d)});
    MemoryDocument m;
    // The same words go to both backends, and both number the documents by d, so their results can
    // be compared by doc id.
    m.fields.emplace_back(fx.title(), words);
    docs.push_back(std::move(m));
  }
  ASSERT_OK_AND_ASSIGN(SegmentMeta a, fx.write_segment(books));
  ASSERT_OK(fx.publish({a}));
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();
  auto memory = std::make_shared<MemorySegment>(fx.index().schema(), docs);
  MemorySearcher memory_searcher(fx.index().schema(), {memory});

  // Runs a query against either backend and keeps the score of each match. Only segment 0 is read,
  // because both searchers have exactly one.
  auto run = [](const Query& q, const SearcherView& s) -> Result<std::map<DocId, float>> {
    ASSIGN_OR_RETURN(auto w, q.weight(EnableScoring::Enabled(s)));
    std::map<DocId, float> out;
    RETURN_IF_ERROR(w->for_each(s.segment(0), [&](DocId d, float score) { out[d] = score; }));
    return out;
  };
  int nonempty = 0;
  for (int qi = 0; qi < 60; ++qi) {
    std::vector<Term> terms;
    // Two to four terms from the first five words, repeats allowed.
    const size_t n = 2 + rng() % 3;
    for (size_t i = 0; i < n; ++i) terms.push_back(Text(fx.title(), vocab[rng() % 5].c_str()));
    // The slops take turns: query 0 is an exact phrase, query 3 allows 300, more than the
    // positions in a short title can be apart.
    const uint32_t slops[] = {0, 1, 2, 300};
    ASSERT_OK_AND_ASSIGN(PhraseQuery phrase, PhraseQuery::FromTerms(terms, slops[qi % 4]));
    ASSERT_OK_AND_ASSIGN(auto from_files, run(phrase, *searcher));
    ASSERT_OK_AND_ASSIGN(auto from_memory, run(phrase, memory_searcher));
    // Equal sizes, together with every memory match being found among the file matches below, mean
    // that the two sets of documents are the same.
    ASSERT_EQ(from_files.size(), from_memory.size()) << phrase.DebugString();
    for (const auto& [d, score] : from_memory) {
      ASSERT_TRUE(from_files.count(d)) << phrase.DebugString() << " doc " << d;
      EXPECT_FLOAT_EQ(from_files[d], score);
    }
    nonempty += !from_files.empty();
    // The last term becomes the prefix. Odd rounds use "a", which stands for "a", "ab" and "abc",
    // and even rounds "ab", which stands for "ab" and "abc". The terms before it are those of the
    // phrase just tested.
    terms.back() = Text(fx.title(), qi % 2 ? "a" : "ab");
    ASSERT_OK_AND_ASSIGN(PhrasePrefixQuery prefix, PhrasePrefixQuery::FromTerms(terms));
    ASSERT_OK_AND_ASSIGN(auto prefix_files, run(prefix, *searcher));
    ASSERT_OK_AND_ASSIGN(auto prefix_memory, run(prefix, memory_searcher));
    EXPECT_EQ(prefix_files, prefix_memory) << prefix.DebugString();
  }
  // Two empty results also agree, so enough of the 60 phrases must have matched something.
  EXPECT_GT(nonempty, 20);
}

}  // namespace
}  // namespace quarnel

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "common/io.h"
#include "common/named_thread.h"
#include "store/store_reader.h"
#include "store/store_writer.h"

namespace quarnel {
namespace {

struct Options {
  Compressor compressor = Compressor::kLz4;
  uint32_t block_size = kDefaultStoreBlockSize;
  bool threaded = true;
};

const Options kAllModes[] = {
    {Compressor::kNone, 256, false},
    {Compressor::kNone, 256, true},
    {Compressor::kLz4, 256, false},
    {Compressor::kLz4, 256, true},
};

std::string ModeName(const Options& o) {
  return std::string(CompressorName(o.compressor)) + (o.threaded ? "/thread" : "/inline") +
         "/block" + std::to_string(o.block_size);
}

// Document i: a text of varying length (some longer than a block) and a
// number, so blocks hold different numbers of documents.
StoredDocument MakeDoc(size_t i) {
  StoredDocument d;
  const size_t len = (i % 17 == 3) ? 700 : (i * 31) % 90;
  std::string text;
  for (size_t k = 0; k < len; ++k) text.push_back(static_cast<char>('a' + (i + k * k) % 26));
  d.push_back({0, OwnedValue::Str(text)});
  d.push_back({1, OwnedValue::U64(i)});
  if (i % 5 == 0) d.push_back({2, OwnedValue::F64(-0.0)});
  return d;
}

std::vector<uint8_t> Serialized(const StoredDocument& d) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(SerializeDocument(d, out).ok());
  return out;
}

std::vector<uint8_t> WriteStore(const std::vector<StoredDocument>& docs, const Options& o) {
  VecWriter out;
  auto w = StoreWriter::Create(out, o.compressor, o.block_size, o.threaded);
  EXPECT_TRUE(w.ok());
  for (const StoredDocument& d : docs) {
    std::vector<uint8_t> bytes = Serialized(d);
    EXPECT_TRUE((*w)->store_bytes(bytes).ok());
  }
  EXPECT_EQ((*w)->num_docs(), docs.size());
  Status st = (*w)->close();
  EXPECT_TRUE(st.ok()) << st.error().message();
  return out.take();
}

std::vector<StoredDocument> MakeDocs(size_t n) {
  std::vector<StoredDocument> docs;
  for (size_t i = 0; i < n; ++i) docs.push_back(MakeDoc(i));
  return docs;
}

std::unique_ptr<StoreReader> OpenStore(std::vector<uint8_t> body, size_t cache = 4) {
  auto r = StoreReader::Open(OwnedBytes::FromVector(std::move(body)), cache);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? std::move(r).value() : nullptr;
}

// Number of blocks of a store, from its skip index.
size_t CountBlocks(const StoreReader& r) {
  CheckpointReader cps = r.skip_index().checkpoints();
  size_t n = 0;
  while (true) {
    auto c = cps.next();
    EXPECT_TRUE(c.ok());
    if (!c.ok() || !c->has_value()) return n;
    ++n;
  }
}

TEST(Store, RoundTripInEveryMode) {
  const std::vector<StoredDocument> docs = MakeDocs(300);
  for (const Options& o : kAllModes) {
    SCOPED_TRACE(ModeName(o));
    auto r = OpenStore(WriteStore(docs, o));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->version(), kStoreVersion);
    EXPECT_EQ(r->compressor(), o.compressor);
    ASSERT_EQ(*r->num_docs(), docs.size());
    EXPECT_GT(CountBlocks(*r), 64u);  // three skip layers
    EXPECT_EQ(r->skip_index().num_layers(), 3u);
    // Random order, so that the cache misses and hits.
    std::vector<DocId> order(docs.size());
    for (DocId i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    for (DocId d : order) {
      Result<StoredDocument> got = r->get(d);
      ASSERT_TRUE(got.ok()) << got.error().message();
      ASSERT_EQ(*got, docs[d]) << d;
      Result<OwnedBytes> bytes = r->get_bytes(d);
      ASSERT_TRUE(bytes.ok());
      ASSERT_EQ(std::vector<uint8_t>(bytes->span().begin(), bytes->span().end()),
                Serialized(docs[d]));
    }
    StoreDocIterator it = r->iter();
    DocId expected = 0;
    while (true) {
      Result<bool> more = it.next();
      ASSERT_TRUE(more.ok()) << more.error().message();
      if (!*more) break;
      ASSERT_EQ(it.doc(), expected);
      ASSERT_EQ(*DeserializeDocument(it.bytes().span()), docs[expected]);
      ++expected;
    }
    EXPECT_EQ(expected, docs.size());
  }
}

TEST(Store, ThreadedAndInlineWritersProduceTheSameBytes) {
  const std::vector<StoredDocument> docs = MakeDocs(500);
  for (Compressor c : {Compressor::kNone, Compressor::kLz4}) {
    EXPECT_EQ(WriteStore(docs, {c, 1000, true}), WriteStore(docs, {c, 1000, false}));
  }
}

TEST(Store, FlushRuleAndBlockLayout) {
  // Documents of 10 serialized bytes; block size 100: a block is flushed once
  // its length plus 8 bytes per document exceeds 100, i.e. after 6 documents
  // (60 + 48 = 108), and holds them, 6 offsets and the count.
  std::vector<uint8_t> doc = Serialized({{0, OwnedValue::Str("abc")}});
  ASSERT_EQ(doc.size(), 10u);
  VecWriter out;
  auto w = *StoreWriter::Create(out, Compressor::kNone, 100, false);
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(w->store_bytes(doc).ok());
  ASSERT_TRUE(w->close().ok());
  std::vector<uint8_t> body = out.take();

  // Block 0 at offset 0: 6 documents, offsets 0, 10, ..., 50, count 6.
  const size_t block_len = 60 + 6 * 4 + 4;
  ASSERT_GE(body.size(), block_len);
  EXPECT_TRUE(std::equal(doc.begin(), doc.end(), body.begin()));
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(LoadU32Le(&body[60 + 4 * i]), i * 10);
  EXPECT_EQ(LoadU32Le(&body[84]), 6u);

  // Footer: version 2, the skip index offset after 2 full blocks and one of
  // a single document, compressor 0, 15 zero bytes.
  const size_t skip_offset = 2 * block_len + (10 + 4 + 4);
  const uint8_t* footer = body.data() + body.size() - kStoreFooterSize;
  EXPECT_EQ(LoadU32Le(footer), 2u);
  EXPECT_EQ(LoadU64Le(footer + 4), skip_offset);
  EXPECT_EQ(footer[12], 0);
  EXPECT_TRUE(std::all_of(footer + 13, footer + 28, [](uint8_t b) { return b == 0; }));

  auto r = OpenStore(body);
  ASSERT_EQ(CountBlocks(*r), 3u);
  auto c = r->skip_index().seek(12);
  ASSERT_TRUE(c.ok() && c->has_value());
  EXPECT_EQ(**c, (Checkpoint{12, 13, 2 * block_len, skip_offset}));
}

TEST(Store, LargeDocumentFormsItsOwnBlock) {
  std::vector<StoredDocument> docs = {{{0, OwnedValue::Str("small")}},
                                      {{0, OwnedValue::Str(std::string(5000, 'x'))}},
                                      {{0, OwnedValue::Str("after")}}};
  for (const Options& o : kAllModes) {
    auto r = OpenStore(WriteStore(docs, {o.compressor, 1024, o.threaded}));
    ASSERT_EQ(CountBlocks(*r), 2u);  // [small, large] then [after]
    for (DocId d = 0; d < 3; ++d) EXPECT_EQ(*r->get(d), docs[d]);
  }
}

TEST(Store, DocumentsWithoutValuesAndEmptyStores) {
  // A segment without stored fields still has blocks, a skip index and a footer.
  std::vector<StoredDocument> empty_docs(40);
  auto r = OpenStore(WriteStore(empty_docs, {Compressor::kLz4, 64, true}));
  EXPECT_EQ(*r->num_docs(), 40u);
  for (DocId d = 0; d < 40; ++d) {
    EXPECT_EQ(r->get(d)->size(), 0u);
    EXPECT_EQ(r->get_bytes(d)->size(), 1u);
  }

  // No document at all: no block, an empty skip index, the footer.
  std::vector<uint8_t> body = WriteStore({}, {Compressor::kLz4, 64, true});
  EXPECT_EQ(body.size(), 1 + kStoreFooterSize);
  auto none = OpenStore(body);
  EXPECT_EQ(*none->num_docs(), 0u);
  Result<StoredDocument> missing = none->get(0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "An invalid argument was passed: 'Failed to lookup Doc #0.'");
  StoreDocIterator it = none->iter();
  EXPECT_FALSE(*it.next());
}

TEST(Store, LookupPastTheLastDocument) {
  auto r = OpenStore(WriteStore(MakeDocs(100), {Compressor::kLz4, 256, false}));
  for (DocId d : {DocId{100}, DocId{101}, std::numeric_limits<DocId>::max()}) {
    Result<OwnedBytes> b = r->get_bytes(d);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().detail(), "Failed to lookup Doc #" + std::to_string(d) + ".");
  }
  EXPECT_TRUE(r->get(99).ok());  // the reader stays usable
}

TEST(Store, StoreFiltersBySchema) {
  SchemaBuilder b;
  TextOptions stored;
  stored.stored = true;
  Field title = *b.add_text_field("title", stored);
  Field body = *b.add_text_field("body", TextOptions{});
  auto schema = b.build();
  VecWriter out;
  auto w = *StoreWriter::Create(out, Compressor::kLz4);
  StoredDocument doc = {{title, OwnedValue::Str("The Old Man and the Sea")},
                        {body, OwnedValue::Str("not stored")}};
  ASSERT_TRUE(w->store(doc, *schema).ok());
  ASSERT_TRUE(w->store(StoredDocument{{body, OwnedValue::Str("x")}}, *schema).ok());
  ASSERT_TRUE(w->close().ok());
  auto r = OpenStore(out.take());
  EXPECT_EQ(*r->get(0), (StoredDocument{{title, OwnedValue::Str("The Old Man and the Sea")}}));
  EXPECT_EQ(r->get(1)->size(), 0u);
}

TEST(Store, CacheKeepsRecentBlocks) {
  auto r = OpenStore(WriteStore(MakeDocs(300), {Compressor::kLz4, 256, false}), 2);
  ASSERT_TRUE(r->get(0).ok());
  ASSERT_TRUE(r->get(0).ok());
  ASSERT_TRUE(r->get(1).ok());  // same block as document 0
  StoreCacheStats s = r->cache_stats();
  EXPECT_EQ(s.misses, 1u);
  EXPECT_EQ(s.hits, 2u);
  // Touch three other blocks: the first one is evicted (capacity 2).
  ASSERT_TRUE(r->get(100).ok());
  ASSERT_TRUE(r->get(200).ok());
  ASSERT_TRUE(r->get(299).ok());
  ASSERT_TRUE(r->get(0).ok());
  s = r->cache_stats();
  EXPECT_EQ(s.misses, 5u);
  EXPECT_EQ(s.num_entries, 2u);

  // Bytes handed out stay intact while their block is evicted and the cache
  // reuses evicted buffers for other blocks.
  const std::vector<StoredDocument> docs = MakeDocs(300);
  auto small = OpenStore(WriteStore(docs, {Compressor::kLz4, 256, false}), 1);
  Result<OwnedBytes> held = small->get_bytes(0);
  ASSERT_TRUE(held.ok());
  for (DocId d = 1; d < 300; d += 7) ASSERT_EQ(*small->get(d), docs[d]);
  EXPECT_EQ(std::vector<uint8_t>(held->span().begin(), held->span().end()), Serialized(docs[0]));

  auto uncached = OpenStore(WriteStore(MakeDocs(10), {Compressor::kLz4, 256, false}), 0);
  ASSERT_TRUE(uncached->get(3).ok());
  EXPECT_EQ(uncached->cache_stats().num_entries, 0u);
}

// Documents of very unequal sizes in full-size blocks: a fetch decodes a
// block only up to an estimate of where the document ends, falls back to the
// whole block when a large document in front makes the estimate short, and
// serves later fetches from the cached prefix or extends it. Every order of
// fetches and every cache size reads every document right.
TEST(Store, FetchesFromPartlyDecodedBlocks) {
  std::vector<StoredDocument> docs;
  std::mt19937 rng(11);
  for (size_t i = 0; i < 3000; ++i) {
    StoredDocument d;
    const size_t len = i % 37 == 5 ? 1500 + rng() % 3000 : rng() % 60;
    d.push_back({0, OwnedValue::Str(std::string(len, static_cast<char>('a' + i % 26)))});
    d.push_back({1, OwnedValue::U64(i)});
    docs.push_back(std::move(d));
  }
  const std::vector<uint8_t> body = WriteStore(docs, {Compressor::kLz4, kDefaultStoreBlockSize, false});
  std::vector<DocId> ascending(docs.size());
  for (DocId d = 0; d < ascending.size(); ++d) ascending[d] = d;
  std::vector<DocId> descending(ascending.rbegin(), ascending.rend());
  std::vector<DocId> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (size_t cache : {size_t{0}, size_t{1}, size_t{100}}) {
    for (const std::vector<DocId>* order : {&ascending, &descending, &shuffled}) {
      auto r = OpenStore(body, cache);
      ASSERT_GT(docs.size() / CountBlocks(*r), 100u) << "blocks should hold many documents";
      for (DocId d : *order) {
        Result<OwnedBytes> got = r->get_bytes(d);
        ASSERT_TRUE(got.ok()) << got.error().message();
        ASSERT_EQ(std::vector<uint8_t>(got->span().begin(), got->span().end()), Serialized(docs[d]))
            << "doc " << d << " cache " << cache;
      }
    }
  }
}

TEST(Store, ConcurrentReadersShareTheCache) {
  // Small blocks, and full-size ones, where threads extend each other's
  // partly decoded blocks.
  for (uint32_t block_size : {512u, kDefaultStoreBlockSize}) {
    const std::vector<StoredDocument> docs = MakeDocs(block_size == 512 ? 400 : 4000);
    auto r = OpenStore(WriteStore(docs, {Compressor::kLz4, block_size, true}), 3);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 rng(t);
        for (int i = 0; i < 2000; ++i) {
          DocId d = rng() % docs.size();
          Result<StoredDocument> got = r->get(d);
          if (!got.ok() || *got != docs[d]) failures.fetch_add(1);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0) << "block size " << block_size;
  }
}

TEST(Store, Version1StoresReadDatesAsMicroseconds) {
  StoredDocument doc = {{0, OwnedValue::Date(DateTime::FromTimestampNanos(1700000000123456))},
                        {1, OwnedValue::Str("x")}};
  std::vector<uint8_t> body = WriteStore({doc}, {Compressor::kLz4, 256, false});
  auto v2 = OpenStore(body);
  EXPECT_EQ(v2->get(0)->at(0).value.as_date().timestamp_nanos(), 1700000000123456);

  std::vector<uint8_t> v1_body = body;
  v1_body[v1_body.size() - kStoreFooterSize] = 1;
  auto v1 = OpenStore(v1_body);
  EXPECT_EQ(v1->version(), 1u);
  Result<StoredDocument> got = v1->get(0);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->at(0).value.as_date().timestamp_nanos(), 1700000000123456000);

  // Copying a version-1 store into a new one keeps the instants.
  VecWriter out;
  auto w = *StoreWriter::Create(out, Compressor::kLz4, 256, false);
  ASSERT_TRUE(w->stack(*v1).ok());
  Result<OwnedBytes> raw = v1->get_bytes(0);
  ASSERT_TRUE(w->store_bytes(raw->span(), v1->version()).ok());
  ASSERT_TRUE(w->close().ok());
  auto copy = OpenStore(out.take());
  for (DocId d = 0; d < 2; ++d) EXPECT_EQ(*copy->get(d), *got);
}

TEST(Store, FooterChecks) {
  std::vector<uint8_t> body = WriteStore(MakeDocs(20), {Compressor::kLz4, 256, false});
  auto open_error = [](std::vector<uint8_t> b) {
    auto r = StoreReader::Open(OwnedBytes::FromVector(std::move(b)));
    return r.ok() ? std::string("opened") : r.error().message();
  };
  EXPECT_EQ(open_error(std::vector<uint8_t>(27, 0)),
            "Data corrupted: 'File corrupted. The file is smaller than Footer::SIZE_IN_BYTES "
            "(len=27).'");
  EXPECT_EQ(open_error({}),
            "Data corrupted: 'File corrupted. The file is smaller than Footer::SIZE_IN_BYTES "
            "(len=0).'");
  const size_t f = body.size() - kStoreFooterSize;
  for (uint32_t version : {0u, 3u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> b = body;
    std::memcpy(&b[f], &version, 4);
    EXPECT_EQ(open_error(b), "Data corrupted: 'Invalid doc store version " +
                                 std::to_string(version) + "'");
  }
  {
    std::vector<uint8_t> b = body;
    b[f + 12] = 2;
    EXPECT_EQ(open_error(b), "Data corrupted: 'unknown compressor id 2'");
  }
  {
    std::vector<uint8_t> b = body;
    const uint64_t beyond = f + 1;
    std::memcpy(&b[f + 4], &beyond, 8);
    EXPECT_NE(open_error(b).find("Data corrupted"), std::string::npos);
  }
}

// Every error a corrupt store may give comes from the store's decode paths.
bool IsStoreReadError(const Error& e) {
  return e.kind() == ErrorKind::kDataCorruption || e.kind() == ErrorKind::kIo ||
         e.kind() == ErrorKind::kInvalidArgument;
}

// Reads everything a caller could ask of a (possibly corrupt) store; false
// when it does not even open.
bool ReadEverything(const std::vector<uint8_t>& body, DocId max_doc) {
  auto r = StoreReader::Open(OwnedBytes::FromVector(body), 2);
  if (!r.ok()) {
    EXPECT_TRUE(IsStoreReadError(r.error())) << r.error().message();
    return false;
  }
  for (DocId d = 0; d <= max_doc; ++d) {
    Result<StoredDocument> doc = (*r)->get(d);
    if (!doc.ok()) {
      EXPECT_TRUE(IsStoreReadError(doc.error())) << doc.error().message();
    }
  }
  StoreDocIterator it = (*r)->iter();
  for (DocId n = 0; n <= max_doc + 1; ++n) {
    Result<bool> more = it.next();
    if (!more.ok()) {
      EXPECT_TRUE(IsStoreReadError(more.error())) << more.error().message();
      break;
    }
    if (!*more) break;
  }
  (void)(*r)->num_docs();
  return true;
}

struct Regions {
  size_t skip_start;
  size_t footer_start;
};

Regions RegionsOf(const std::vector<uint8_t>& body) {
  const size_t f = body.size() - kStoreFooterSize;
  return {static_cast<size_t>(LoadU64Le(&body[f + 4])), f};
}

TEST(Store, BitFlipsInEveryRegion) {
  // Every single-bit flip anywhere (blocks, skip index, footer) gives errors
  // of the read calls or readable documents, never a crash or a read out of
  // bounds (the sanitizer build checks the latter).
  const std::vector<StoredDocument> docs = MakeDocs(40);
  for (Compressor c : {Compressor::kNone, Compressor::kLz4}) {
    SCOPED_TRACE(CompressorName(c));
    std::vector<uint8_t> body = WriteStore(docs, {c, 128, false});
    const Regions reg = RegionsOf(body);
    ASSERT_GE(OpenStore(body)->skip_index().num_layers(), 2u);
    ASSERT_GT(reg.skip_start, 0u);
    ASSERT_LT(reg.skip_start, reg.footer_start);
    size_t refused_at_open = 0;
    for (size_t pos = 0; pos < body.size(); ++pos) {
      for (int bit = 0; bit < 8; ++bit) {
        std::vector<uint8_t> bad = body;
        bad[pos] ^= static_cast<uint8_t>(1 << bit);
        const bool opened = ReadEverything(bad, static_cast<DocId>(docs.size()));
        const size_t in_footer = pos - reg.footer_start;
        if (pos >= reg.footer_start && (in_footer < 4 || (in_footer == 12 && bit > 0))) {
          // No other version is readable; only the lowest bit of the
          // compressor id can turn it into the other valid id.
          EXPECT_FALSE(opened) << pos;
        }
        if (pos >= reg.skip_start && !opened) ++refused_at_open;
      }
    }
    EXPECT_GT(refused_at_open, 0u);
  }
}

TEST(Store, TruncationsOfEveryRegion) {
  const std::vector<StoredDocument> docs = MakeDocs(80);
  for (Compressor c : {Compressor::kNone, Compressor::kLz4}) {
    SCOPED_TRACE(CompressorName(c));
    std::vector<uint8_t> body = WriteStore(docs, {c, 128, false});
    const Regions reg = RegionsOf(body);
    std::vector<uint8_t> blocks(body.begin(), body.begin() + reg.skip_start);
    std::vector<uint8_t> skip(body.begin() + reg.skip_start, body.begin() + reg.footer_start);
    std::vector<uint8_t> footer(body.begin() + reg.footer_start, body.end());

    // The whole body cut short: the footer is lost.
    for (size_t len = 0; len < body.size(); len += 7) {
      ReadEverything(std::vector<uint8_t>(body.begin(), body.begin() + len), 81);
    }
    // Blocks cut short with an intact skip index and footer (offset moved).
    for (size_t len = 0; len < blocks.size(); len += 5) {
      std::vector<uint8_t> b(blocks.begin(), blocks.begin() + len);
      b.insert(b.end(), skip.begin(), skip.end());
      std::vector<uint8_t> f = footer;
      const uint64_t off = len;
      std::memcpy(&f[4], &off, 8);
      b.insert(b.end(), f.begin(), f.end());
      auto r = StoreReader::Open(OwnedBytes::FromVector(b));
      ASSERT_TRUE(r.ok());
      // The last document's block lies beyond the shortened block region.
      Result<StoredDocument> last = (*r)->get(static_cast<DocId>(docs.size() - 1));
      ASSERT_FALSE(last.ok());
      EXPECT_EQ(last.error().kind(), ErrorKind::kDataCorruption);
      ReadEverything(b, 81);
    }
    // Skip index cut short: refused when opening.
    for (size_t len = 0; len < skip.size(); ++len) {
      std::vector<uint8_t> b = blocks;
      b.insert(b.end(), skip.begin(), skip.begin() + len);
      b.insert(b.end(), footer.begin(), footer.end());
      auto r = StoreReader::Open(OwnedBytes::FromVector(b));
      ASSERT_FALSE(r.ok()) << len;
      EXPECT_TRUE(IsStoreReadError(r.error()));
    }
  }
}

TEST(Store, CorruptBlocksAreReportedByTheReadCall) {
  std::vector<uint8_t> body = WriteStore(MakeDocs(50), {Compressor::kLz4, 256, false});
  // The first block's length prefix no longer matches its content: found
  // when a fetch decodes the block to its end, as the block's last document
  // needs. (An early document decoded from the front of the block reads
  // right; the file's checksums are what catch every corruption.)
  std::vector<uint8_t> bad = body;
  bad[0] ^= 0x01;
  auto r = OpenStore(bad, 0);
  Result<std::optional<Checkpoint>> first = r->skip_index().seek(0);
  ASSERT_TRUE(first.ok() && first->has_value());
  Result<StoredDocument> d = r->get((*first)->doc_end - 1);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(),
            "Data corrupted: 'doc store block not completely decompressed, data corruption'");
  // Documents of other blocks still read.
  EXPECT_TRUE(r->get(49).ok());

  // A block whose count is smaller than the checkpoint's document range.
  VecWriter out;
  auto w = *StoreWriter::Create(out, Compressor::kNone, 1000, false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->store_bytes(Serialized({})).ok());
  ASSERT_TRUE(w->close().ok());
  std::vector<uint8_t> none = out.take();
  // Block: 3 docs of 1 byte, 3 offsets, count at bytes 15..18.
  none[15] = 1;
  auto wrong = OpenStore(none);
  Result<OwnedBytes> b = wrong->get_bytes(2);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message(), "Data corrupted: 'Attempted to read doc from wrong block'");
}

TEST(Store, StackCopiesBlocksVerbatim) {
  const std::vector<StoredDocument> a = MakeDocs(100);
  std::vector<StoredDocument> b;
  for (size_t i = 0; i < 70; ++i) b.push_back(MakeDoc(1000 + i));
  for (bool threaded : {false, true}) {
    auto ra = OpenStore(WriteStore(a, {Compressor::kLz4, 256, false}));
    auto rb = OpenStore(WriteStore(b, {Compressor::kLz4, 256, false}));
    auto rnone = OpenStore(WriteStore(b, {Compressor::kNone, 256, false}));
    VecWriter out;
    auto w = *StoreWriter::Create(out, Compressor::kLz4, 256, threaded);
    ASSERT_TRUE(w->store_bytes(Serialized(a[5])).ok());  // a partial block first
    ASSERT_TRUE(w->stack(*ra).ok());
    ASSERT_TRUE(w->stack(*rb).ok());
    ASSERT_TRUE(w->stack(*rnone).ok());  // other compressor: document by document
    EXPECT_EQ(w->num_docs(), 1 + 100 + 70 + 70u);
    ASSERT_TRUE(w->close().ok());
    std::vector<uint8_t> merged = out.take();
    // The blocks of `a` appear unchanged right after the first block.
    const OwnedBytes& a_blocks = ra->block_data();
    EXPECT_NE(std::search(merged.begin(), merged.end(), a_blocks.data(),
                          a_blocks.data() + a_blocks.size()),
              merged.end());
    auto r = OpenStore(merged);
    std::vector<StoredDocument> expected = {a[5]};
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), b.begin(), b.end());
    ASSERT_EQ(*r->num_docs(), expected.size());
    for (DocId d = 0; d < expected.size(); ++d) ASSERT_EQ(*r->get(d), expected[d]) << d;
  }
}

TEST(Store, CopyInANewOrderWithRawBytes) {
  const std::vector<StoredDocument> docs = MakeDocs(120);
  auto r = OpenStore(WriteStore(docs, {Compressor::kLz4, 512, true}));
  VecWriter out;
  auto w = *StoreWriter::Create(out, Compressor::kLz4, 512, true);
  for (DocId d = 120; d-- > 0;) {
    if (d % 3 == 0) continue;  // deleted
    Result<OwnedBytes> bytes = r->get_bytes(d);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(w->store_bytes(bytes->span(), r->version()).ok());
  }
  ASSERT_TRUE(w->close().ok());
  auto copy = OpenStore(out.take());
  DocId n = 0;
  for (DocId d = 120; d-- > 0;) {
    if (d % 3 == 0) continue;
    ASSERT_EQ(*copy->get(n++), docs[d]);
  }
  EXPECT_EQ(*copy->num_docs(), n);
}

// A sink that fails after `ok_writes` writes.
class FailingWriter final : public ByteWriter {
 public:
  explicit FailingWriter(int ok_writes) : ok_writes_(ok_writes) {}
  Status write(const uint8_t*, size_t len) override {
    if (ok_writes_-- <= 0) return Error::Io("disk full");
    written_ += len;
    return OkStatus();
  }
  using ByteWriter::write;
  Status flush() override { return OkStatus(); }
  uint64_t written() const override { return written_; }

 private:
  int ok_writes_;
  uint64_t written_ = 0;
};

TEST(Store, WriteErrorsSurface) {
  const std::vector<StoredDocument> docs = MakeDocs(2000);
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "thread" : "inline");
    FailingWriter out(3);
    auto w = *StoreWriter::Create(out, Compressor::kLz4, 128, threaded);
    Status first_error;
    for (const StoredDocument& d : docs) {
      Status st = w->store_bytes(Serialized(d));
      if (!st.ok()) {
        first_error = st;
        break;
      }
    }
    // The thread's failure reaches the writer on a later send, without a hang.
    ASSERT_FALSE(first_error.ok());
    EXPECT_EQ(first_error.error().message(), "An IO error occurred: 'disk full'");
    Status closed = w->close();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message(), "An IO error occurred: 'disk full'");
  }
  // Failure at close: the trailer cannot be written.
  for (bool threaded : {false, true}) {
    FailingWriter out(1);
    auto w = *StoreWriter::Create(out, Compressor::kNone, 1 << 20, threaded);
    ASSERT_TRUE(w->store_bytes(Serialized(docs[0])).ok());
    Status closed = w->close();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message(), "An IO error occurred: 'disk full'");
  }
}

TEST(Store, CloseOnceAndCompressorThreadName) {
  VecWriter out;
  auto w = *StoreWriter::Create(out, Compressor::kLz4, 256, true);
  auto names = LiveThreadNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "docstore-compressor-thread"), names.end());
  ASSERT_TRUE(w->store_bytes(Serialized(MakeDoc(1))).ok());
  ASSERT_TRUE(w->close().ok());
  Status again = w->close();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "An error occurred in a thread: 'Thread already joined.'");
  EXPECT_FALSE(w->store_bytes(Serialized(MakeDoc(2))).ok());

  VecWriter out2;
  auto inline_writer = *StoreWriter::Create(out2, Compressor::kLz4, 256, false);
  ASSERT_TRUE(inline_writer->close().ok());
  EXPECT_FALSE(inline_writer->close().ok());

  // A writer dropped without close joins its thread.
  VecWriter out3;
  {
    auto dropped = *StoreWriter::Create(out3, Compressor::kLz4, 64, true);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(dropped->store_bytes(Serialized(MakeDoc(i))).ok());
  }
}

TEST(Store, MemoryUsageCountsTheOpenBlock) {
  VecWriter out;
  auto w = *StoreWriter::Create(out, Compressor::kLz4, 1 << 20, false);
  const size_t before = w->mem_usage();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w->store_bytes(Serialized(MakeDoc(i))).ok());
  EXPECT_GT(w->mem_usage(), before + 100 * 4);
  ASSERT_TRUE(w->close().ok());
}

}  // namespace
}  // namespace quarnel

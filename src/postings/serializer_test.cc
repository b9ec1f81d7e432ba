/*
 * Serializes small hand-made fields and checks the result twice over: against expected .idx and
 * .pos bytes, and by reading it back through cursors. SerializeField fills a BuiltField with both
 * byte streams and the terms the sink received. In the expected bytes a variable-length integer
 * carries seven bits per byte, low bits first, with the high bit set on its last byte, so 5 is
 * 0x85 and 130 is 0x02 0x81. The last tests call FieldSerializer and PostingsSerializer directly
 * to check call order, write errors and closing.
 */
#include "postings/serializer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bitpacker/bitpacker.h"
#include "fieldnorm/fieldnorm.h"
#include "postings/postings_test_util.h"

namespace quarnel {
namespace {

using testing::BuiltField;
using testing::DocEntry;
using testing::SerializeField;
using testing::TermEntry;
using Bytes = std::vector<uint8_t>;

// Little-endian, as skip entries store the last document and the frequency sum: U32(254) gives FE
// 00 00 00.
Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A term below 128 documents has no skip data and no block, just the document delta and, if the
// option has one, the plain term frequency. In .pos, 0x80 says that no full block precedes the
// deltas.
TEST(PostingsSerializer, OneDocumentTerm) {
  struct Case {
    RecordOption option;
    Bytes postings;
    Bytes positions;
  };
  // Document 5, tf 2, positions 2 and 6 (deltas 2, 4).
  const Case cases[] = {
      {RecordOption::kBasic, {0x85}, {}},
      {RecordOption::kWithFreqs, {0x85, 0x82}, {}},
      {RecordOption::kWithFreqsAndPositions, {0x85, 0x82}, {0x80, 0x82, 0x84}},
  };
  for (const auto& c : cases) {
    BuiltField f;
    ASSERT_TRUE(SerializeField(f, c.option, {{"t", {{5, 2, {2, 6}}}}}, std::nullopt, 0, 77).ok());
    EXPECT_EQ(f.idx, Cat({{77, 0, 0, 0, 0, 0, 0, 0}, c.postings}));
    auto split = SplitFieldPostings(OwnedBytes::FromVector(f.idx));
    ASSERT_TRUE(split.ok());
    EXPECT_EQ(split->total_num_tokens, 77u);
    EXPECT_EQ(split->postings, OwnedBytes::FromVector(c.postings));
    EXPECT_EQ(f.pos, c.positions);
    ASSERT_EQ(f.terms.entries().size(), 1u);
    EXPECT_TRUE(f.terms.finished());
    // Offsets count from the end of the field's eight-byte token total, so the first term starts
    // at 0 although its bytes begin at index 8 of the .idx data.
    TermInfo expected{1, 0, c.postings.size(), 0, c.positions.size()};
    EXPECT_EQ(f.terms.entries()[0].info, expected);
  }
}

// 128 documents 0, 2, ..., 254 with tf 1: one skip entry, one full block
// (deltas minus one are 0 then 1: width 1), frequency width 0, no tail.
TEST(PostingsSerializer, ExactlyOneFullBlock) {
  TermEntry t{"t", {}};
  // Position deltas start over for each document, so all 128 stored values are 3.
  for (uint32_t i = 0; i < 128; ++i) t.docs.push_back({2 * i, 1, {3}});
  // 128 values of one bit take 16 bytes. The first value is the only 0 and sits in the lowest bit
  // of the first byte, which makes that byte 0xFE and the others 0xFF.
  Bytes block = {0xFE, 0xFF, 0xFF, 0xFF};
  block.resize(16, 0xFF);
  // The first byte is the length of the skip data, one entry of 5, 8 or 12 bytes. In the entry,
  // 0x41 is the minus-one flag 0x40 with width 1. Frequencies of 1 are stored as 0 and take no
  // bytes, while the sum for the positions option adds the real frequencies, 128.
  struct Case {
    RecordOption option;
    Bytes expected;
    Bytes positions;
  };
  // Without a fieldnorm reader the block-max bytes are 0.
  const Case cases[] = {
      {RecordOption::kBasic, Cat({{0x85}, U32(254), {0x41}, block}), {}},
      {RecordOption::kWithFreqs, Cat({{0x88}, U32(254), {0x41, 0x00, 0x00, 0x00}, block}), {}},
      {RecordOption::kWithFreqsAndPositions,
       Cat({{0x8C}, U32(254), {0x41, 0x00}, U32(128), {0x00, 0x00}, block}),
       // 128 positions, all 3: one block of width 2 (lanes of 0b11 repeated).
       Cat({{0x81, 0x02}, Bytes(32, 0xFF)})},
  };
  for (const auto& c : cases) {
    BuiltField f;
    ASSERT_TRUE(SerializeField(f, c.option, {t}).ok());
    EXPECT_EQ(f.term_postings(0), c.expected) << static_cast<int>(c.option);
    EXPECT_EQ(f.pos, c.positions);
    EXPECT_EQ(f.terms.entries()[0].info.doc_freq, 128u);
  }
}

// Documents 0 to 127: every delta minus one is 0, so the block takes no bytes
// and its skip entry says width 0 with bit 6 set.
TEST(PostingsSerializer, DocumentsZeroTo127TakeNoBlockBytes) {
  TermEntry t{"t", {}};
  for (uint32_t i = 0; i < 128; ++i) t.docs.push_back({i, 1, {}});
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kBasic, {t}).ok());
  EXPECT_EQ(f.term_postings(0), Cat({{0x85}, U32(127), {0x40}}));
  auto cursor = f.open(0, RecordOption::kBasic);
  ASSERT_TRUE(cursor.ok());
  for (uint32_t i = 0; i < 128; ++i) {
    ASSERT_EQ(cursor->doc(), i);
    cursor->advance();
  }
  EXPECT_EQ(cursor->doc(), TERMINATED);
}

// A full block followed by a tail: the tail deltas start from the block's
// last document; tail frequencies are not minus one.
TEST(PostingsSerializer, TailAfterFullBlock) {
  TermEntry t{"t", {}};
  for (uint32_t i = 0; i < 128; ++i) t.docs.push_back({i, 1, {}});
  t.docs.push_back({130, 4, {}});
  t.docs.push_back({300, 1, {}});
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqs, {t}).ok());
  // The tail holds the document deltas first, then the frequencies: 130 - 127 is 3 (0x83), 300 -
  // 130 is 170 (0x2A, 0x81), then 4 and 1 (0x84, 0x81).
  EXPECT_EQ(f.term_postings(0),
            Cat({{0x88}, U32(127), {0x40, 0x00, 0x00, 0x00}, {0x83, 0x2A, 0x81, 0x84, 0x81}}));
}

TEST(PostingsSerializer, OneHundredThirtyPositions) {
  // One document with positions 1..130: deltas are all 1.
  DocEntry d{9, 130, {}};
  for (uint32_t p = 1; p <= 130; ++p) d.positions.push_back(p);
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqsAndPositions, {{"t", {d}}}).ok());
  // One full block of 128 deltas at width 1 takes 16 bytes, and the last two deltas follow as 0x81
  // each. Position deltas are stored as they are, not minus one, or the width would be 0.
  EXPECT_EQ(f.pos, Cat({{0x81, 0x01}, Bytes(16, 0xFF), {0x81, 0x81}}));
  EXPECT_EQ(f.term_postings(0), (Bytes{0x89, 0x02, 0x81}));  // VInt(9), VInt(130)
  auto cursor = f.open(0, RecordOption::kWithFreqsAndPositions);
  ASSERT_TRUE(cursor.ok());
  EXPECT_EQ(cursor->term_freq(), 130u);
  std::vector<uint32_t> positions;
  ASSERT_TRUE(cursor->positions_with_offset(10, positions).ok());
  ASSERT_EQ(positions.size(), 130u);
  for (uint32_t i = 0; i < 130; ++i) EXPECT_EQ(positions[i], 11 + i);
}

TEST(PostingsSerializer, BlockMaxPair) {
  // Field lengths: document d has length d % 50 + 1; documents 0..255.
  std::vector<uint8_t> norms(256);
  uint64_t total = 0;
  for (uint32_t d = 0; d < 256; ++d) {
    norms[d] = FieldNormToId(d % 50 + 1);
    total += d % 50 + 1;
  }
  FieldNormReader reader(OwnedBytes::FromVector(norms));
  TermEntry t{"t", {}};
  for (uint32_t d = 0; d < 256; ++d) {
    uint32_t tf = 1;
    if (d == 60) tf = 10;   // short field, high tf: the best of block 0
    if (d == 200) tf = 300;  // the best of block 1, capped at 255
    t.docs.push_back({d, tf, {}});
  }
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqs, {t}, reader, 256, total).ok());
  // Three bytes cannot hold the eight-byte token total, so the split fails.
  EXPECT_FALSE(SplitFieldPostings(OwnedBytes::FromVector({1, 2, 3})).ok());
  Bytes p = f.term_postings(0);
  ASSERT_GE(p.size(), 17u);
  EXPECT_EQ(p[0], 0x80 | 16);  // two 8-byte entries
  // Entry 0 at 1, entry 1 at 9: [last doc][width|0x40][tf width][id][tf].
  EXPECT_EQ(p[7], FieldNormToId(60 % 50 + 1));
  EXPECT_EQ(p[8], 10);
  EXPECT_EQ(p[15], FieldNormToId(200 % 50 + 1));
  EXPECT_EQ(p[16], 255);
  // The width covers the block's largest frequency minus one: 9 needs 4 bits, 299 needs 9. The cap
  // at 255 applies to the block-max byte, not to the stored frequencies.
  EXPECT_EQ(p[6], bitpacker::NumBits(9));
  EXPECT_EQ(p[14], bitpacker::NumBits(299));

  auto cursor = f.open(0, RecordOption::kWithFreqs);
  ASSERT_TRUE(cursor.ok());
  BlockCursor& blocks = cursor->block_cursor();
  EXPECT_EQ(blocks.block_max_term_freq(), 10u);
  EXPECT_EQ(blocks.block_max_fieldnorm_id(), FieldNormToId(11));
  // A shallow seek moves to the skip entry of the block that covers document 128 and leaves the
  // block undecoded, so its bounds can be read before load_block is called.
  blocks.shallow_seek(128);
  EXPECT_FALSE(blocks.block_loaded());
  EXPECT_EQ(blocks.last_doc_in_block(), 255u);
  EXPECT_EQ(blocks.block_max_term_freq(), 0xFFFFFFFFu);  // 255 means "255 or more"
  EXPECT_EQ(blocks.block_max_fieldnorm_id(), FieldNormToId(1));
  BlockCursor::SkipEntry entry = blocks.skip_entry();
  EXPECT_EQ(entry.last_doc, 255u);
  EXPECT_EQ(entry.block_max_tf, 255);
  EXPECT_EQ(entry.tf_num_bits, bitpacker::NumBits(299));
  EXPECT_TRUE(entry.minus_one);
  blocks.load_block();
  // Block 1 starts at document 128, so document 200 is at index 72.
  EXPECT_EQ(blocks.doc(72), 200u);
  EXPECT_EQ(blocks.freq(72), 300u);
}

// Without fieldnorms (or for a term read without frequencies) the bound the
// block cursor gives is never too low.
TEST(PostingsSerializer, BlockMaxWithoutFieldnormsIsConservative) {
  TermEntry t{"t", {}};
  for (uint32_t d = 0; d < 200; ++d) t.docs.push_back({d, 1 + d % 7, {}});
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqs, {t}).ok());
  auto cursor = f.open(0, RecordOption::kWithFreqs);
  ASSERT_TRUE(cursor.ok());
  // The stored block-max bytes are 0 here. Taken as they are they would put the bound below the
  // real maximum of 7, so the cursor reports the largest value instead.
  EXPECT_EQ(cursor->block_cursor().block_max_term_freq(), 0xFFFFFFFFu);
  EXPECT_EQ(cursor->block_cursor().block_max_fieldnorm_id(), 0);
  auto basic = f.open(0, RecordOption::kBasic);
  ASSERT_TRUE(basic.ok());
  EXPECT_EQ(basic->block_cursor().block_max_term_freq(), 1u);
  EXPECT_EQ(basic->term_freq(), 1u);
}

// A term without frequencies (say a JSON number) in a positions field: 5-byte
// skip entries, no frequency data, .pos holds VInt(0); read as Basic.
TEST(PostingsSerializer, TermWithoutFrequenciesInPositionsField) {
  TermEntry num{"n", {}, false};
  for (uint32_t d = 0; d < 300; ++d) num.docs.push_back({3 * d, 0, {}});
  TermEntry word{"w", {{4, 2, {0, 5}}}};
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqsAndPositions, {num, word}).ok());
  Bytes p = f.term_postings(0);
  // 300 documents make two full blocks and a tail of 44, so there are two entries of 5 bytes, not
  // of 12.
  EXPECT_EQ(p[0], 0x80 | 10);
  EXPECT_EQ(f.term_positions(0), (Bytes{0x80}));
  EXPECT_EQ(f.term_positions(1), (Bytes{0x80, 0x80, 0x85}));
  // The first term's single byte 0x80 takes offset 0, so the next term's positions start at 1. Its
  // postings likewise start where the first term's end.
  EXPECT_EQ(f.terms.entries()[1].info.positions_start, 1u);
  EXPECT_EQ(f.terms.entries()[1].info.postings_start, f.terms.entries()[0].info.postings_end);

  auto cursor = f.open(0, RecordOption::kWithFreqsAndPositions);
  ASSERT_TRUE(cursor.ok());
  // The cursor was asked for positions but falls back to Basic for this term; reading its 5-byte
  // entries as 12-byte ones would misplace the blocks.
  EXPECT_EQ(cursor->block_cursor().option(), RecordOption::kBasic);
  EXPECT_FALSE(cursor->has_positions());
  uint32_t n = 0;
  for (uint32_t d = cursor->doc(); d != TERMINATED; d = cursor->advance()) {
    ASSERT_EQ(d, 3 * n);
    ASSERT_EQ(cursor->term_freq(), 1u);
    ++n;
  }
  EXPECT_EQ(n, 300u);
  EXPECT_TRUE(cursor->status().ok());
}

// The files do not depend on the bit-packing kernel, and each kernel reads
// what any other wrote.
TEST(PostingsSerializer, KernelsProduceIdenticalFiles) {
  std::mt19937 rng(17);
  std::vector<TermEntry> terms;
  for (int t = 0; t < 6; ++t) {
    TermEntry term{std::string(1, static_cast<char>('a' + t)), {}};
    uint32_t doc = rng() % 10;
    // 700 documents make five full blocks and a tail of 60. Ranges grow with t to spread the bit
    // widths: document gaps reach 1 for the first term and up to 32768 for the last, position
    // steps stay below 2 and below 2048. A position step may be 0, but a document gap is at least
    // 1, as write_doc demands increasing documents.
    for (int i = 0; i < 700; ++i) {
      DocEntry d{doc, 1 + static_cast<uint32_t>(rng() % (t + 2)), {}};
      uint32_t p = 0;
      for (uint32_t k = 0; k < d.tf; ++k) d.positions.push_back(p += rng() % (1u << (2 * t + 1)));
      term.docs.push_back(d);
      doc += 1 + rng() % (1u << (3 * t));
    }
    terms.push_back(term);
  }
  const bitpacker::Kernel original = bitpacker::ActiveKernel();
  std::vector<bitpacker::Kernel> kernels;
  for (auto k : {bitpacker::Kernel::kScalar, bitpacker::Kernel::kSse2, bitpacker::Kernel::kAvx2}) {
    // Kernels the machine does not offer are left out; with a single one the comparison below has
    // no pair to check.
    if (bitpacker::KernelAvailable(k)) kernels.push_back(k);
  }
  std::vector<BuiltField> built(kernels.size());
  for (size_t i = 0; i < kernels.size(); ++i) {
    ASSERT_TRUE(bitpacker::SetActiveKernelForTesting(kernels[i]));
    ASSERT_TRUE(SerializeField(built[i], RecordOption::kWithFreqsAndPositions, terms).ok());
  }
  for (size_t i = 1; i < kernels.size(); ++i) {
    EXPECT_EQ(built[i].idx, built[0].idx) << bitpacker::KernelName(kernels[i]);
    EXPECT_EQ(built[i].pos, built[0].pos) << bitpacker::KernelName(kernels[i]);
  }
  // Each kernel reads the field that the last kernel in the list wrote, using the term with the
  // widest value ranges.
  for (auto reader : kernels) {
    ASSERT_TRUE(bitpacker::SetActiveKernelForTesting(reader));
    auto c = built.back().open(5, RecordOption::kWithFreqsAndPositions);
    ASSERT_TRUE(c.ok());
    std::vector<uint32_t> positions;
    for (const auto& d : terms[5].docs) {
      ASSERT_EQ(c->doc(), d.doc);
      ASSERT_EQ(c->term_freq(), d.tf);
      ASSERT_TRUE(c->positions(positions).ok());
      ASSERT_EQ(positions, d.positions);
      c->advance();
    }
  }
  bitpacker::SetActiveKernelForTesting(original);
}

// A refused call leaves the serializer usable: the first term stays open through the failed
// new_term and write_doc calls, and the term and the field can still be closed.
TEST(PostingsSerializer, MisuseIsAnInternalError) {
  VecWriter idx, pos;
  InMemoryTermInfoSink sink;
  auto field = FieldSerializer::Open(RecordOption::kWithFreqsAndPositions, 0, std::nullopt, 0, &idx,
                                     &pos, &sink);
  ASSERT_TRUE(field.ok());
  auto& s = **field;
  const uint8_t a[] = {'a'}, b[] = {'b'};
  const uint32_t one[] = {1};
  ASSERT_TRUE(s.new_term(a, 1, true).ok());
  auto again = s.new_term(b, 1, true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "Internal error: 'Called new_term, while the previous term was not closed.'");
  ASSERT_TRUE(s.write_doc(4, 1, one).ok());
  EXPECT_EQ(s.write_doc(4, 1, one).error().kind(), ErrorKind::kInternal);      // not increasing
  EXPECT_EQ(s.write_doc(5, 2, one).error().kind(), ErrorKind::kInternal);      // 1 position, tf 2
  EXPECT_EQ(s.write_doc(6, 0, {}).error().kind(), ErrorKind::kInternal);       // tf 0
  ASSERT_TRUE(s.close_term().ok());
  // The dictionary rejects keys out of order.
  EXPECT_FALSE(s.new_term(a, 1, true).ok());
  ASSERT_TRUE(s.close().ok());
  EXPECT_TRUE(sink.finished());
}

TEST(PostingsSerializer, WriteErrorsArePropagated) {
  // Fails on each write but not on flush, so the I/O error below can only come from a write.
  class FailingWriter final : public ByteWriter {
   public:
    Status write(const uint8_t*, size_t) override { return Error::Io("No space left on device"); }
    using ByteWriter::write;
    Status flush() override { return OkStatus(); }
    uint64_t written() const override { return 0; }
  } failing;
  InMemoryTermInfoSink sink;
  auto field =
      FieldSerializer::Open(RecordOption::kBasic, 0, std::nullopt, 0, &failing, nullptr, &sink);
  // Open already writes the field's token total, so the error shows here, before a term is
  // started.
  ASSERT_FALSE(field.ok());
  EXPECT_EQ(field.error().kind(), ErrorKind::kIo);
}

// The segment-level serializer drives one field serializer per field.
TEST(PostingsSerializer, SegmentSerializerOverOutputs) {
  struct Outputs final : PostingsOutputs {
    // std::map keeps its elements in place when others are added, so the pointers handed out for
    // field 0 stay valid when field 3 is opened.
    std::map<uint32_t, VecWriter> idx, pos;
    std::map<uint32_t, InMemoryTermInfoSink> terms;
    bool closed = false;
    Result<Field> open_field(uint32_t field, RecordOption) override {
      return Field{&idx[field], &pos[field], &terms[field]};
    }
    Status close() override {
      closed = true;
      return OkStatus();
    }
  } outputs;
  PostingsSerializer serializer(&outputs, 10);
  const uint8_t a[] = {'a'};
  for (uint32_t field : {0u, 3u}) {
    auto fs = serializer.new_field(field, RecordOption::kWithFreqs, 5 + field, std::nullopt);
    ASSERT_TRUE(fs.ok());
    ASSERT_TRUE((*fs)->new_term(a, 1, true).ok());
    ASSERT_TRUE((*fs)->write_doc(field, 2, {}).ok());
    // The term is left open: closing the field closes it.
  }
  ASSERT_TRUE(serializer.close().ok());
  EXPECT_TRUE(outputs.closed);
  // 5 + 3 tokens give the header 8, followed by document 3 (0x83) and term frequency 2 (0x82).
  EXPECT_EQ(outputs.idx[3].data(), (Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0x83, 0x82}));
  EXPECT_TRUE(outputs.terms[0].finished());
  EXPECT_EQ(outputs.terms[3].entries()[0].info, (TermInfo{1, 0, 2, 0, 0}));
}

}  // namespace
}  // namespace quarnel

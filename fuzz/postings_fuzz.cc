// One field's .term, .idx and .pos sections together (framed by
// fuzz::SplitParts, the record option in the first byte): every term's
// documents, frequencies and positions are decoded, and seeks made.
#include <vector>

#include "fuzz/fuzz_util.h"
#include "reader/inverted_index_reader.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The remainder keeps the cast within 0 to 2 for any byte, so 7 gives option 1.
  RecordOption option = static_cast<RecordOption>(data[0] % 3);
  std::vector<OwnedBytes> parts = fuzz::SplitParts(data + 1, size - 1, 3);
  auto reader = InvertedIndexReader::Open(parts[0], parts[1], parts[2], option);
  if (!reader.ok()) return 0;
  auto stream = (*reader)->terms().stream();
  std::vector<uint32_t> positions;
  // One budget shared by all terms and by the three walks below, so a long first term can use it
  // up and leave later terms opened but not walked.
  uint32_t walked = 0;
  for (uint32_t terms = 0; terms < 256 && stream.next(); ++terms) {
    const TermInfo info = stream.value();
    auto cursor = (*reader)->read_postings_from_terminfo(info, option);
    if (!cursor.ok()) continue;
    for (uint32_t doc = cursor->doc(); doc != TERMINATED && walked < fuzz::kMaxWalk;
         doc = cursor->advance(), ++walked) {
      (void)cursor->term_freq();
      if (HasPositions(option) && !cursor->positions(positions).ok()) break;
    }
    // Seeks get a fresh cursor, since the first one has already been advanced through its
    // documents.
    auto again = (*reader)->read_postings_from_terminfo(info, RecordOption::kBasic);
    if (again.ok()) {
      // Targets grow as 1, 3, 9 up to 59049, which is at most 11 seeks per term, mixing short and
      // long jumps.
      for (uint32_t target = 1; target < 100000 && walked < fuzz::kMaxWalk; target *= 3, ++walked) {
        if (again->seek(target) == TERMINATED) break;
      }
    }
    auto blocks = (*reader)->block_postings(info, option);
    if (blocks.ok() && *blocks) {
      uint64_t sum = 0;
      for (uint32_t b = 0; b < 64 && walked < fuzz::kMaxWalk; ++b, ++walked) {
        const uint32_t len = (*blocks)->block_len();
        // An empty block ends the walk. It must be tested before the reads below, where len - 1
        // would wrap round to a huge index.
        if (len == 0) break;
        sum += (*blocks)->docs()[len - 1];
        // The frequencies may be null, so they are tested before they are indexed.
        if ((*blocks)->freqs()) sum += (*blocks)->freqs()[len - 1];
        (*blocks)->advance_block();
      }
      (void)sum;
    }
  }
  return 0;
}

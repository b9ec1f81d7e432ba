// A small in-memory index for the aggregation tests and the request fuzzer:
// three segments of documents with a raw text field "tag" (fast, sometimes
// two values, sometimes none), an i64 "n", an f64 "x" (absent from the whole
// second segment, so that segment has no column for it), a date "when" and a
// text field "body" that is indexed but not fast.
#pragma once

#include <memory>
#include <string>

#include "indexer/index_writer.h"
#include "reader/index_reader.h"
#include "schema/datetime.h"

namespace quarnel::aggregation::testing {

struct TestIndex {
  std::optional<Index> index;
  std::shared_ptr<const Searcher> searcher;
  Field tag, n, x, when, body;
};

inline Result<TestIndex> BuildTestIndex(int docs_per_segment = 50) {
  TestIndex t;
  SchemaBuilder b;
  TextOptions raw;
  raw.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
  raw.fast.enabled = true;
  ASSIGN_OR_RETURN(t.tag, b.add_text_field("tag", raw));
  ASSIGN_OR_RETURN(t.n, b.add_i64_field("n", NumericOptions{false, false, true, false, false}));
  ASSIGN_OR_RETURN(t.x, b.add_f64_field("x", NumericOptions{false, false, true, false, false}));
  DateOptions date;
  date.fast = true;
  ASSIGN_OR_RETURN(t.when, b.add_date_field("when", date));
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kBasic, false, "default"};
  ASSIGN_OR_RETURN(t.body, b.add_text_field("body", body));
  ASSIGN_OR_RETURN(Index index, Index::CreateInRam(b.build()));
  t.index.emplace(std::move(index));
  {
    ASSIGN_OR_RETURN(auto writer, IndexWriter::Create(*t.index, IndexWriterOptions{15'000'000, 1, 1}));
    for (int seg = 0; seg < 3; ++seg) {
      for (int i = 0; i < docs_per_segment; ++i) {
        const int k = seg * docs_per_segment + i;
        Document doc;
        if (k % 5 != 0) RETURN_IF_ERROR(doc.add_text(t.tag, "t" + std::to_string(k % 7)));
        if (k % 4 == 0) RETURN_IF_ERROR(doc.add_text(t.tag, "t" + std::to_string(k % 3)));
        RETURN_IF_ERROR(doc.add_i64(t.n, k - 40));
        if (seg != 1) RETURN_IF_ERROR(doc.add_f64(t.x, k * 0.5));
        RETURN_IF_ERROR(doc.add_date(t.when, DateTime::FromTimestampSecs(1'700'000'000 + k * 3600)));
        RETURN_IF_ERROR(doc.add_text(t.body, k % 2 ? "odd" : "even"));
        RETURN_IF_ERROR(writer->add_document(std::move(doc)).ok() ? OkStatus() : Error::Internal("add"));
      }
      ASSIGN_OR_RETURN(Opstamp stamp, writer->commit());
      (void)stamp;
    }
  }
  ASSIGN_OR_RETURN(auto reader, IndexReader::Create(*t.index, {ReloadPolicy::kManual}));
  t.searcher = reader->searcher();
  return t;
}

}  // namespace quarnel::aggregation::testing

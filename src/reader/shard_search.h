// Searching shards held by other processes as one index, in two steps whose
// results travel as bytes:
//
//  1. each shard gives the corpus statistics a query reads
//     (QueryStatisticsOf, encoded); the coordinator sums them
//     (QueryStatistics::add);
//  2. each shard, given the summed statistics, gives its partial result
//     (ShardSearch: its best hits with their scores, addresses within the
//     shard, and its count, encoded); the coordinator merges them
//     (MergeShardHits) into the ranking one index holding every shard's
//     documents would give.
//
// Scores equal those of one index because BM25 reads only the summed
// figures. Equal scores are ranked by shard, then by address. What a query
// expands from a shard's own dictionary (phrase-prefix expansions) is that
// shard's. Decoding checks the bytes: anything malformed is a Deserialize
// error, never a crash.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "collector/top_docs.h"
#include "query/query.h"
#include "query/segment_view.h"

namespace quarnel {

// The corpus statistics a query's weight reads.
struct QueryStatistics {
  uint64_t total_num_docs = 0;
  std::map<Field, uint64_t> total_num_tokens;
  std::map<std::vector<uint8_t>, uint64_t> doc_freqs;  // by complete term bytes

  // Sums `other` into this (the statistics of the union of the corpora).
  void add(const QueryStatistics& other);
  std::vector<uint8_t> Encode() const;
  static Result<QueryStatistics> Decode(std::span<const uint8_t> bytes);
};

// What building `query`'s scoring weight reads from `searcher`.
Result<QueryStatistics> QueryStatisticsOf(const SearcherView& searcher, const Query& query);

// One shard's partial result: its best hits (score, address in the shard),
// best first, and its count when counted.
struct ShardHits {
  std::optional<uint64_t> count;
  std::vector<std::pair<float, DocAddress>> hits;

  std::vector<uint8_t> Encode() const;
  static Result<ShardHits> Decode(std::span<const uint8_t> bytes);
};

// The shard's best `top_n` hits scored with `statistics` (which must hold
// every figure the query reads: those of QueryStatisticsOf, summed), and its
// count when `count`.
Result<ShardHits> ShardSearch(const SearcherView& searcher, const Query& query, const QueryStatistics& statistics,
                              uint32_t top_n, bool count);

// A hit of the merged ranking: its shard (position in the list merged) and
// its address there.
struct MergedHit {
  float score = 0;
  uint32_t shard = 0;
  DocAddress address;
};

struct MergedHits {
  std::optional<uint64_t> count;  // when every shard counted
  std::vector<MergedHit> hits;
};

// The best `limit` hits after skipping `offset` over all shards (each asked
// for at least limit + offset hits).
MergedHits MergeShardHits(const std::vector<ShardHits>& shards, uint32_t limit, uint32_t offset);

}  // namespace quarnel

// A plain model of sloppy phrase matching for the tests: the walk written
// out step by step over ordered maps, emissions merged as they come (an
// emission below an earlier one goes into its place), and "one token" decided
// from the tokens themselves rather than from offset distances.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarnel::phrase_model {

// One place of the phrase: its word and offset, and the shifted positions
// of that word in the document (token position + max offset - offset).
struct Place {
  std::string word;
  int64_t offset = 0;
  std::vector<uint32_t> shifted;
};

// Whether candidate p, read as any earlier place of the same word, and
// right position r of place k are the same token of the document.
inline bool SameToken(const std::vector<Place>& places, size_t k, int64_t max_offset, uint32_t p,
                      uint32_t r) {
  const int64_t token_r = int64_t{r} - (max_offset - places[k].offset);
  for (size_t j = 0; j < k; ++j) {
    if (places[j].word != places[k].word) continue;
    if (int64_t{p} - (max_offset - places[j].offset) == token_r) return true;
  }
  return false;
}

struct Step {
  uint32_t count = 0;
  std::map<uint32_t, uint64_t> next;  // position -> slop
};

// The carrying-slop walk of candidates `c` against place k.
inline Step Walk(const std::vector<Place>& places, size_t k, int64_t max_offset,
                 const std::map<uint32_t, uint64_t>& c, uint64_t slop) {
  const std::vector<uint32_t>& right = places[k].shifted;
  std::vector<uint32_t> cp;
  std::vector<uint64_t> cs;
  for (const auto& [p, s] : c) {
    cp.push_back(p);
    cs.push_back(s);
  }
  Step out;
  auto emit = [&](uint32_t x, uint64_t t) {
    auto [it, inserted] = out.next.emplace(x, t);
    if (!inserted) it->second = std::min(it->second, t);
  };
  auto same = [&](uint32_t p, uint32_t r) { return SameToken(places, k, max_offset, p, r); };
  auto dist = [](uint32_t a, uint32_t b) { return a < b ? uint64_t{b} - a : uint64_t{a} - b; };
  size_t i = 0, j = 0;
  while (i < cp.size() && j < right.size()) {
    const uint32_t p = cp[i], r = right[j];
    const uint64_t s = cs[i], e = s + dist(p, r);
    if (e > slop || same(p, r)) {
      if (r <= p) ++j;
      else ++i;
      continue;
    }
    const uint32_t hi = std::max(p, r);
    uint64_t t = e;
    if (r <= p) {
      emit(r, e);
      for (size_t x = j + 1; x < right.size() && right[x] <= hi; ++x) {
        if (same(p, right[x])) continue;
        t = s + (hi - right[x]);
        emit(right[x], t);
      }
    } else {
      emit(p, e);
      for (size_t x = i + 1; x < cp.size() && cp[x] <= hi; ++x) {
        if (same(cp[x], r)) continue;
        t = s + (hi - cp[x]);
        emit(cp[x], t);
      }
    }
    emit(hi, t);
    ++out.count;
    ++i;
    ++j;
  }
  if (i < cp.size() && !right.empty()) {
    for (; i < cp.size(); ++i) {
      const uint64_t t = cs[i] + dist(cp[i], right.back());
      if (t <= slop && !same(cp[i], right.back())) emit(cp[i], t);
    }
  } else if (j < right.size() && !cp.empty()) {
    for (; j < right.size(); ++j) {
      const uint64_t t = cs.back() + dist(right[j], cp.back());
      if (t <= slop && !same(cp.back(), right[j])) emit(right[j], t);
    }
  }
  return out;
}

// Two places: the slop intersection count.
inline uint32_t TwoPlaces(const std::vector<Place>& places, int64_t max_offset, uint64_t slop) {
  const std::vector<uint32_t>& left = places[0].shifted;
  const std::vector<uint32_t>& right = places[1].shifted;
  size_t i = 0, j = 0;
  uint32_t k = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t c = left[i], r = right[j];
    const uint64_t d = c < r ? uint64_t{r} - c : uint64_t{c} - r;
    if (d <= slop && !SameToken(places, 1, max_offset, c, r)) {
      do ++i;
      while (i < left.size() && left[i] <= r);
      ++k;
      ++j;
    } else if (c < r) {
      ++i;
    } else {
      ++j;
    }
  }
  return k;
}

// The phrase count of a document (0: no match). `places` in phrase order,
// offsets ascending, slop > 0.
inline uint32_t PhraseCount(const std::vector<Place>& places, uint64_t slop) {
  int64_t max_offset = 0;
  for (const Place& p : places) max_offset = std::max(max_offset, p.offset);
  if (places.size() == 2) return TwoPlaces(places, max_offset, slop);
  std::map<uint32_t, uint64_t> c;
  for (uint32_t p : places[0].shifted) c.emplace(p, 0);
  for (size_t k = 1; k + 1 < places.size(); ++k) {
    if (c.empty()) return 0;
    c = Walk(places, k, max_offset, c, slop).next;
  }
  if (c.empty()) return 0;
  return Walk(places, places.size() - 1, max_offset, c, slop).count;
}

// Places for `words` at offsets 0, 1, ... over a tokenized document.
inline std::vector<Place> PlacesOf(const std::vector<std::string>& words,
                                   const std::vector<std::string>& tokens) {
  std::vector<Place> places;
  const uint32_t max_offset = static_cast<uint32_t>(words.size() - 1);
  for (size_t i = 0; i < words.size(); ++i) {
    Place p{words[i], static_cast<int64_t>(i), {}};
    for (uint32_t t = 0; t < tokens.size(); ++t) {
      if (tokens[t] == words[i]) p.shifted.push_back(t + max_offset - static_cast<uint32_t>(i));
    }
    places.push_back(std::move(p));
  }
  return places;
}

}  // namespace quarnel::phrase_model

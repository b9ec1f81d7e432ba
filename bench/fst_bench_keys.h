// Shared key sets for the FST benchmarks: a fixed pseudo-random set of
// distinct lower-case words (3 to 12 bytes), sorted.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

inline std::vector<std::string> FstBenchKeys(size_t n) {
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int> len(3, 12);
  std::uniform_int_distribution<int> letter(0, 25);
  std::vector<std::string> keys;
  keys.reserve(n + n / 8);
  while (keys.size() < n) {
    while (keys.size() < n + n / 16) {
      std::string k(len(rng), 'a');
      for (char& c : k) c = static_cast<char>('a' + letter(rng));
      keys.push_back(std::move(k));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  keys.resize(n);
  return keys;
}

// A word-like key set: 1 to 4 syllables and an optional ending, so that keys
// share prefixes and suffixes the way the terms of a text field do.
inline std::vector<std::string> FstBenchWordKeys(size_t n) {
  static const char* kOnsets[] = {"", "b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n",
                                  "p", "r", "s", "t", "v", "w", "z", "br", "ch", "cl", "cr",
                                  "dr", "fl", "fr", "gr", "pl", "pr", "sh", "sl", "st", "th", "tr"};
  static const char* kVowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "ee", "oo", "ou", "y"};
  static const char* kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ck", "ng"};
  static const char* kEndings[] = {"", "", "", "s", "ed", "ing", "er", "ly", "tion", "ness", "al"};
  std::mt19937_64 rng(4242);
  auto pick = [&](auto& arr) { return arr[rng() % (sizeof(arr) / sizeof(arr[0]))]; };
  std::vector<std::string> keys;
  while (keys.size() < n) {
    while (keys.size() < n + n / 4) {
      std::string k;
      int syllables = 1 + static_cast<int>(rng() % 4);
      for (int s = 0; s < syllables; ++s) {
        k += pick(kOnsets);
        k += pick(kVowels);
        k += pick(kCodas);
      }
      k += pick(kEndings);
      keys.push_back(std::move(k));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  keys.resize(n);
  std::sort(keys.begin(), keys.end());
  return keys;
}

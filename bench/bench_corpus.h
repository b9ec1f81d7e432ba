// The corpora of the C++ benchmarks, in one place.
//
// Records: this machine's package records, from the same source as the
// JavaScript benchmarks (examples/corpus.js), so that anyone with the
// repository can run them:
//
//   - CorpusPath() or $QUARNEL_CORPUS, when set: a JSON-lines file (gzip-compressed or not),
//     one record per line; the keys read are package (or name, title),
//     section, tags (array of strings), summary, description and
//     installed_size_kib (or size).
//   - otherwise every package of the apt lists (/var/lib/apt/lists/
//     *_Packages*, read through apt-helper, which undoes their compression),
//     one record per package name; their one-line descriptions are completed
//     from the installed packages' long ones;
//   - or, when the lists are empty (apt-get update never ran), the installed
//     packages of /var/lib/dpkg/status.
//
// The records are read once per process; the first call names the source on
// stderr. An empty list means no corpus was found. Texts() and Descriptions()
// are views of them; bench_corpus_documents.h makes engine documents of them.
//
// Generated data: RandomKeys() and WordKeys(), fixed pseudo-random sorted
// sets of distinct keys for the dictionary benchmarks; SkewedText, texts of
// a skewed synthetic vocabulary.
//
// This header uses the common module only, so that every benchmark can
// include it.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json.h"

namespace bench_corpus {

struct PackageRecord {
  std::string name;
  std::string section;
  std::vector<std::string> tags;
  std::string summary;      // the first line of the description
  std::string description;  // the rest
  uint64_t size_kib = 0;
};

namespace internal {

inline std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Stanzas of a Debian control file: "Field: value" lines, continuation lines
// starting with a space or tab (" ." is an empty line), a blank line between
// packages.
inline void ParseStanzas(const std::string& text, std::vector<PackageRecord>& out) {
  std::unordered_map<std::string, std::string> fields;
  std::string last;
  auto flush = [&] {
    auto package = fields.find("Package");
    if (package != fields.end()) {
      PackageRecord r;
      r.name = package->second;
      r.section = fields.count("Section") ? fields["Section"] : "unknown";
      r.size_kib = std::strtoull(fields["Installed-Size"].c_str(), nullptr, 10);
      const std::string& d = fields["Description"];
      const size_t nl = d.find('\n');
      r.summary = d.substr(0, nl);
      if (nl != std::string::npos) r.description = Trim(d.substr(nl + 1));
      std::stringstream tags(fields["Tag"]);
      for (std::string tag; std::getline(tags, tag, ',');) {
        tag = Trim(tag);
        if (!tag.empty()) r.tags.push_back(tag);
      }
      out.push_back(std::move(r));
    }
    fields.clear();
    last.clear();
  };
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      flush();
    } else if ((line[0] == ' ' || line[0] == '\t') && !last.empty()) {
      const std::string t = Trim(line);
      fields[last] += "\n" + (t == "." ? std::string() : t);
    } else if (const size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
      last = line.substr(0, colon);
      fields[last] = Trim(line.substr(colon + 1));
    }
  }
  flush();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The output of `command` (empty when it fails).
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<PackageRecord> FromJsonLines(const std::string& path) {
  std::vector<PackageRecord> out;
  gzFile f = gzopen(path.c_str(), "rb");  // reads uncompressed files as they are
  if (f == nullptr) return out;
  std::string line;
  char buf[1 << 16];
  auto text = [](const quarnel::Json& j, std::initializer_list<const char*> keys) -> std::string {
    for (const char* k : keys) {
      if (const quarnel::Json* v = j.find(k); v != nullptr && v->is_string()) return v->as_string();
    }
    return "";
  };
  while (gzgets(f, buf, sizeof buf) != nullptr) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;
    auto j = quarnel::ParseJson(line);
    line.clear();
    if (!j.ok() || !j->is_object()) continue;
    PackageRecord r;
    r.name = text(*j, {"package", "name", "title"});
    r.section = text(*j, {"section"});
    r.summary = text(*j, {"summary"});
    r.description = text(*j, {"description", "body", "text"});
    if (const quarnel::Json* t = j->find("tags"); t != nullptr && t->is_array()) {
      for (const quarnel::Json& e : t->as_array()) {
        if (e.is_string()) r.tags.push_back(e.as_string());
      }
    }
    for (const char* k : {"installed_size_kib", "size"}) {
      if (const quarnel::Json* s = j->find(k); s != nullptr && s->is_u64()) {
        r.size_kib = s->as_u64();
        break;
      }
    }
    out.push_back(std::move(r));
  }
  gzclose(f);
  return out;
}

inline std::vector<PackageRecord> FromMachine(std::string* source) {
  const char* kStatus = "/var/lib/dpkg/status";
  const char* kLists = "/var/lib/apt/lists";
  const char* kAptHelper = "/usr/lib/apt/apt-helper";
  std::vector<std::string> lists;
  std::error_code ec;
  if (std::filesystem::exists(kAptHelper)) {
    for (const auto& e : std::filesystem::directory_iterator(kLists, ec)) {
      const std::string name = e.path().filename().string();
      const size_t at = name.rfind("_Packages");
      if (at == std::string::npos) continue;
      const std::string ext = name.substr(at + 9);
      if (ext.empty() || ext == ".lz4" || ext == ".gz" || ext == ".xz" || ext == ".zst" || ext == ".bz2") {
        lists.push_back(e.path().string());
      }
    }
  }
  std::sort(lists.begin(), lists.end());
  std::vector<PackageRecord> installed;
  ParseStanzas(ReadFile(kStatus), installed);
  if (lists.empty()) {
    *source = kStatus;
    return installed;
  }
  std::vector<PackageRecord> all, out;
  for (const std::string& file : lists) ParseStanzas(Run(std::string(kAptHelper) + " cat-file '" + file + "'"), all);
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, const PackageRecord*> by_name;
  for (const PackageRecord& r : installed) by_name.emplace(r.name, &r);
  for (PackageRecord& r : all) {
    if (!seen.insert(r.name).second) continue;
    if (r.description.empty()) {
      if (auto it = by_name.find(r.name); it != by_name.end()) r.description = it->second->description;
    }
    out.push_back(std::move(r));
  }
  *source = "the apt package lists (" + std::to_string(lists.size()) + " files in " + kLists + ")";
  return out;
}

}  // namespace internal

// A JSON-lines file to read instead of $QUARNEL_CORPUS and the machine's
// records (a benchmark's --corpus=FILE flag); set it before Records().
inline std::string& CorpusPath() {
  static std::string path;
  return path;
}

inline const std::vector<PackageRecord>& Records() {
  static const std::vector<PackageRecord> records = [] {
    std::string source;
    std::vector<PackageRecord> out;
    const char* env = std::getenv("QUARNEL_CORPUS");
    const std::string path = !CorpusPath().empty() ? CorpusPath() : env != nullptr ? env : "";
    if (!path.empty()) {
      source = path;
      out = internal::FromJsonLines(path);
    } else {
      out = internal::FromMachine(&source);
    }
    std::fprintf(stderr, "corpus: %s, %zu records\n", source.c_str(), out.size());
    return out;
  }();
  return records;
}

// Takes --corpus=FILE out of a benchmark's command line into CorpusPath(),
// before the rest goes to benchmark::Initialize.
inline void TakeCorpusFlag(int* argc, char** argv) {
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
      CorpusPath() = argv[i] + 9;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
}

// The summary and the long description of each record, as one text ending
// in a newline.
inline const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const PackageRecord& r : Records()) out.push_back(r.summary + "\n" + r.description + "\n");
    return out;
  }();
  return texts;
}

// The long descriptions that are not empty.
inline const std::vector<std::string>& Descriptions() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const PackageRecord& r : Records()) {
      if (!r.description.empty()) out.push_back(r.description);
    }
    return out;
  }();
  return texts;
}

// `n` distinct random lower-case words of 3 to 12 bytes, sorted (the same
// set for the same `n`).
inline std::vector<std::string> RandomKeys(size_t n) {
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

// `n` distinct word-like keys, sorted: 1 to 4 syllables and an optional
// ending, so that keys share prefixes and suffixes the way the terms of a
// text field do.
inline std::vector<std::string> WordKeys(size_t n) {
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

// Texts of 10 to 40 words drawn from a 5,000-word vocabulary ("w" and a
// number), small word numbers far more frequent than large ones; the same
// sequence in every run. next() gives the generator's next raw number, for
// other values drawn in the same sequence.
class SkewedText {
 public:
  SkewedText() {
    for (int i = 0; i < kWords; ++i) vocab_.push_back("w" + std::to_string(i * 7919 % 100003));
  }
  uint64_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }
  std::string next_text() {
    std::string text;
    const uint32_t len = 10 + next() % 31;
    for (uint32_t k = 0; k < len; ++k) {
      const uint64_t r = next() % kWords;
      text += vocab_[r * r / kWords];
      text += ' ';
    }
    return text;
  }

 private:
  static constexpr int kWords = 5000;
  std::vector<std::string> vocab_;
  uint64_t x_ = 88172645463325252ull;
};

}  // namespace bench_corpus

/*
 * Builds and reads a term dictionary section in which an FST maps keys to ordinals and a parallel
 * store holds one TermInfo per ordinal. The builder numbers keys by arrival and matches infos to
 * them purely by position, so its checks compare the two counts. Reading starts from the footer at
 * the end of the section, which gives the split between FST and store. A lookup by key then goes
 * through the FST to an ordinal and on to the store, while ord_to_term walks the FST the other
 * way, from ordinal to bytes.
 */
#include "termdict/term_dictionary.h"

#include <string>

namespace quarnel {

namespace {

constexpr uint64_t kFooterLen = 12;  // L (u64) + dictionary type (u32)

Error Corrupt(const std::string& what) {
  return Error::DataCorruption("Term dictionary is corrupted: " + what);
}

}  // namespace

// ---------------------------------------------------------------------------
// Builder

TermDictionaryBuilder::TermDictionaryBuilder(ByteWriter* out) : out_(out), fst_(out) {}

// The key count before the insert serves as the ordinal, so the first key gets 0.
Status TermDictionaryBuilder::insert_key(std::span<const uint8_t> key) {
  return fst_.insert(key, fst_.num_keys());
}

Status TermDictionaryBuilder::add_term_info(const TermInfo& info) {
  // With two keys and two infos stored, a third info has no key to belong to and is refused.
  if (store_.num_terms() >= fst_.num_keys()) {
    return Error::Internal("term info added before its term");
  }
  return store_.push(info);
}

Status TermDictionaryBuilder::insert(std::span<const uint8_t> key, const TermInfo& info) {
  // A refused key returns here before its info is pushed, which keeps later infos lined up with
  // their ordinals.
  RETURN_IF_ERROR(insert_key(key));
  return add_term_info(info);
}

Status TermDictionaryBuilder::finish() {
  if (store_.num_terms() != fst_.num_keys()) {
    return Error::Internal("term dictionary finished with " + std::to_string(fst_.num_keys()) +
                           " terms but " + std::to_string(store_.num_terms()) + " term infos");
  }
  // The FST has to be completed before the store is written, because Open takes the FST from the
  // front of the section and the store from right behind it.
  RETURN_IF_ERROR(fst_.finish());
  ASSIGN_OR_RETURN(uint64_t store_len, store_.serialize(out_));
  RETURN_IF_ERROR(out_->write_u64_le(store_len));
  return out_->write_u32_le(static_cast<uint32_t>(TermDictionaryType::kFst));
}

// ---------------------------------------------------------------------------
// Reader

Result<TermDictionary> TermDictionary::Open(OwnedBytes section) {
  if (section.size() < 4) return Corrupt("shorter than its dictionary type");
  const uint32_t type = LoadU32Le(section.data() + section.size() - 4);
  if (type == static_cast<uint32_t>(TermDictionaryType::kSSTable)) {
    return Error::DataCorruption("Unsupported dictionary type, compiled quarnel with Fst, but got SSTable");
  }
  if (type != static_cast<uint32_t>(TermDictionaryType::kFst)) {
    return Error::DataCorruption("Unsupported dictionary type, found " + std::to_string(type));
  }
  if (section.size() < kFooterLen) return Corrupt("shorter than its footer");
  const uint64_t store_len = LoadU64Le(section.data() + section.size() - kFooterLen);
  // This bound keeps the next subtraction from wrapping. For a 100-byte section with store_len 30,
  // fst_len is 58, the store spans bytes 58 to 88 and the footer takes the last 12.
  if (store_len > section.size() - kFooterLen) return Corrupt("term info store beyond the start");
  const uint64_t fst_len = section.size() - kFooterLen - store_len;
  TermDictionary dict;
  ASSIGN_OR_RETURN(dict.store_, TermInfoStore::Open(section.slice(fst_len, fst_len + store_len)));
  ASSIGN_OR_RETURN(dict.fst_, fst::Fst::Open(section.slice(0, fst_len)));
  // num_terms() reports the store's count while keys resolve through the FST, so both must agree.
  if (dict.fst_.num_keys() != dict.store_.num_terms()) {
    return Corrupt("the FST has " + std::to_string(dict.fst_.num_keys()) + " terms, the store " +
                   std::to_string(dict.store_.num_terms()));
  }
  return dict;
}

TermDictionary TermDictionary::Empty() {
  // Built once, on the first call, by writing a section without keys and opening it; callers get
  // copies.
  static const TermDictionary kEmpty = [] {
    VecWriter w;
    TermDictionaryBuilder b(&w);
    Status s = b.finish();
    assert(s.ok());
    (void)s;
    auto r = Open(OwnedBytes::FromVector(w.take()));
    assert(r.ok());
    return std::move(r).value();
  }();
  return kEmpty;
}

Result<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key) const {
  ASSIGN_OR_RETURN(std::optional<uint64_t> ord, fst_.get(key));
  // An absent key is an empty optional, not an error.
  if (!ord) return std::optional<TermInfo>();
  ASSIGN_OR_RETURN(TermInfo info, store_.get(*ord));
  return std::optional<TermInfo>(info);
}

Result<bool> TermDictionary::ord_to_term(uint64_t ord, std::string* key) const {
  key->clear();
  if (ord >= num_terms()) return false;
  // Ordinal outputs grow with the input byte, so at each node the term lies
  // below the last transition whose output does not exceed what is left.
  fst::Node node;
  if (!fst_.decode(fst_.root_addr(), &node)) return fst::CorruptFstNode();
  uint64_t left = ord;
  while (true) {
    // A key ending here sorts before its extensions, so it is tested before any transition is
    // followed.
    if (node.is_final && node.final_output == left) return true;
    uint32_t pick = node.ntrans;
    // With outputs 0 and 2 and left at 1, the scan picks the first transition and stops at the
    // second.
    for (uint32_t i = 0; i < node.ntrans; ++i) {
      if (node.output(i) > left) break;
      pick = i;
    }
    // No transition fits what is left; *key may already hold a partial prefix.
    if (pick == node.ntrans) return false;
    left -= node.output(pick);
    key->push_back(static_cast<char>(node.input(pick)));
    uint64_t target = 0;
    if (!node.target(pick, &target) || !fst_.decode(target, &node)) return fst::CorruptFstNode();
  }
}

}  // namespace quarnel

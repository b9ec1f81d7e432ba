// Index bytes: a committed index as one byte array, and an in-memory index
// opened from one. A site builds its index where it has a folder and threads
// (Node), ships the bytes, and searches them where it has neither (a page).
//
// The array holds the files of the last commit exactly as they are stored
// ("meta.json" and every file of its segments, footers included), so the
// same bytes open in every build of the engine. Layout, little-endian:
//
//   "QRNLIDX" 0x00        8 bytes of magic
//   u32 version           1
//   u32 file count
//   per file:  u32 name length, name (UTF-8), u64 length, content
//   u32 CRC-32 of every byte before it
//
// Reading checks everything before it keeps anything: the magic, the
// version, every length against the bytes left, the names (plain file
// names, each once), the checksum, that "meta.json" is there and that every
// file it names is there. Errors are data-corruption errors that begin with
// "Malformed index bytes: ".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "index/index.h"

namespace quarnel {

// The files of the commit that "meta.json" names now, read under the meta
// lock (as garbage collection runs), so a merge ending meanwhile deletes
// none of them.
Result<std::vector<uint8_t>> WriteIndexBytes(const Index& index);

// An index in memory holding the files of `bytes`; a writer may add to it.
Result<Index> OpenIndexFromBytes(std::span<const uint8_t> bytes);

}  // namespace quarnel

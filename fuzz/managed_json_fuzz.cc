// ".managed.json": the files the index created, read when a managed
// directory is opened and rewritten by garbage collection.
#include <memory>

#include "directory/managed_directory.h"
#include "directory/ram_directory.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ram = std::make_unique<RamDirectory>();
  if (!ram->atomic_write(".managed.json", std::span<const uint8_t>(data, size)).ok()) return 0;
  if (!ram->atomic_write("meta.json", std::span<const uint8_t>()).ok()) return 0;
  auto managed = ManagedDirectory::Wrap(std::move(ram));
  if (!managed.ok()) return 0;
  (void)managed->list_managed_files();
  (void)managed->garbage_collect([] { return std::set<std::string>{"meta.json"}; });
  return 0;
}

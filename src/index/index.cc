/*
 * Builds Index handles over a directory, either by writing a first meta file or by reading the one
 * that is there. The folder and RAM variants only prepare a directory and pass it to Create, Open
 * or OpenOrCreate, which lead to a ManagedDirectory paired with a fresh segment inventory. Whether
 * an index exists depends solely on the presence of the meta file, and a handle is constructed
 * only after that file was written or parsed without error. The later metadata calls read the
 * directory again each time instead of keeping a copy.
 */
#include "index/index.h"

#include <sys/stat.h>

#include <cerrno>

#include "directory/directory_error.h"
#include "directory/file_system.h"
#include "directory/mmap_directory.h"
#include "directory/ram_directory.h"

namespace quarnel {

// Each call makes a separate manager and the constructor calls it twice, so an analyzer registered
// for indexed text is not thereby registered for fast-field text.
std::shared_ptr<TokenizerManager> Index::NewTokenizerManager() {
  auto manager = std::make_shared<TokenizerManager>();
  RegisterStemmingAnalyzers(*manager);
  return manager;
}

Result<bool> Index::Exists(const Directory& directory) { return directory.exists(kMetaFileName); }

namespace {

// Whether nothing is at `path` (a missing folder holds no index).
bool NothingAt(const std::string& path) {
  struct stat st;
  // Only ENOENT counts as absent. Any other stat failure, such as a denied permission, gives
  // false, so ExistsInDir goes on to open the path instead of answering that there is no index.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Creates the folder and its missing parents; an existing folder is fine
// (and a path that is not a folder fails when it is opened).
Status CreateFoldersOf(const std::string& path) {
  Status s = CreateFolders(path);
  if (!s.ok()) return CreateDirectoryIoError(path, s.error().detail());
  return OkStatus();
}

}  // namespace

Result<bool> Index::ExistsInDir(const std::string& path) {
  if (NothingAt(path)) return false;
  ASSIGN_OR_RETURN(MmapDirectory dir, MmapDirectory::Open(path));
  return Exists(dir);
}

Result<Index> Index::Create(std::unique_ptr<Directory> directory,
                            std::shared_ptr<const Schema> schema, IndexSettings settings) {
  // Asked before wrapping, so a refused Create returns before Wrap or SaveMetas gets to the
  // directory.
  ASSIGN_OR_RETURN(bool exists, Exists(*directory));
  if (exists) return Error::IndexAlreadyExists();
  ASSIGN_OR_RETURN(ManagedDirectory managed, ManagedDirectory::Wrap(std::move(directory)));
  IndexMeta meta;
  meta.index_settings = settings;
  // Copied, not moved, because the returned handle takes the same pointer below.
  meta.schema = schema;
  RETURN_IF_ERROR(SaveMetas(meta, managed));
  return Index(std::move(managed), std::move(schema), settings, SegmentMetaInventory::Create());
}

Result<Index> Index::CreateInRam(std::shared_ptr<const Schema> schema, IndexSettings settings) {
  return Create(std::make_unique<RamDirectory>(), std::move(schema), settings);
}

Result<Index> Index::CreateInDir(const std::string& path, std::shared_ptr<const Schema> schema,
                                 IndexSettings settings) {
  RETURN_IF_ERROR(CreateFoldersOf(path));
  ASSIGN_OR_RETURN(MmapDirectory dir, MmapDirectory::Open(path));
  return Create(dir.clone(), std::move(schema), settings);
}

Result<Index> Index::Open(std::unique_ptr<Directory> directory) {
  ASSIGN_OR_RETURN(ManagedDirectory managed, ManagedDirectory::Wrap(std::move(directory)));
  auto inventory = SegmentMetaInventory::Create();
  ASSIGN_OR_RETURN(IndexMeta meta, LoadMetas(managed, *inventory));
  return Index(std::move(managed), std::move(meta.schema), meta.index_settings,
               std::move(inventory));
}

Result<Index> Index::OpenInDir(const std::string& path) {
  ASSIGN_OR_RETURN(MmapDirectory dir, MmapDirectory::Open(path));
  return Open(dir.clone());
}

Result<Index> Index::OpenOrCreate(std::unique_ptr<Directory> directory,
                                  std::shared_ptr<const Schema> schema, IndexSettings settings) {
  // This has to come first, since both branches move the directory away.
  ASSIGN_OR_RETURN(bool exists, Exists(*directory));
  if (!exists) return Create(std::move(directory), std::move(schema), settings);
  ASSIGN_OR_RETURN(Index index, Open(std::move(directory)));
  // Compares the schemas by value, not by pointer. The settings argument plays no part here: an
  // existing index keeps those stored in its meta file.
  if (!(*index.schema() == *schema)) return Error::Schema(kSchemaMismatch);
  return index;
}

Result<Index> Index::OpenOrCreateInDir(const std::string& path,
                                       std::shared_ptr<const Schema> schema, IndexSettings settings) {
  RETURN_IF_ERROR(CreateFoldersOf(path));
  ASSIGN_OR_RETURN(MmapDirectory dir, MmapDirectory::Open(path));
  return OpenOrCreate(dir.clone(), std::move(schema), settings);
}

// Passing the handle's own inventory lets a segment record equal to one still in use be shared
// instead of duplicated.
Result<IndexMeta> Index::load_metas() const { return LoadMetas(directory_, *inventory_); }

Status Index::save_metas(const IndexMeta& meta) const { return SaveMetas(meta, directory_); }

Result<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  ASSIGN_OR_RETURN(IndexMeta meta, load_metas());
  return std::move(meta.segments);
}

Result<std::vector<SegmentId>> Index::searchable_segment_ids() const {
  ASSIGN_OR_RETURN(std::vector<SegmentMeta> metas, searchable_segment_metas());
  std::vector<SegmentId> ids;
  ids.reserve(metas.size());
  for (const auto& m : metas) ids.push_back(m.id());
  return ids;
}

}  // namespace quarnel

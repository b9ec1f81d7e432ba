/*
 * Keeps a persistent list of the files the engine created and deletes from it those no longer in
 * use. Wrap loads the list from storage, and the writing methods add a path to it before the file
 * itself is written, so a crash in between leaves at most a listed name without a file. Each
 * change rewrites the whole list while the write lock is held. Reading strips the footer that the
 * writer from open_write appended.
 */
#include "directory/managed_directory.h"

#include "common/json.h"
#include "common/mutex.h"
#include "directory/footer.h"

namespace quarnel {

// Held through a shared_ptr by a directory and its clones, so a file registered through one is
// seen by the others. The set mirrors the stored list, and mu also serialises the rewrites of that
// list.
struct ManagedDirectory::State {
  mutable SharedMutex mu;
  std::set<std::string> managed QUARNEL_GUARDED_BY(mu);
};

namespace {

// Only the last path component counts: "seg/.tmp1" is never managed, while ".seg/a.idx" is,
// because its name is "a.idx".
bool IsNeverManaged(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.starts_with('.');
}

Error ManagedFileCorruption(const std::string& why) {
  return DataCorruptionError(kManagedFileName, "Managed file cannot be deserialized: " + why + ". ");
}

}  // namespace

Result<ManagedDirectory> ManagedDirectory::Wrap(std::unique_ptr<Directory> directory) {
  std::set<std::string> managed;
  auto content = directory->atomic_read(kManagedFileName);
  if (content.ok()) {
    std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    auto json = ParseJson(text);
    if (!json.ok()) return ManagedFileCorruption(JsonErrorText(json.error()));
    if (!json->is_array()) {
      return ManagedFileCorruption(std::string("invalid type: ") + json->type_name() +
                                   ", expected a sequence");
    }
    // A repeated name in the list does no harm, since the set keeps one copy.
    for (const Json& v : json->as_array()) {
      if (!v.is_string()) {
        return ManagedFileCorruption(std::string("invalid type: ") + v.type_name() +
                                     ", expected a string");
      }
      managed.insert(v.as_string());
    }
  } else if (!IsFileDoesNotExist(content.error())) {
    // Only a missing file may stand for an empty list. Taking another read failure as empty would
    // let the next registration overwrite the real list.
    return std::move(content).error();
  }
  auto state = std::make_shared<State>();
  {
    // Not shared yet: the lock only keeps the rule uniform.
    WriterLock lock(state->mu);
    state->managed = std::move(managed);
  }
  return ManagedDirectory(std::shared_ptr<const Directory>(std::move(directory)), std::move(state));
}

// Callers hold the state's write lock, so a newer list is not overwritten by an older one. The set
// iterates in sorted order: "b" and "a" give ["a","b"] and a newline. The write goes straight to
// directory_, because this class's own atomic_write would try to take the same lock again.
Status ManagedDirectory::SaveManagedFiles(const std::set<std::string>& files) const {
  JsonArray arr;
  arr.reserve(files.size());
  for (const auto& f : files) arr.emplace_back(f);
  std::string text = Json(std::move(arr)).dump();
  text.push_back('\n');
  return directory_->atomic_write(kManagedFileName, text);
}

Status ManagedDirectory::register_file_as_managed(std::string_view path) const {
  return register_files_as_managed({std::string(path)});
}

Status ManagedDirectory::register_files_as_managed(const std::vector<std::string>& paths) const {
  WriterLock l(state_->mu);
  // Taken before the inserts below, which would make the set non-empty.
  const bool was_empty = state_->managed.empty();
  std::vector<std::string> added;
  for (const std::string& path : paths) {
    // The order of the two tests matters: a dot name must not reach insert. Only names that are
    // new here go into added, so undoing a failed save leaves earlier registrations alone.
    if (!IsNeverManaged(path) && state_->managed.insert(path).second) added.push_back(path);
  }
  if (added.empty()) return OkStatus();
  Status saved = SaveManagedFiles(state_->managed);
  if (!saved.ok()) {
    // Keep the in-memory set equal to what is on disk.
    for (const std::string& path : added) state_->managed.erase(path);
    return saved;
  }
  if (was_empty) {
    // The first managed files: make the new ".managed.json" entry durable.
    RETURN_IF_ERROR(directory_->sync_directory());
  }
  return OkStatus();
}

std::set<std::string> ManagedDirectory::list_managed_files() const {
  SharedLock l(state_->mu);
  return state_->managed;
}

Result<GarbageCollectionResult> ManagedDirectory::garbage_collect(
    const std::function<std::set<std::string>()>& living_files) const {
  std::vector<std::string> to_delete;
  {
    // The meta lock first, the list lock after: the meta lock may wait
    // (for a reader opening a commit, say), and registrations must not wait
    // behind it for the list. The list is read, and the living files taken,
    // once both are held: a file registered after that is not collected,
    // and one registered before was among the living files of its writer.
    ASSIGN_OR_RETURN(DirectoryLock meta_lock, directory_->acquire_lock(MetaLock()));
    SharedLock l(state_->mu);
    std::set<std::string> living = living_files();
    // Walking the managed set, not the folder, is what protects foreign files: a file never
    // registered cannot become a candidate.
    for (const auto& f : state_->managed) {
      if (living.find(f) == living.end()) to_delete.push_back(f);
    }
  }
  // Both locks are released by now, so slow deletions hold up neither readers of the meta file nor
  // registrations.
  GarbageCollectionResult result;
  for (const auto& f : to_delete) {
    Status s = directory_->delete_file(f);
    if (s.ok() || IsFileDoesNotExist(s.error())) {
      result.deleted_files.push_back(f);
    } else {
      result.failed_to_delete_files.push_back(f);
    }
  }
  if (!result.deleted_files.empty()) {
    WriterLock l(state_->mu);
    for (const auto& f : result.deleted_files) state_->managed.erase(f);
    // The deletions are made durable before the list forgets the names. In the other order a crash
    // could bring back a file that no list names, and no later collection would remove it.
    RETURN_IF_ERROR(directory_->sync_directory());
    RETURN_IF_ERROR(SaveManagedFiles(state_->managed));
  }
  return result;
}

Result<WritePtr> ManagedDirectory::open_write(std::string_view path) const {
  RETURN_IF_ERROR(register_file_as_managed(path));
  ASSIGN_OR_RETURN(WritePtr inner, directory_->open_write(path));
  return WritePtr(std::make_unique<FooterWriter>(std::move(inner)));
}

Status ManagedDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  RETURN_IF_ERROR(register_file_as_managed(path));
  return directory_->atomic_write(path, data);
}

Result<FileSlice> ManagedDirectory::open_read(std::string_view path) const {
  // The wrapped directory returns the file with its footer, which Extract then cuts off.
  ASSIGN_OR_RETURN(FileSlice file, directory_->open_read(path));
  auto footer = Footer::Extract(file);
  if (!footer.ok()) {
    const Error& e = footer.error();
    // Extract knows only the bytes, so its I/O errors are rebuilt here to name the path.
    if (e.kind() == ErrorKind::kIo) return OpenReadIoError(path, e.detail());
    return std::move(footer).error();
  }
  RETURN_IF_ERROR(footer->first.CheckCompatible());
  return std::move(footer->second);
}

Result<bool> ManagedDirectory::validate_checksum(std::string_view path) const {
  // Goes to the wrapped directory because this class's open_read would drop the footer that holds
  // the expected CRC.
  ASSIGN_OR_RETURN(FileSlice file, directory_->open_read(path));
  return ValidateChecksum(file);
}

std::unique_ptr<Directory> ManagedDirectory::clone() const {
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Directory>(new ManagedDirectory(directory_, state_));
}

}  // namespace quarnel

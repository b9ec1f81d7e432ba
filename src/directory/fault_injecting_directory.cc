/*
 * Wraps a directory and its writers so that a chosen operation fails on purpose. Before each
 * forwarded operation the wrapper asks a FaultPlan, which counts the steps of the selected kinds
 * and returns an error when the armed one is reached. The directory and the writers it opens share
 * one plan, so the count runs on across files. The check comes first, so an injected failure
 * leaves the wrapped object untouched.
 */
#include "directory/fault_injecting_directory.h"

namespace quarnel {

namespace {

const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kOpenRead: return "open";
    case FaultKind::kOpenWrite: return "open_write";
    case FaultKind::kWrite: return "write";
    case FaultKind::kFlush: return "flush";
    case FaultKind::kSync: return "fsync";
    case FaultKind::kRename: return "rename";
    case FaultKind::kDelete: return "delete";
  }
  return "?";
}

class FaultInjectingWriter final : public FileWriter {
 public:
  FaultInjectingWriter(WritePtr inner, std::shared_ptr<FaultPlan> plan, std::string path)
      : inner_(std::move(inner)), plan_(std::move(plan)), path_(std::move(path)) {}

  Status write(const uint8_t* data, size_t len) override {
    RETURN_IF_ERROR(plan_->step(FaultKind::kWrite, path_));
    return inner_->write(data, len);
  }
  using ByteWriter::write;
  Status flush() override {
    RETURN_IF_ERROR(plan_->step(FaultKind::kFlush, path_));
    return inner_->flush();
  }
  uint64_t written() const override { return inner_->written(); }
  Status terminate() override {
    // Finishing a file counts as a sync step, the same kind that sync_directory() uses.
    RETURN_IF_ERROR(plan_->step(FaultKind::kSync, path_));
    return inner_->terminate();
  }

 private:
  WritePtr inner_;
  std::shared_ptr<FaultPlan> plan_;
  std::string path_;
};

}  // namespace

void FaultPlan::arm(uint64_t nth, uint32_t mask, bool sticky) {
  steps_.store(0);
  fired_.store(false);
  mask_.store(mask);
  sticky_.store(sticky);
  // Stored last because step() reads it first: a step that sees the new number also sees the new
  // mask and sticky setting. An nth of 0 turns injection off.
  nth_.store(nth);
}

Status FaultPlan::step(FaultKind kind, std::string_view path) {
  uint64_t nth = nth_.load();
  // Kinds are bits in the mask, and steps outside it are not counted at all.
  if (nth == 0 || (mask_.load() & static_cast<uint32_t>(kind)) == 0) return OkStatus();
  // fetch_add returns the old count, so numbering starts at 1 and concurrent steps get different
  // numbers. With nth = 3 and a mask of writes and syncs, two writes pass and the following
  // terminate() fails. Step 4 then succeeds, unless the plan is sticky, in which case it and every
  // later counted step fail too.
  uint64_t n = steps_.fetch_add(1) + 1;
  if (n == nth || (sticky_.load() && n > nth)) {
    fired_.store(true);
    return Error::Io(std::string("Injected fault: ") + KindName(kind) + " " + std::string(path));
  }
  return OkStatus();
}

Result<std::shared_ptr<const FileHandle>> FaultInjectingDirectory::get_file_handle(std::string_view path) const {
  RETURN_IF_ERROR(plan_->step(FaultKind::kOpenRead, path));
  return inner_->get_file_handle(path);
}

Status FaultInjectingDirectory::delete_file(std::string_view path) const {
  RETURN_IF_ERROR(plan_->step(FaultKind::kDelete, path));
  return inner_->delete_file(path);
}

Result<WritePtr> FaultInjectingDirectory::open_write(std::string_view path) const {
  RETURN_IF_ERROR(plan_->step(FaultKind::kOpenWrite, path));
  ASSIGN_OR_RETURN(WritePtr inner, inner_->open_write(path));
  // The path is copied into the writer, which may outlive the caller's string_view and needs it
  // for its error texts.
  return WritePtr(std::make_unique<FaultInjectingWriter>(std::move(inner), plan_, std::string(path)));
}

Result<std::vector<uint8_t>> FaultInjectingDirectory::atomic_read(std::string_view path) const {
  RETURN_IF_ERROR(plan_->step(FaultKind::kOpenRead, path));
  return inner_->atomic_read(path);
}

Status FaultInjectingDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  // The whole replacement is a single step of the rename kind, so a fault here leaves the old
  // content in place.
  RETURN_IF_ERROR(plan_->step(FaultKind::kRename, path));
  return inner_->atomic_write(path, data);
}

Status FaultInjectingDirectory::sync_directory() const {
  RETURN_IF_ERROR(plan_->step(FaultKind::kSync, "."));
  return inner_->sync_directory();
}

}  // namespace quarnel

#include "os/privileged_fs.h"

#include <utility>

namespace os {

// Windows starts no privileged run for a user (it has no authorisation helper): nothing here
// is ever reached, and each call says so.
namespace {
constexpr int kNotSupported = 50;  // ERROR_NOT_SUPPORTED
IoError not_supported() { return IoError::system(kNotSupported); }
}  // namespace

SourceFile::SourceFile(SourceFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}
SourceFile::~SourceFile() = default;

Result<SourceFile> open_source_file(const std::filesystem::path&, UserId) {
  return std::unexpected(not_supported());
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept {
  path_ = std::move(other.path_);
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}
OpenedFolder::~OpenedFolder() = default;

Result<OpenedFolder> OpenedFolder::open(const std::filesystem::path&) {
  return std::unexpected(not_supported());
}
Result<SourceFile> OpenedFolder::open_source(const std::filesystem::path&, UserId) const {
  return std::unexpected(not_supported());
}
Status OpenedFolder::copy_in(const SourceFile&, const std::filesystem::path&,
                             std::optional<Permissions>) const {
  return std::unexpected(not_supported());
}
Status OpenedFolder::write_new(const std::filesystem::path&, std::string_view) const {
  return std::unexpected(not_supported());
}
Result<std::string> OpenedFolder::read(const std::filesystem::path&) const {
  return std::unexpected(not_supported());
}
Status OpenedFolder::rename(const std::filesystem::path&, const std::filesystem::path&,
                            bool) const {
  return std::unexpected(not_supported());
}
Status OpenedFolder::remove(const std::filesystem::path&) const {
  return std::unexpected(not_supported());
}
Status OpenedFolder::flush_file(const std::filesystem::path&) const {
  return std::unexpected(not_supported());
}
Status OpenedFolder::flush() const { return std::unexpected(not_supported()); }

Result<OpenedFolder> open_folder_for(const std::filesystem::path&, UserId) {
  return std::unexpected(not_supported());
}

}  // namespace os

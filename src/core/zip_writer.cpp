/*
 * Collects a ZIP archive in a string through libarchive's write callback. Call create, then add
 * for each entry, then finish once as the last call, since it moves the bytes out. A writer that
 * has been moved from has no state and must not be used.
 */
#include "core/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>

namespace calyvane {

// Lives on the heap so that the address of bytes, which libarchive holds, survives a move of the
// writer.
struct ZipWriter::State {
  archive* a = nullptr;
  std::string bytes;
  bool finished = false;

  ~State() {
    // Freeing an unfinished archive can still write through the callback; bytes is destroyed only
    // after this body.
    if (a != nullptr) archive_write_free(a);
  }
};

namespace {

la_ssize_t append_bytes(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

std::string archive_reason(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown error";
}

}  // namespace

// Defaulted here, where State is complete, because unique_ptr needs that to delete it.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create() {
  ZipWriter w;
  w.state_ = std::make_unique<State>();
  archive* a = archive_write_new();
  if (a == nullptr) return fail_message("zip create: out of memory");
  w.state_->a = a;
  // A last block of 1 byte turns off padding, so the string ends where the archive does.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK || archive_write_zip_set_compression_deflate(a) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open(a, &w.state_->bytes, nullptr, append_bytes, nullptr) != ARCHIVE_OK) {
    return fail_message("zip create: " + archive_reason(a));
  }
  return w;
}

Result<void> ZipWriter::add(std::string_view name, std::string_view content, std::time_t modified) {
  archive* a = state_->a;
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  // libarchive wants a terminated string, which a string_view does not promise.
  const std::string path(name);
  archive_entry_set_pathname_utf8(entry.get(), path.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
  archive_entry_set_mtime(entry.get(), modified, 0);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
    return fail_message(fmt::format("zip entry {}: {}", name, archive_reason(a)));
  }
  const la_ssize_t written = archive_write_data(a, content.data(), content.size());
  if (written < 0 || static_cast<std::size_t>(written) != content.size()) {
    return fail(AppError::from_io(std::make_error_code(std::errc::io_error), archive_reason(a)));
  }
  return {};
}

Result<std::string> ZipWriter::finish() {
  // Closing writes the central directory into bytes, so it must succeed before they are handed
  // over.
  if (archive_write_close(state_->a) != ARCHIVE_OK) {
    return fail_message("zip finish: " + archive_reason(state_->a));
  }
  state_->finished = true;
  return std::move(state_->bytes);
}

}  // namespace calyvane

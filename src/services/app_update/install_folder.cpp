#include "services/app_update/install_folder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace calyvane::app_update {
namespace fs = std::filesystem;
namespace {

bool safe_version_name(std::string_view v) {
  if (v.empty() || v == "." || v == ".." || v.starts_with('.') || v == "current") return false;
  for (char c : v)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == '_')) return false;
  return true;
}

// True when the relative path stays inside the folder it is relative to.
bool stays_inside(std::string_view p) {
  if (p.empty() || p.starts_with('/')) return false;
  fs::path rel(p);
  int depth = 0;
  for (const auto& part : rel) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::expected<ArchiveReader, std::string> open_package(std::string_view package) {
  ArchiveReader in(archive_read_new(), archive_read_free);
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_zip(in.get());
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("unpack: {}", archive_error_string(in.get())));
  return in;
}

std::string too_many_entries(std::uint64_t max) { return fmt::format("unpack: the package holds more than {} entries", max); }
std::string too_many_bytes(std::uint64_t max) { return fmt::format("unpack: the package unpacks to more than {} bytes", max); }

// The bytes the entries say they hold, read once through the archive
// before anything is written; more entries or bytes than allowed stop the
// reading there.
std::expected<std::uint64_t, std::string> survey(std::string_view package, const UnpackLimits& limits) {
  auto in = open_package(package);
  if (!in) return std::unexpected(in.error());
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(in->get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(fmt::format("unpack: {}", archive_error_string(in->get())));
    if (++entries > limits.max_entries) return std::unexpected(too_many_entries(limits.max_entries));
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      bytes += static_cast<std::uint64_t>(archive_entry_size(entry));
      if (bytes > limits.max_bytes) return std::unexpected(too_many_bytes(limits.max_bytes));
    }
  }
  return bytes;
}

// The folder itself, or the closest of its parents that exists (the root
// may not have been made yet).
fs::path nearest_existing(fs::path folder) {
  std::error_code ec;
  while (!fs::exists(folder, ec) && folder.has_parent_path() && folder.parent_path() != folder) folder = folder.parent_path();
  return folder;
}

std::optional<std::uint64_t> free_bytes(const fs::path& folder, const UnpackLimits& limits) {
  if (limits.free_space) return limits.free_space(folder);
  std::error_code ec;
  const auto info = fs::space(folder, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(info.available);
}

std::expected<void, std::string> unpack(const fs::path& dest, std::string_view package, const UnpackLimits& limits) {
  auto opened = open_package(package);
  if (!opened) return std::unexpected(opened.error());
  ArchiveReader in = std::move(*opened);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  // Entry names are checked here and then made absolute under the new
  // folder, so only the ".." guard of the writer applies.
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // The survey trusted the entries' own sizes; what is written is counted
  // here, so an entry holding more than it said cannot pass either.
  std::uint64_t entries = 0;
  std::uint64_t written = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(fmt::format("unpack: {}", archive_error_string(in.get())));
    if (++entries > limits.max_entries) return std::unexpected(too_many_entries(limits.max_entries));
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (!stays_inside(name)) return std::unexpected(fmt::format("unpack: entry leaves the folder: {}", name));
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!stays_inside(hard)) return std::unexpected(fmt::format("unpack: link leaves the folder: {}", name));
      archive_entry_set_hardlink(entry, (dest / hard).c_str());
    }
    if (const char* sym = archive_entry_symlink(entry)) {
      // Link targets may only go down: a chain of links that each climb a
      // little could otherwise add up to a way out.
      bool climbs = false;
      for (const auto& part : fs::path(sym))
        if (part == "..") climbs = true;
      if (std::string_view(sym).starts_with('/') || climbs || !stays_inside(sym))
        return std::unexpected(fmt::format("unpack: link leaves the folder: {}", name));
    }
    archive_entry_set_pathname(entry, (dest / name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::unexpected(fmt::format("unpack: {}", archive_error_string(out.get())));
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      written += size;
      if (written > limits.max_bytes || offset < 0 || static_cast<std::uint64_t>(offset) + size > limits.max_bytes)
        return std::unexpected(too_many_bytes(limits.max_bytes));
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
        return std::unexpected(fmt::format("unpack: {}", archive_error_string(out.get())));
    }
    if (r != ARCHIVE_EOF) return std::unexpected(fmt::format("unpack: {}", archive_error_string(in.get())));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected(fmt::format("unpack: {}", archive_error_string(out.get())));
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> unpack_and_switch(const fs::path& root, std::string_view version,
                                                       std::string_view package, const UnpackLimits& limits) {
  if (!safe_version_name(version)) return std::unexpected(fmt::format("install: invalid version \"{}\"", version));
  auto needed = survey(package, limits);
  if (!needed) return std::unexpected(needed.error());
  // A file system that cannot tell its free space is not held against the
  // install; the unpack still stops at the byte bound.
  if (const auto free = free_bytes(nearest_existing(root), limits); free && *free < *needed + limits.keep_free_bytes) {
    return std::unexpected(fmt::format("install: not enough free space in {}: {} bytes needed and {} kept free, {} free",
                                       root.string(), *needed, limits.keep_free_bytes, *free));
  }
  std::error_code ec;
  auto staging = root / fmt::format(".{}.partial", version);
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(fmt::format("install: {}: {}", staging.string(), ec.message()));
  if (auto r = unpack(staging, package, limits); !r) {
    fs::remove_all(staging, ec);
    return std::unexpected(r.error());
  }
  auto target = root / std::string(version);
  fs::remove_all(target, ec);
  fs::rename(staging, target, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return std::unexpected(fmt::format("install: {}: {}", target.string(), ec.message()));
  }
  // The new link is made aside and renamed over the old one, so "current"
  // always names a whole version.
  auto link_tmp = root / ".current.new";
  fs::remove(link_tmp, ec);
  fs::create_directory_symlink(std::string(version), link_tmp, ec);
  if (!ec) fs::rename(link_tmp, root / "current", ec);
  if (ec) return std::unexpected(fmt::format("install: switching the current link: {}", ec.message()));
  return target;
}

}  // namespace calyvane::app_update

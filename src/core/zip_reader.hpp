#pragma once
// Reads ZIP archives from a file: the end record (also in its ZIP64 form)
// and the central directory, then any member as a stream of its
// decompressed bytes whose CRC-32 is checked when the stream ends.
//
// Members stored or compressed with Deflate, BZip2, LZMA, XZ or Zstandard
// are decoded by libarchive, Deflate64 (which libarchive cannot read) by
// our own decoder; the directory is read here, since libarchive tells
// neither a member's method nor where its bytes lie. Encrypted members and
// other methods fail to open, and archives split over several disks are
// refused. Nothing is held in memory beyond the directory and the buffers
// of an open member, so a member's size is bounded only by what its reader
// takes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace calyvane {

// The ZIP method numbers this reader decodes.
enum class ZipMethod : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Deflate64 = 9,
  BZip2 = 12,
  Lzma = 14,
  Zstandard = 93,
  Xz = 95,
};

struct ZipEntryInfo {
  std::string name;  // as stored: "/" separated, not checked in any way
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // as declared; the data may differ
  std::uint64_t local_header_offset = 0;

  bool encrypted() const { return (flags & 0x1) != 0; }
};

class ZipMemberStream {
 public:
  virtual ~ZipMemberStream() = default;
  // Up to `n` decompressed bytes; 0 at the end, once the CRC-32 matched.
  // Fails on damaged data, a CRC-32 mismatch or a read error.
  virtual std::expected<std::size_t, std::string> read(char* out, std::size_t n) = 0;
};

class ZipArchiveReader {
 public:
  static std::expected<ZipArchiveReader, std::string> open(const std::filesystem::path& path);

  std::size_t size() const { return entries_.size(); }
  // Members in central-directory order.
  const ZipEntryInfo& entry(std::size_t i) const { return entries_.at(i); }
  std::expected<std::unique_ptr<ZipMemberStream>, std::string> open_member(std::size_t i) const;

 private:
  std::filesystem::path path_;
  std::uint64_t file_size_ = 0;
  std::vector<ZipEntryInfo> entries_;
};

// The CRC-32 of ZIP and gzip, continued from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t n);

}  // namespace calyvane

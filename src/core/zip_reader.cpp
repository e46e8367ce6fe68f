/*
 * Opens a ZIP archive by searching backwards for its end record, loads the central directory into
 * entries, and later streams single members from the file. Each member passes through a chain:
 * RawSource hands out its compressed bytes, a Decoder expands them, and CheckedMember sums the
 * output and compares it with the directory's CRC-32 at the end. Offsets and sizes taken from the
 * archive are compared with the file size before the directory or a member's data is read.
 * Failures travel back as text in std::expected.
 */
#include "core/zip_reader.hpp"

#include <array>
#include <fstream>
#include <optional>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <zlib.h>

#include "core/deflate64.hpp"

namespace calyvane {

namespace {

// Signatures are compared after a little-endian read, so the file's bytes 50 4B 05 06 come out as
// 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
// The comment's length is a 16-bit field, so the end record starts within the last 22 + 65535 =
// 65557 bytes of the file.
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kCentralEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// A directory larger than this is not a wallpaper archive.
constexpr std::uint64_t kMaxDirectoryBytes = 64ull << 20;
constexpr std::size_t kInputBuffer = 65536;

std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

// Built from single bytes, so neither the alignment of p nor the machine's byte order matters. The
// caller makes sure that enough bytes follow p.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) { return std::uint32_t(le16(p)) | (std::uint32_t(le16(p + 2)) << 16); }
std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32); }

// Returns exactly n bytes or fails; a short read is never passed on. The buffer is allocated
// before reading, so n must be bounded by the caller.
std::expected<std::string, std::string> read_at(std::ifstream& in, std::uint64_t offset, std::size_t n) {
  std::string buf(n, '\0');
  // A failed earlier read leaves its error flags set, and the seek would then do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(buf.data(), static_cast<std::streamsize>(n));
  if (!in || static_cast<std::size_t>(in.gcount()) != n) return bad("unexpected end of archive");
  return buf;
}

const unsigned char* bytes(const std::string& s, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

// The compressed bytes of one member, in order, from the file.
class RawSource {
 public:
  // A failed open or seek is not reported here; it shows up as a short count in the first read of
  // a member that has bytes.
  RawSource(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length)
      : in_(path, std::ios::binary), left_(length) {
    in_.seekg(static_cast<std::streamoff>(offset));
  }
  std::expected<std::size_t, std::string> read(char* buf, std::size_t cap) {
    if (left_ == 0) return std::size_t{0};
    // Capping at left_ keeps the decoder from running into the next member's header. With 100
    // bytes left and a 65536-byte buffer, 100 are read, and the next call returns 0 as the end.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, left_));
    in_.read(buf, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (got != want) return bad("unexpected end of archive");
    left_ -= got;
    return got;
  }

 private:
  std::ifstream in_;
  std::uint64_t left_;
};

// What CheckedMember needs of a decompressor: up to n bytes for each call, 0 at the end of the
// data, or an error.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::expected<std::size_t, std::string> read(char* out, std::size_t n) = 0;
};

class Deflate64Member final : public Decoder {
 public:
  // The decoder's callback holds a plain pointer to the source. Keeping the source on the heap
  // gives it a fixed address, and src_ must stay declared before dec_ so that it is built first
  // and destroyed last.
  explicit Deflate64Member(RawSource src)
      : src_(std::make_unique<RawSource>(std::move(src))),
        dec_([s = src_.get()](char* b, std::size_t c) { return s->read(b, c); }) {}
  std::expected<std::size_t, std::string> read(char* out, std::size_t n) override { return dec_.read(out, n); }

 private:
  std::unique_ptr<RawSource> src_;
  Deflate64Decoder dec_;
};

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A local header for libarchive's streaming reader, made from the central
// directory (which is what the archive's readers trust): the sizes and
// CRC-32 stated in front, no data descriptor to look for, and a plain
// name, since the member's own name plays no part in decoding it.
std::string local_header_for(const ZipEntryInfo& e) {
  // A size of exactly 0xFFFFFFFF also needs ZIP64, because that value in the 32-bit field is the
  // marker for "see the extra field".
  const bool zip64 = e.compressed_size >= 0xFFFFFFFF || e.uncompressed_size >= 0xFFFFFFFF;
  std::string h;
  put32(h, kLocalSignature);
  put16(h, zip64 ? 45 : 20);
  put16(h, static_cast<std::uint16_t>(e.flags & 0x0002));  // only the LZMA end-marker flag matters
  put16(h, e.method);
  put16(h, 0);     // time
  // A DOS date packs the day in the low 5 bits, the month in the next 4 and the years since 1980
  // above: (1 << 5) | 1 = 0x21.
  put16(h, 0x21);  // 1980-01-01
  put32(h, e.crc32);
  put32(h, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.compressed_size));
  put32(h, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.uncompressed_size));
  put16(h, 1);
  // The extra field takes 2 bytes of id, 2 of length and two 8-byte sizes, 20 in all. The header
  // is thus 30 + 1 = 31 bytes long, or 51 with ZIP64.
  put16(h, zip64 ? 20 : 0);
  h += 'm';
  if (zip64) {
    put16(h, 0x0001);
    put16(h, 16);
    // The uncompressed size comes first here, the reverse of the order in the fixed part of the
    // header.
    put64(h, e.uncompressed_size);
    put64(h, e.compressed_size);
  }
  return h;
}

// Every method but Deflate64 is decoded by libarchive, fed one member at a
// time: the made-up local header, then the member's compressed bytes.
class LibarchiveDecoder final : public Decoder {
 public:
  LibarchiveDecoder(RawSource src, std::string header)
      : src_(std::move(src)), header_(std::move(header)), buf_(kInputBuffer) {}
  ~LibarchiveDecoder() override {
    if (a_) archive_read_free(a_);
  }

  // Call once, before read, and only when the object has its final address: libarchive keeps this
  // as the callback's argument. After a failure the destructor still frees the handle.
  std::expected<void, std::string> start() {
    a_ = archive_read_new();
    if (!a_) return bad("libarchive could not start");
    archive_read_support_format_zip_streamable(a_);
    if (archive_read_open(a_, this, nullptr, &LibarchiveDecoder::on_read, nullptr) != ARCHIVE_OK) return failure();
    archive_entry* entry = nullptr;
    // Warnings are let through, since the member may still decode; the more severe codes are more
    // negative and fail.
    if (archive_read_next_header(a_, &entry) < ARCHIVE_WARN) return failure();
    return {};
  }

  std::expected<std::size_t, std::string> read(char* out, std::size_t n) override {
    const la_ssize_t got = archive_read_data(a_, out, n);
    if (got < 0) return failure();
    return static_cast<std::size_t>(got);
  }

 private:
  // A read error of our own goes before libarchive's text, because it is the cause and libarchive
  // only sees that the callback failed.
  std::unexpected<std::string> failure() const {
    const char* text = a_ ? archive_error_string(a_) : nullptr;
    if (!source_error_.empty()) return bad(source_error_);
    return bad(text ? text : "libarchive error");
  }

  // Called by libarchive whenever it wants more input. The first call hands over the header and
  // later ones the member's data; 0 bytes tell it that the input has ended. The buffers belong to
  // this object, so the pointer stays good until the next call refills buf_.
  static la_ssize_t on_read(archive*, void* self, const void** buffer) {
    auto* d = static_cast<LibarchiveDecoder*>(self);
    if (!d->header_sent_) {
      d->header_sent_ = true;
      *buffer = d->header_.data();
      return static_cast<la_ssize_t>(d->header_.size());
    }
    auto got = d->src_.read(d->buf_.data(), d->buf_.size());
    if (!got) {
      d->source_error_ = got.error();
      return -1;
    }
    *buffer = d->buf_.data();
    return static_cast<la_ssize_t>(*got);
  }

  RawSource src_;
  std::string header_;
  bool header_sent_ = false;
  std::vector<char> buf_;
  std::string source_error_;
  archive* a_ = nullptr;
};

// Passes decoded bytes on at once and judges them only at the end, so a caller must not rely on
// the content before read has returned 0. Ask for at least one byte each time: a count of 0 from
// the decoder is taken as the end.
class CheckedMember final : public ZipMemberStream {
 public:
  CheckedMember(std::unique_ptr<Decoder> decoder, std::uint32_t expected_crc)
      : decoder_(std::move(decoder)), expected_(expected_crc) {}

  std::expected<std::size_t, std::string> read(char* out, std::size_t n) override {
    if (done_) return std::size_t{0};
    auto got = decoder_->read(out, n);
    if (!got) return got;
    if (*got > 0) {
      crc_ = crc32_update(crc_, out, *got);
      return got;
    }
    if (crc_ != expected_) return bad(fmt::format("CRC-32 mismatch (expected {:08x}, got {:08x})", expected_, crc_));
    // Set only after a match, so further reads return 0 without touching the decoder again.
    done_ = true;
    return std::size_t{0};
  }

 private:
  std::unique_ptr<Decoder> decoder_;
  std::uint32_t expected_;
  std::uint32_t crc_ = 0;
  bool done_ = false;
};

// Reads the ZIP64 extra field into the values the directory entry left at
// their all-ones marker.
void apply_zip64_extra(std::string_view extra, ZipEntryInfo& e, bool big_usize, bool big_csize, bool big_offset) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data()) + at;
    const std::uint16_t id = le16(p), len = le16(p + 2);
    // A field that claims more than the extra data holds ends the search, since no later field
    // could be located.
    if (at + 4 + len > extra.size()) return;
    if (id == 0x0001) {
      std::size_t k = 4;
      if (big_usize && k + 8 <= 4u + len) e.uncompressed_size = le64(p + k), k += 8;
      if (big_csize && k + 8 <= 4u + len) e.compressed_size = le64(p + k), k += 8;
      if (big_offset && k + 8 <= 4u + len) e.local_header_offset = le64(p + k), k += 8;
      return;
    }
    at += 4 + len;
  }
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t n) {
  // zlib's is several times faster than a plain table; it takes at most
  // 4 GiB per call.
  while (n > 0) {
    // Each call takes at most 1 GiB, which fits zlib's length type: 2.5 GiB go through as 1, 1 and
    // 0.5 GiB. With n = 0 the given crc comes back unchanged.
    const auto take = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(data), take));
    data += take;
    n -= take;
  }
  return crc;
}

std::expected<ZipArchiveReader, std::string> ZipArchiveReader::open(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return bad("cannot open the archive");
  std::error_code ec;
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return bad(ec.message());
  if (file_size < kEndSize) return bad("no end of central directory record");

  // The end record: the last signature whose comment reaches the file's end.
  const std::uint64_t tail_len = std::min<std::uint64_t>(file_size, kEndSize + kMaxComment);
  auto tail = read_at(in, file_size - tail_len, static_cast<std::size_t>(tail_len));
  if (!tail) return std::unexpected(tail.error());
  std::optional<std::size_t> end_at;
  // Starts at the last place where a whole record fits and counts down to 0; a 22-byte tail is
  // tried only at 0. The comment length is checked too, because the signature's bytes may also
  // occur inside a comment.
  for (std::size_t i = tail->size() - kEndSize + 1; i-- > 0;) {
    if (le32(bytes(*tail, i)) == kEndSignature && i + kEndSize + le16(bytes(*tail, i + 20)) <= tail->size()) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return bad("no end of central directory record");
  const unsigned char* end = bytes(*tail, *end_at);
  std::uint64_t disk = le16(end + 4), cd_disk = le16(end + 6), on_disk = le16(end + 8), total = le16(end + 10);
  std::uint64_t cd_size = le32(end + 12), cd_offset = le32(end + 16);
  const std::uint64_t end_pos = file_size - tail_len + *end_at;

  // The ZIP64 locator, if there is one, is the 20 bytes right before the end record. Without its
  // signature the archive is an ordinary one and the values read above stand.
  if (end_pos >= 20) {
    auto locator = read_at(in, end_pos - 20, 20);
    if (locator && le32(bytes(*locator)) == kZip64LocatorSignature) {
      if (le32(bytes(*locator, 4)) != 0 || le32(bytes(*locator, 16)) > 1) return bad("multi-disk archives are not supported");
      const std::uint64_t z64_at = le64(bytes(*locator, 8));
      if (z64_at > file_size - 56) return bad("ZIP64 end record out of range");
      auto z64 = read_at(in, z64_at, 56);
      if (!z64) return std::unexpected(z64.error());
      if (le32(bytes(*z64)) != kZip64EndSignature) return bad("ZIP64 end record missing");
      // The ZIP64 record replaces all six values, not just those at their marker.
      disk = le32(bytes(*z64, 16));
      cd_disk = le32(bytes(*z64, 20));
      on_disk = le64(bytes(*z64, 24));
      total = le64(bytes(*z64, 32));
      cd_size = le64(bytes(*z64, 40));
      cd_offset = le64(bytes(*z64, 48));
    }
  }
  if (disk != 0 || cd_disk != 0 || on_disk != total) return bad("multi-disk archives are not supported");
  // These checks come before the read because cd_size decides how much memory is allocated.
  if (cd_size > kMaxDirectoryBytes) return bad("central directory too large");
  // The offset is compared first so that the subtraction cannot wrap below zero.
  if (cd_offset > file_size || cd_size > file_size - cd_offset) return bad("central directory out of range");
  // An entry takes at least 46 bytes, so a 100-byte directory can hold no more than 2.
  if (total > cd_size / kCentralEntrySize) return bad("central directory shorter than its entry count");

  auto cd = read_at(in, cd_offset, static_cast<std::size_t>(cd_size));
  if (!cd) return std::unexpected(cd.error());
  ZipArchiveReader reader;
  reader.path_ = path;
  reader.file_size_ = file_size;
  std::size_t at = 0;
  for (std::uint64_t k = 0; k < total; ++k) {
    if (at + kCentralEntrySize > cd->size() || le32(bytes(*cd, at)) != kCentralSignature)
      return bad("damaged central directory");
    const unsigned char* p = bytes(*cd, at);
    ZipEntryInfo e;
    e.flags = le16(p + 8);
    e.method = le16(p + 10);
    e.crc32 = le32(p + 16);
    e.compressed_size = le32(p + 20);
    e.uncompressed_size = le32(p + 24);
    const std::size_t name_len = le16(p + 28), extra_len = le16(p + 30), comment_len = le16(p + 32);
    e.local_header_offset = le32(p + 42);
    // The three lengths come from the file and must fit before the name and extra field are cut
    // out.
    if (at + kCentralEntrySize + name_len + extra_len + comment_len > cd->size()) return bad("damaged central directory");
    e.name = cd->substr(at + kCentralEntrySize, name_len);
    // The flags are worked out from the 32-bit values before the call overwrites them.
    apply_zip64_extra(std::string_view(*cd).substr(at + kCentralEntrySize + name_len, extra_len), e,
                      e.uncompressed_size == 0xFFFFFFFF, e.compressed_size == 0xFFFFFFFF,
                      e.local_header_offset == 0xFFFFFFFF);
    reader.entries_.push_back(std::move(e));
    at += kCentralEntrySize + name_len + extra_len + comment_len;
  }
  return reader;
}

// Opens the file anew for each member, so streams have their own read positions and do not disturb
// each other. The stream keeps no reference to this reader.
std::expected<std::unique_ptr<ZipMemberStream>, std::string> ZipArchiveReader::open_member(std::size_t i) const {
  if (i >= entries_.size()) return bad("no such member");
  const ZipEntryInfo& e = entries_[i];
  if (e.encrypted()) return bad(fmt::format("{}: encrypted members are not supported", e.name));

  std::ifstream in(path_, std::ios::binary);
  if (!in) return bad("cannot open the archive");
  // The inner minimum stops the subtraction from wrapping for a file under 30 bytes: at 22 bytes
  // only offset 0 passes, and the read below then fails.
  if (e.local_header_offset > file_size_ - std::min<std::uint64_t>(file_size_, kLocalHeaderSize))
    return bad(fmt::format("{}: local header out of range", e.name));
  auto local = read_at(in, e.local_header_offset, kLocalHeaderSize);
  if (!local) return std::unexpected(local.error());
  if (le32(bytes(*local)) != kLocalSignature) return bad(fmt::format("{}: local header missing", e.name));
  // The name and extra lengths are taken from the local header, as its extra field may differ from
  // the directory's. With the header at 100, a 9-byte name and 4 extra bytes, the data starts at
  // 100 + 30 + 9 + 4 = 143.
  const std::uint64_t data_at = e.local_header_offset + kLocalHeaderSize + le16(bytes(*local, 26)) + le16(bytes(*local, 28));
  if (data_at > file_size_ || e.compressed_size > file_size_ - data_at)
    return bad(fmt::format("{}: data out of range", e.name));

  RawSource src(path_, data_at, e.compressed_size);
  std::unique_ptr<Decoder> decoder;
  switch (static_cast<ZipMethod>(e.method)) {
    case ZipMethod::Deflate64:
      decoder = std::make_unique<Deflate64Member>(std::move(src));
      break;
    case ZipMethod::Stored:
    case ZipMethod::Deflate:
    case ZipMethod::BZip2:
    case ZipMethod::Lzma:
    case ZipMethod::Xz:
    case ZipMethod::Zstandard: {
      auto lib = std::make_unique<LibarchiveDecoder>(std::move(src), local_header_for(e));
      // Started while the pointer still has its own type, since Decoder has no start.
      if (auto started = lib->start(); !started) return bad(fmt::format("{}: {}", e.name, started.error()));
      decoder = std::move(lib);
      break;
    }
    default:
      return bad(fmt::format("{}: unsupported compression method {}", e.name, e.method));
  }
  return std::unique_ptr<ZipMemberStream>(std::make_unique<CheckedMember>(std::move(decoder), e.crc32));
}

}  // namespace calyvane

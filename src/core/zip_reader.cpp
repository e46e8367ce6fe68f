#include "core/zip_reader.hpp"

#include <array>
#include <fstream>
#include <optional>

#include <bzlib.h>
#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "core/deflate64.hpp"

namespace calyvane {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kCentralEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// A directory larger than this is not a wallpaper archive.
constexpr std::uint64_t kMaxDirectoryBytes = 64ull << 20;
constexpr std::size_t kInputBuffer = 65536;
// What the XZ decoder may allocate (the presets need at most 64 MiB).
constexpr std::uint64_t kXzMemoryLimit = 256ull << 20;

std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) { return std::uint32_t(le16(p)) | (std::uint32_t(le16(p + 2)) << 16); }
std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32); }

std::expected<std::string, std::string> read_at(std::ifstream& in, std::uint64_t offset, std::size_t n) {
  std::string buf(n, '\0');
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
  RawSource(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length)
      : in_(path, std::ios::binary), left_(length) {
    in_.seekg(static_cast<std::streamoff>(offset));
  }
  std::expected<std::size_t, std::string> read(char* buf, std::size_t cap) {
    if (left_ == 0) return std::size_t{0};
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

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::expected<std::size_t, std::string> read(char* out, std::size_t n) = 0;
};

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(RawSource src) : src_(std::move(src)) {}
  std::expected<std::size_t, std::string> read(char* out, std::size_t n) override { return src_.read(out, n); }

 private:
  RawSource src_;
};

class Deflate64Member final : public Decoder {
 public:
  explicit Deflate64Member(RawSource src)
      : src_(std::make_unique<RawSource>(std::move(src))),
        dec_([s = src_.get()](char* b, std::size_t c) { return s->read(b, c); }) {}
  std::expected<std::size_t, std::string> read(char* out, std::size_t n) override { return dec_.read(out, n); }

 private:
  std::unique_ptr<RawSource> src_;
  Deflate64Decoder dec_;
};

// The common loop of the library decoders: refill the input when it ran
// dry, run one step, and stop at the stream's end or when output came.
class StreamDecoder : public Decoder {
 public:
  explicit StreamDecoder(RawSource src) : src_(std::move(src)), in_(kInputBuffer) {}

  std::expected<std::size_t, std::string> read(char* out, std::size_t n) override {
    if (ended_ || n == 0) return std::size_t{0};
    while (true) {
      if (in_pos_ == in_len_ && !in_eof_) {
        auto got = src_.read(in_.data(), in_.size());
        if (!got) return std::unexpected(got.error());
        in_pos_ = 0;
        in_len_ = *got;
        in_eof_ = *got == 0;
      }
      std::size_t used = 0, produced = 0;
      auto step = run(in_.data() + in_pos_, in_len_ - in_pos_, out, n, used, produced);
      if (!step) return std::unexpected(step.error());
      in_pos_ += used;
      if (*step) ended_ = true;
      if (produced > 0 || ended_) return produced;
      if (in_eof_ && in_pos_ == in_len_ && used == 0) return bad("compressed data ends early");
    }
  }

 protected:
  // One decoding step; true once the stream has ended.
  virtual std::expected<bool, std::string> run(const char* in, std::size_t in_n, char* out, std::size_t out_n,
                                               std::size_t& used, std::size_t& produced) = 0;
  bool input_finished() const { return in_eof_; }

  RawSource src_;
  std::vector<char> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  bool in_eof_ = false;
  bool ended_ = false;
};

class DeflateDecoder final : public StreamDecoder {
 public:
  using StreamDecoder::StreamDecoder;
  ~DeflateDecoder() override {
    if (ready_) inflateEnd(&z_);
  }
  std::expected<bool, std::string> start() {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return bad("zlib could not start");
    ready_ = true;
    return true;
  }

 protected:
  std::expected<bool, std::string> run(const char* in, std::size_t in_n, char* out, std::size_t out_n,
                                       std::size_t& used, std::size_t& produced) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = static_cast<uInt>(std::min<std::size_t>(in_n, UINT32_MAX));
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out_n, UINT32_MAX));
    const uInt in_before = z_.avail_in, out_before = z_.avail_out;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    used = in_before - z_.avail_in;
    produced = out_before - z_.avail_out;
    if (rc == Z_STREAM_END) return true;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return false;
    return bad(fmt::format("deflate data is damaged ({})", z_.msg ? z_.msg : "zlib error"));
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

class BZip2Decoder final : public StreamDecoder {
 public:
  using StreamDecoder::StreamDecoder;
  ~BZip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&bz_);
  }
  std::expected<bool, std::string> start() {
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return bad("libbzip2 could not start");
    ready_ = true;
    return true;
  }

 protected:
  std::expected<bool, std::string> run(const char* in, std::size_t in_n, char* out, std::size_t out_n,
                                       std::size_t& used, std::size_t& produced) override {
    bz_.next_in = const_cast<char*>(in);
    bz_.avail_in = static_cast<unsigned>(std::min<std::size_t>(in_n, UINT32_MAX));
    bz_.next_out = out;
    bz_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out_n, UINT32_MAX));
    const unsigned in_before = bz_.avail_in, out_before = bz_.avail_out;
    const int rc = BZ2_bzDecompress(&bz_);
    used = in_before - bz_.avail_in;
    produced = out_before - bz_.avail_out;
    if (rc == BZ_STREAM_END) return true;
    if (rc == BZ_OK) return false;
    return bad(fmt::format("bzip2 data is damaged (code {})", rc));
  }

 private:
  bz_stream bz_{};
  bool ready_ = false;
};

// XZ streams, and the LZMA method through liblzma's .lzma reader: the
// member's own 4-byte header and properties become the 13-byte header
// that reader expects.
class LzmaDecoder final : public StreamDecoder {
 public:
  using StreamDecoder::StreamDecoder;
  ~LzmaDecoder() override { lzma_end(&s_); }

  std::expected<bool, std::string> start_xz() {
    if (lzma_stream_decoder(&s_, kXzMemoryLimit, 0) != LZMA_OK) return bad("liblzma could not start");
    return true;
  }
  // `end_marker`: the member's flag that its data ends with a marker (the
  // size is then not given to the reader).
  std::expected<bool, std::string> start_lzma(std::uint64_t declared_size, bool end_marker) {
    std::array<char, 4> head{};
    auto got = src_.read(head.data(), head.size());
    if (!got || *got != head.size()) return bad("LZMA header missing");
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    const std::uint16_t props_size = le16(h + 2);
    if (props_size != 5) return bad(fmt::format("LZMA properties of {} bytes", props_size));
    std::string alone(13, '\0');
    auto props = src_.read(alone.data(), 5);
    if (!props || *props != 5) return bad("LZMA properties missing");
    const std::uint64_t size = end_marker ? UINT64_MAX : declared_size;
    for (int i = 0; i < 8; ++i) alone[5 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    if (lzma_alone_decoder(&s_, kXzMemoryLimit) != LZMA_OK) return bad("liblzma could not start");
    header_ = std::move(alone);
    return true;
  }

 protected:
  std::expected<bool, std::string> run(const char* in, std::size_t in_n, char* out, std::size_t out_n,
                                       std::size_t& used, std::size_t& produced) override {
    if (!header_.empty()) {
      // The made-up header goes in before the member's own bytes.
      s_.next_in = reinterpret_cast<const std::uint8_t*>(header_.data());
      s_.avail_in = header_.size();
      s_.next_out = reinterpret_cast<std::uint8_t*>(out);
      s_.avail_out = out_n;
      const lzma_ret rc = lzma_code(&s_, LZMA_RUN);
      if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return bad(fmt::format("LZMA header refused (code {})", static_cast<int>(rc)));
      header_.erase(0, header_.size() - s_.avail_in);
      used = 0;
      produced = out_n - s_.avail_out;
      return false;
    }
    s_.next_in = reinterpret_cast<const std::uint8_t*>(in);
    s_.avail_in = in_n;
    s_.next_out = reinterpret_cast<std::uint8_t*>(out);
    s_.avail_out = out_n;
    const lzma_ret rc = lzma_code(&s_, input_finished() ? LZMA_FINISH : LZMA_RUN);
    used = in_n - s_.avail_in;
    produced = out_n - s_.avail_out;
    if (rc == LZMA_STREAM_END) return true;
    if (rc == LZMA_OK || (rc == LZMA_BUF_ERROR && !input_finished())) return false;
    return bad(fmt::format("LZMA/XZ data is damaged (code {})", static_cast<int>(rc)));
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
  std::string header_;
};

class ZstdDecoder final : public StreamDecoder {
 public:
  using StreamDecoder::StreamDecoder;
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
  std::expected<bool, std::string> start() {
    d_ = ZSTD_createDStream();
    if (!d_ || ZSTD_isError(ZSTD_initDStream(d_))) return bad("zstd could not start");
    return true;
  }

 protected:
  std::expected<bool, std::string> run(const char* in, std::size_t in_n, char* out, std::size_t out_n,
                                       std::size_t& used, std::size_t& produced) override {
    ZSTD_inBuffer ib{in, in_n, 0};
    ZSTD_outBuffer ob{out, out_n, 0};
    const std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    used = ib.pos;
    produced = ob.pos;
    if (ZSTD_isError(rc)) return bad(fmt::format("zstd data is damaged ({})", ZSTD_getErrorName(rc)));
    return rc == 0;  // a frame ended
  }

 private:
  ZSTD_DStream* d_ = nullptr;
};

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
    done_ = true;
    return std::size_t{0};
  }

 private:
  std::unique_ptr<Decoder> decoder_;
  std::uint32_t expected_;
  std::uint32_t crc_ = 0;
  bool done_ = false;
};

template <typename D, typename... Args>
std::expected<std::unique_ptr<Decoder>, std::string> started(std::unique_ptr<D> d,
                                                             std::expected<bool, std::string> (D::*start)(Args...),
                                                             Args... args) {
  auto ok = ((*d).*start)(args...);
  if (!ok) return std::unexpected(ok.error());
  return std::unique_ptr<Decoder>(std::move(d));
}

// Reads the ZIP64 extra field into the values the directory entry left at
// their all-ones marker.
void apply_zip64_extra(std::string_view extra, ZipEntryInfo& e, bool big_usize, bool big_csize, bool big_offset) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data()) + at;
    const std::uint16_t id = le16(p), len = le16(p + 2);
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

  if (end_pos >= 20) {
    auto locator = read_at(in, end_pos - 20, 20);
    if (locator && le32(bytes(*locator)) == kZip64LocatorSignature) {
      if (le32(bytes(*locator, 4)) != 0 || le32(bytes(*locator, 16)) > 1) return bad("multi-disk archives are not supported");
      const std::uint64_t z64_at = le64(bytes(*locator, 8));
      if (z64_at > file_size - 56) return bad("ZIP64 end record out of range");
      auto z64 = read_at(in, z64_at, 56);
      if (!z64) return std::unexpected(z64.error());
      if (le32(bytes(*z64)) != kZip64EndSignature) return bad("ZIP64 end record missing");
      disk = le32(bytes(*z64, 16));
      cd_disk = le32(bytes(*z64, 20));
      on_disk = le64(bytes(*z64, 24));
      total = le64(bytes(*z64, 32));
      cd_size = le64(bytes(*z64, 40));
      cd_offset = le64(bytes(*z64, 48));
    }
  }
  if (disk != 0 || cd_disk != 0 || on_disk != total) return bad("multi-disk archives are not supported");
  if (cd_size > kMaxDirectoryBytes) return bad("central directory too large");
  if (cd_offset > file_size || cd_size > file_size - cd_offset) return bad("central directory out of range");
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
    if (at + kCentralEntrySize + name_len + extra_len + comment_len > cd->size()) return bad("damaged central directory");
    e.name = cd->substr(at + kCentralEntrySize, name_len);
    apply_zip64_extra(std::string_view(*cd).substr(at + kCentralEntrySize + name_len, extra_len), e,
                      e.uncompressed_size == 0xFFFFFFFF, e.compressed_size == 0xFFFFFFFF,
                      e.local_header_offset == 0xFFFFFFFF);
    reader.entries_.push_back(std::move(e));
    at += kCentralEntrySize + name_len + extra_len + comment_len;
  }
  return reader;
}

std::expected<std::unique_ptr<ZipMemberStream>, std::string> ZipArchiveReader::open_member(std::size_t i) const {
  if (i >= entries_.size()) return bad("no such member");
  const ZipEntryInfo& e = entries_[i];
  if (e.encrypted()) return bad(fmt::format("{}: encrypted members are not supported", e.name));

  std::ifstream in(path_, std::ios::binary);
  if (!in) return bad("cannot open the archive");
  if (e.local_header_offset > file_size_ - std::min<std::uint64_t>(file_size_, kLocalHeaderSize))
    return bad(fmt::format("{}: local header out of range", e.name));
  auto local = read_at(in, e.local_header_offset, kLocalHeaderSize);
  if (!local) return std::unexpected(local.error());
  if (le32(bytes(*local)) != kLocalSignature) return bad(fmt::format("{}: local header missing", e.name));
  const std::uint64_t data_at = e.local_header_offset + kLocalHeaderSize + le16(bytes(*local, 26)) + le16(bytes(*local, 28));
  if (data_at > file_size_ || e.compressed_size > file_size_ - data_at)
    return bad(fmt::format("{}: data out of range", e.name));

  RawSource src(path_, data_at, e.compressed_size);
  std::expected<std::unique_ptr<Decoder>, std::string> decoder;
  switch (static_cast<ZipMethod>(e.method)) {
    case ZipMethod::Stored:
      decoder = std::make_unique<StoredDecoder>(std::move(src));
      break;
    case ZipMethod::Deflate:
      decoder = started(std::make_unique<DeflateDecoder>(std::move(src)), &DeflateDecoder::start);
      break;
    case ZipMethod::Deflate64:
      decoder = std::make_unique<Deflate64Member>(std::move(src));
      break;
    case ZipMethod::BZip2:
      decoder = started(std::make_unique<BZip2Decoder>(std::move(src)), &BZip2Decoder::start);
      break;
    case ZipMethod::Lzma:
      decoder = started<LzmaDecoder, std::uint64_t, bool>(std::make_unique<LzmaDecoder>(std::move(src)),
                                                          &LzmaDecoder::start_lzma, e.uncompressed_size,
                                                          (e.flags & 0x2) != 0);
      break;
    case ZipMethod::Xz:
      decoder = started(std::make_unique<LzmaDecoder>(std::move(src)), &LzmaDecoder::start_xz);
      break;
    case ZipMethod::Zstandard:
      decoder = started(std::make_unique<ZstdDecoder>(std::move(src)), &ZstdDecoder::start);
      break;
    default:
      return bad(fmt::format("{}: unsupported compression method {}", e.name, e.method));
  }
  if (!decoder) return bad(fmt::format("{}: {}", e.name, decoder.error()));
  return std::unique_ptr<ZipMemberStream>(std::make_unique<CheckedMember>(std::move(*decoder), e.crc32));
}

}  // namespace calyvane

#include "core/deflate64.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace calyvane {
namespace {

// Raw deflate by zlib. Deflate64 reads it the same as long as no match is
// 258 bytes long (the one length whose code Deflate64 gave extra bits), so
// the text below has no long runs.
std::string raw_deflate(const std::string& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string text() {
  std::string t;
  for (int i = 0; i < 4000; ++i) t += "loop " + std::to_string(i * 7919 % 10007) + " of the sea; ";
  return t;
}

// Decodes `packed`, handing the input out `feed` bytes at a time and
// asking for `piece` bytes per read.
std::expected<std::string, std::string> decode(const std::string& packed, std::size_t feed, std::size_t piece) {
  std::size_t at = 0;
  Deflate64Decoder d([&](char* buf, std::size_t cap) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min({cap, feed, packed.size() - at});
    std::copy_n(packed.data() + at, n, buf);
    at += n;
    return n;
  });
  std::string out;
  std::string buf(piece, '\0');
  while (true) {
    auto got = d.read(buf.data(), buf.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    out.append(buf.data(), *got);
  }
}

TEST(Deflate64Decoder, ReadsStoredFixedAndDynamicBlocksInAnyPieces) {
  const std::string t = text();
  const struct {
    const char* label;
    int level;
    int strategy;
  } kinds[] = {{"stored", 0, Z_DEFAULT_STRATEGY}, {"fixed", 6, Z_FIXED}, {"dynamic", 9, Z_DEFAULT_STRATEGY}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.label);
    const std::string packed = raw_deflate(t, k.level, k.strategy);
    for (const auto& [feed, piece] : {std::pair<std::size_t, std::size_t>{1 << 16, 1 << 16}, {3, 1}, {7, 5}}) {
      auto out = decode(packed, feed, piece);
      ASSERT_TRUE(out) << out.error();
      EXPECT_TRUE(*out == t);
    }
  }
}

TEST(Deflate64Decoder, TruncatedOrDamagedDataFails) {
  const std::string packed = raw_deflate(text(), 9, Z_DEFAULT_STRATEGY);
  EXPECT_EQ(decode(packed.substr(0, packed.size() / 2), 1 << 16, 1 << 16).error(), "Deflate64 data ends early");
  EXPECT_EQ(decode(std::string("\x07", 1), 1, 1).error(), "invalid block type");
  // A stored block whose length does not match its complement.
  EXPECT_EQ(decode(std::string("\x01\x05\x00\x00\x00", 5), 8, 8).error(),
            "stored block length does not match its complement");
  // A fixed block whose first symbol is a match reaching before the start.
  EXPECT_EQ(decode(std::string("\x03\x02", 2), 8, 8).error(), "distance too far back");
}

}  // namespace
}  // namespace calyvane

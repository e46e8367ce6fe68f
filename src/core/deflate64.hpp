#pragma once
// A decoder of Deflate64 ("enhanced deflate", ZIP method 9), which neither
// zlib nor libarchive reads. It is deflate with three changes: a 64 KiB
// window, length code 285 carrying 16 extra bits (lengths 3..65538), and
// the distance codes 30 and 31 (distances up to 65536).
//
// The decoder pulls compressed bytes from its source as it needs them and
// hands out the decoded bytes in pieces of the caller's size, so a member
// of any size is decoded in fixed memory (the window and one input buffer).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace calyvane {

class Deflate64Decoder {
 public:
  // Fills `buf` with up to `cap` compressed bytes; 0 at the end of the
  // input, or the reason the input could not be read.
  using Source = std::function<std::expected<std::size_t, std::string>(char* buf, std::size_t cap)>;

  explicit Deflate64Decoder(Source source);

  // Up to `n` decoded bytes into `out`; 0 once the last block has ended.
  // A malformed or truncated stream fails with a description.
  std::expected<std::size_t, std::string> read(char* out, std::size_t n);

  // The canonical Huffman code of one alphabet (public for the tables).
  // A lookup table indexed by the next `bits` input bits (as they arrive,
  // lowest first): each entry holds the symbol and its code length, 0 for
  // a code the table does not use.
  struct Huffman {
    int bits = 1;
    std::vector<std::uint32_t> table;
  };

 private:
  enum class Stage { BlockHeader, Stored, Coded, Done };

  std::expected<std::uint32_t, std::string> bits(int need);
  void top_up();
  std::expected<int, std::string> decode(const Huffman& h);
  std::expected<void, std::string> start_block();
  std::expected<void, std::string> read_dynamic_tables();
  void put(char c) {
    window_[pos_ & kWindowMask] = c;
    ++pos_;
  }

  static constexpr std::size_t kWindowSize = 65536;
  static constexpr std::size_t kWindowMask = kWindowSize - 1;

  Source source_;
  std::vector<char> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  bool in_end_ = false;
  std::string source_error_;
  std::uint64_t bit_buf_ = 0;
  int bit_count_ = 0;

  Stage stage_ = Stage::BlockHeader;
  bool last_block_ = false;
  std::uint32_t stored_left_ = 0;
  Huffman lengths_;
  Huffman distances_;
  // A back-reference still being copied when the caller's buffer filled.
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;

  std::vector<char> window_;
  std::uint64_t pos_ = 0;  // bytes decoded so far
};

}  // namespace calyvane

/*
 * Decodes Deflate64 as a state machine that read() drives until the caller's buffer is full or the
 * last block ends. start_block() reads a block's header and readies either a stored length or two
 * Huffman tables; decode() and bits() then take symbols and plain numbers from one shared bit
 * buffer, filled from the source. Each decoded byte goes both to the caller and into the circular
 * window, from which back-references copy. All progress lives in members, so a call may stop in
 * the middle of a block or a copy and the next one carries on there.
 */
#include "core/deflate64.hpp"

#include <algorithm>

namespace calyvane {

namespace {

constexpr int kMaxBits = 15;
constexpr std::size_t kDeflateInputBuffer = 65536;

// Indexed by symbol - 257. Symbol 266 has index 9: base 13 and one extra bit, so length 13 or 14.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Code 285 is where Deflate64 differs: 16 extra bits on a base of 3.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Codes 30 and 31 exist only in Deflate64.
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,   3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code-length code. Those left off the
// end stay 0, meaning unused.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::unexpected<std::string> deflate_error(std::string text) { return std::unexpected(std::move(text)); }

// Builds the code from the lengths of the symbols; an over-subscribed set
// of lengths is malformed. An incomplete code is allowed (a lone distance
// code is common); reading one of its unused codes is an error then.
std::expected<Deflate64Decoder::Huffman, std::string> build(const std::uint8_t* lengths, std::size_t n) {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  for (std::size_t s = 0; s < n; ++s) ++count[lengths[s]];
  // Length 0 marks an unused symbol and must not shift the first codes worked out below.
  count[0] = 0;
  // `left` is the number of codes still free at each length. Lengths 1, 2, 2 leave 1 and then 0, a
  // complete code; 1, 1, 1 gives 2 - 3 = -1 and is refused. `max_len` starts at 1, so an alphabet
  // with no codes still gets a table, of zeros.
  int left = 1, max_len = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return deflate_error("over-subscribed Huffman code");
    if (count[len] != 0) max_len = len;
  }
  std::array<std::uint32_t, kMaxBits + 2> next{};
  // Finds the first code of each length. For lengths 2, 1, 3, 3 these are 0, 10 and 110 in binary,
  // so symbols 0 to 3 get 10, 0, 110 and 111.
  std::uint32_t code = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  Deflate64Decoder::Huffman h;
  h.bits = max_len;
  h.table.assign(std::size_t{1} << max_len, 0);
  for (std::size_t s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    // Codes are sent from their top bit down; the table is indexed by the
    // bits in the order they arrive.
    std::uint32_t c = next[len]++, reversed = 0;
    for (int k = 0; k < len; ++k, c >>= 1) reversed = (reversed << 1) | (c & 1);
    // The low four bits hold the length, at most 15, and the symbol sits above them. As the length
    // is at least 1, a used entry differs from the 0 of an unused one.
    const std::uint32_t entry = (static_cast<std::uint32_t>(s) << 4) | static_cast<std::uint32_t>(len);
    // A short code fills every slot whose low `len` bits match it, whatever bits follow. In a
    // table of 8, the code 10 arrives as index 1 and fills slots 1 and 5.
    for (std::size_t i = reversed; i < h.table.size(); i += std::size_t{1} << len) h.table[i] = entry;
  }
  return h;
}

// Built once, on first use. Symbols 286 and 287 take part only to complete the code; read()
// refuses them as invalid length codes.
const Deflate64Decoder::Huffman& fixed_lengths() {
  static const auto h = [] {
    std::array<std::uint8_t, 288> l{};
    std::fill(l.begin(), l.begin() + 144, 8);
    std::fill(l.begin() + 144, l.begin() + 256, 9);
    std::fill(l.begin() + 256, l.begin() + 280, 7);
    std::fill(l.begin() + 280, l.end(), 8);
    return *build(l.data(), l.size());
  }();
  return h;
}

const Deflate64Decoder::Huffman& fixed_distances() {
  static const auto h = [] {
    std::array<std::uint8_t, 32> l{};
    l.fill(5);
    return *build(l.data(), l.size());
  }();
  return h;
}

}  // namespace

Deflate64Decoder::Deflate64Decoder(Source source)
    : source_(std::move(source)), in_(kDeflateInputBuffer), window_(kWindowSize) {}

// Takes `need` bits, lowest first, reading more input only when the buffer holds too few. A `need`
// of 0 gives 0 and touches no input, which codes without extra bits rely on.
std::expected<std::uint32_t, std::string> Deflate64Decoder::bits(int need) {
  while (bit_count_ < need) {
    if (in_pos_ == in_len_) {
      // An error that top_up() put aside surfaces here, once bits are really missing.
      if (in_end_) return deflate_error(source_error_.empty() ? std::string("Deflate64 data ends early") : source_error_);
      auto got = source_(in_.data(), in_.size());
      if (!got) return deflate_error(got.error());
      in_pos_ = 0;
      in_len_ = *got;
      if (in_len_ == 0) {
        in_end_ = true;
        return deflate_error("Deflate64 data ends early");
      }
    }
    bit_buf_ |= std::uint64_t(static_cast<unsigned char>(in_[in_pos_++])) << bit_count_;
    bit_count_ += 8;
  }
  const auto v = static_cast<std::uint32_t>(bit_buf_ & ((std::uint64_t{1} << need) - 1));
  bit_buf_ >>= need;
  bit_count_ -= need;
  return v;
}

// Reads ahead for decode() without failing itself: the bits already held may be enough to finish
// the stream, so a source error is only stored. The source is asked again only when fewer than 15
// bits, the longest code, are left.
void Deflate64Decoder::top_up() {
  if (in_pos_ == in_len_ && !in_end_ && bit_count_ < kMaxBits) {
    auto got = source_(in_.data(), in_.size());
    in_pos_ = 0;
    in_len_ = got ? *got : 0;
    if (!got) source_error_ = got.error();
    if (in_len_ == 0) in_end_ = true;
  }
  // Up to 56 held bits leave room for one more byte in the 64; beyond that its top bits would be
  // lost.
  while (bit_count_ <= 56 && in_pos_ < in_len_) {
    bit_buf_ |= std::uint64_t(static_cast<unsigned char>(in_[in_pos_++])) << bit_count_;
    bit_count_ += 8;
  }
}

std::expected<int, std::string> Deflate64Decoder::decode(const Huffman& h) {
  top_up();
  // Near the end of the input the missing bits read as zeros; an entry
  // that needs more bits than there are means the data ends early.
  const std::uint32_t entry = h.table[bit_buf_ & ((std::uint64_t{1} << h.bits) - 1)];
  const int len = static_cast<int>(entry & 0xF);
  if (len == 0 || len > bit_count_) {
    if (!source_error_.empty()) return deflate_error(source_error_);
    return deflate_error(len == 0 ? "invalid Huffman code" : "Deflate64 data ends early");
  }
  // Only the symbol's own bits are consumed; the rest of the looked-up bits belong to what
  // follows.
  bit_buf_ >>= len;
  bit_count_ -= len;
  return static_cast<int>(entry >> 4);
}

std::expected<void, std::string> Deflate64Decoder::read_dynamic_tables() {
  auto hlit = bits(5);
  if (!hlit) return std::unexpected(hlit.error());
  auto hdist = bits(5);
  if (!hdist) return std::unexpected(hdist.error());
  auto hclen = bits(4);
  if (!hclen) return std::unexpected(hclen.error());
  const std::size_t nlen = *hlit + 257, ndist = *hdist + 1, ncode = *hclen + 4;
  // With at most 286 here and at most 32 distance codes, `lengths` below can hold both sets.
  if (nlen > 286) return deflate_error("too many length codes");

  std::array<std::uint8_t, 19> code_lengths{};
  for (std::size_t i = 0; i < ncode; ++i) {
    auto v = bits(3);
    if (!v) return std::unexpected(v.error());
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(*v);
  }
  auto lencode = build(code_lengths.data(), code_lengths.size());
  if (!lencode) return std::unexpected(lencode.error());

  // Both sets of lengths are read as one run, because a repeat may begin in the first and end in
  // the second.
  std::array<std::uint8_t, 286 + 32> lengths{};
  std::size_t i = 0;
  while (i < nlen + ndist) {
    auto sym = decode(*lencode);
    if (!sym) return std::unexpected(sym.error());
    if (*sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(*sym);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    // Symbol 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and 18 writes 11
    // to 138.
    if (*sym == 16) {
      if (i == 0) return deflate_error("repeat with no first length");
      value = lengths[i - 1];
      auto r = bits(2);
      if (!r) return std::unexpected(r.error());
      repeat = 3 + *r;
    } else if (*sym == 17) {
      auto r = bits(3);
      if (!r) return std::unexpected(r.error());
      repeat = 3 + *r;
    } else {
      auto r = bits(7);
      if (!r) return std::unexpected(r.error());
      repeat = 11 + *r;
    }
    // Checked before writing, which keeps the repeat inside `lengths`.
    if (i + repeat > nlen + ndist) return deflate_error("too many code lengths");
    while (repeat--) lengths[i++] = value;
  }
  // Symbol 256 is the only way out of a coded block.
  if (lengths[256] == 0) return deflate_error("no end-of-block code");
  auto lit = build(lengths.data(), nlen);
  if (!lit) return std::unexpected(lit.error());
  auto dist = build(lengths.data() + nlen, ndist);
  if (!dist) return std::unexpected(dist.error());
  lengths_ = std::move(*lit);
  distances_ = std::move(*dist);
  return {};
}

std::expected<void, std::string> Deflate64Decoder::start_block() {
  auto last = bits(1);
  if (!last) return std::unexpected(last.error());
  // Kept until this block ends, when read() uses it to choose between another header and Done.
  last_block_ = *last != 0;
  auto type = bits(2);
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case 0: {
      // Input enters the buffer in whole bytes, so the remainder is what is left of a partly read
      // byte: of 13 bits, 5 are dropped and 8 kept. Whole bytes read ahead stay in the buffer, so
      // stored data must also be taken through bits().
      const int skip = bit_count_ % 8;  // to the next byte boundary
      bit_buf_ >>= skip;
      bit_count_ -= skip;
      auto len = bits(16);
      if (!len) return std::unexpected(len.error());
      auto nlen = bits(16);
      if (!nlen) return std::unexpected(nlen.error());
      if ((*len ^ 0xFFFFu) != *nlen) return deflate_error("stored block length does not match its complement");
      stored_left_ = *len;
      stage_ = Stage::Stored;
      return {};
    }
    case 1:
      lengths_ = fixed_lengths();
      distances_ = fixed_distances();
      stage_ = Stage::Coded;
      return {};
    case 2: {
      auto tables = read_dynamic_tables();
      if (!tables) return tables;
      stage_ = Stage::Coded;
      return {};
    }
    default:
      return deflate_error("invalid block type");
  }
}

// Returns fewer than `n` bytes only when the stream has ended. With `n` zero it returns 0 at any
// stage, so that 0 does not mean the end.
std::expected<std::size_t, std::string> Deflate64Decoder::read(char* out, std::size_t n) {
  std::size_t produced = 0;
  while (produced < n) {
    // A pending copy comes before any new symbol, since its bytes precede whatever the next symbol
    // decodes to.
    if (copy_left_ > 0) {
      const std::size_t take = std::min<std::size_t>(copy_left_, n - produced);
      // Goes byte by byte because a copy may read what it has just written: distance 1 and length
      // 5 repeat the last byte five times. The read must precede put(): at distance 65536 both use
      // the same window slot.
      for (std::size_t k = 0; k < take; ++k) {
        const char c = window_[(pos_ - copy_distance_) & kWindowMask];
        put(c);
        out[produced++] = c;
      }
      copy_left_ -= static_cast<std::uint32_t>(take);
      continue;
    }
    switch (stage_) {
      case Stage::Done:
        return produced;
      case Stage::BlockHeader: {
        auto started = start_block();
        if (!started) return std::unexpected(started.error());
        break;
      }
      case Stage::Stored: {
        // Also reached at once by a stored block of length 0, which yields no bytes.
        if (stored_left_ == 0) {
          stage_ = last_block_ ? Stage::Done : Stage::BlockHeader;
          break;
        }
        auto byte = bits(8);
        if (!byte) return std::unexpected(byte.error());
        const char c = static_cast<char>(*byte);
        put(c);
        out[produced++] = c;
        --stored_left_;
        break;
      }
      case Stage::Coded: {
        auto sym = decode(lengths_);
        if (!sym) return std::unexpected(sym.error());
        if (*sym < 256) {
          const char c = static_cast<char>(*sym);
          put(c);
          out[produced++] = c;
        } else if (*sym == 256) {
          stage_ = last_block_ ? Stage::Done : Stage::BlockHeader;
        } else {
          const int li = *sym - 257;
          if (li >= static_cast<int>(kLengthBase.size())) return deflate_error("invalid length code");
          auto extra = bits(kLengthExtra[li]);
          if (!extra) return std::unexpected(extra.error());
          // The input order is fixed: length code, its extra bits, distance code, its extra bits.
          // Symbol 285 reaches 3 + 65535 = 65538.
          const std::uint32_t length = kLengthBase[li] + *extra;
          auto dsym = decode(distances_);
          if (!dsym) return std::unexpected(dsym.error());
          if (*dsym >= static_cast<int>(kDistanceBase.size())) return deflate_error("invalid distance code");
          auto dextra = bits(kDistanceExtra[*dsym]);
          if (!dextra) return std::unexpected(dextra.error());
          const std::uint32_t distance = kDistanceBase[*dsym] + *dextra;
          // A distance beyond `pos_` would point before the first decoded byte. The largest that
          // can be coded, 49153 + 16383 = 65536, just fits the window.
          if (distance > pos_ || distance > kWindowSize) return deflate_error("distance too far back");
          // Only noted here; the next turn of the loop copies, as far as the caller's buffer
          // allows.
          copy_left_ = length;
          copy_distance_ = distance;
        }
        break;
      }
    }
  }
  return produced;
}

}  // namespace calyvane

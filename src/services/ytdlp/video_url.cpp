/*
 * Decides which addresses may be given to yt-dlp and derives from an address an id that can serve
 * as a file name. validate_video_url is a strict yes or no on the whole text, while
 * extract_video_id does not call it and also handles hosts outside the accepted list. It tries the
 * known YouTube and RuTube forms in order and falls back to a hash of the address. online_video_id
 * puts a short host tag in front of that result, so equal ids from unlike hosts can be kept apart.
 */
#include "services/ytdlp/video_url.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/text_case.hpp"
#include "services/http/url.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kYoutube = "youtube.com";
constexpr std::string_view kYoutubeShort = "youtu.be";
constexpr std::string_view kRutube = "rutube.ru";

// Full lower-case host names, compared from the first character after the scheme; another
// subdomain needs an entry of its own.
constexpr std::array<std::string_view, 7> kAcceptedHosts = {
    "www.youtube.com", "youtube.com", "youtu.be", "m.youtube.com", "music.youtube.com", "rutube.ru", "www.rutube.ru",
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The search goes on behind each hit, so inserted text is not scanned again. The pattern must not
// be empty, or the position would never advance.
std::string replace_every(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    auto hit = s.find(from, pos);
    out.append(s.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
    if (hit == std::string_view::npos) break;
    out.append(to);
    pos = hit + from.size();
  }
  return out;
}

std::size_t find_ignore_case(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool eq = true;
    for (std::size_t k = 0; k < needle.size() && eq; ++k) eq = lower(hay[i + k]) == lower(needle[k]);
    if (eq) return i;
  }
  return std::string_view::npos;
}

std::string_view cut_at_any(std::string_view s, std::string_view stops) {
  auto p = s.find_first_of(stops);
  return p == std::string_view::npos ? s : s.substr(0, p);
}

// Both forms are needed: l recognises an address whatever its case, while t supplies the id, whose
// case matters. Removing a port shifts the positions, so an offset found in l cannot be used in t
// and the needle is sought again. The view refers to the caller's string, which must outlive this
// object.
struct IdText {
  std::string_view t;  // the text, case kept
  std::string l;       // lower-cased, default ports removed

  // The part of t after the needle, which must occur in both l and t.
  std::optional<std::string_view> after(std::string_view needle) const {
    if (l.find(needle) == std::string::npos) return std::nullopt;
    auto p = find_ignore_case(t, needle);
    if (p == std::string_view::npos) return std::nullopt;
    return t.substr(p + needle.size());
  }
};

// An id names a file of the online-video cache and of exported clips, so a
// piece that could climb out of or into folders is no id at all.
bool usable_as_file_name(std::string_view id) {
  return id.find_first_of("/\\") == std::string_view::npos && id.find("..") == std::string_view::npos;
}

std::optional<std::string> non_empty(std::string_view piece) {
  if (piece.empty() || !usable_as_file_name(piece)) return std::nullopt;
  return std::string(piece);
}

// The host of a URL as the HTTP layer's URL parser reads it (IDN hosts in
// their ASCII form, numeric IPv4 hosts as dotted addresses); empty when the
// text is no URL or names no host.
std::string url_host(std::string_view text) {
  auto parsed = http::parse_url(text);
  return parsed ? parsed->host() : std::string();
}

// The shift must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined.
std::uint64_t rotl64(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The state of SipHash with one round for each block and three at the end.
struct Sip {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1; v1 = rotl64(v1, 13); v1 ^= v0; v0 = rotl64(v0, 32);
    v2 += v3; v3 = rotl64(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl64(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl64(v1, 17); v1 ^= v2; v2 = rotl64(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

// The hash becomes part of an id, so any change to its result gives the same address a new file
// name. A 20-byte text grows to 21 bytes with the added 0xFF: two full blocks, then five bytes
// left for the last one.
std::uint64_t video_url_hash(std::string_view bytes) {
  std::string data(bytes);
  data += '\xFF';
  Sip s;  // keys are zero: the initial state is the bare constants
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Read from the highest byte down, which makes the first byte the lowest whatever the byte
    // order of the machine.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(data[i + static_cast<std::size_t>(k)]);
    s.block(m);
  }
  // At most seven bytes remain after the full blocks, so the top byte is free for the length.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
  for (std::size_t k = 0; k < data.size() - full; ++k) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[full + k])) << (8 * k);
  }
  s.block(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Result<void> validate_video_url(std::string_view text) {
  // Every refusal gives the same error, without saying which test failed.
  auto invalid = [] { return fail_coded("E_URL_INVALID", ""); };
  if (trim_ascii_space(text).empty() || text.size() > 2048) return invalid();
  // The array has no terminator of its own; the NUL is listed as a forbidden character, and the
  // explicit size below keeps it in the search. Since "&" is refused, a watch address with further
  // parameters after the id does not pass.
  constexpr char kForbidden[] = {'$', '`', '|', ';', '&', '\n', '\r', '\0'};
  if (text.find_first_of(std::string_view(kForbidden, sizeof kForbidden)) != std::string_view::npos) return invalid();
  std::string l = lowercase_ascii(text);
  constexpr std::string_view scheme = "https://";
  if (l.starts_with(scheme)) {
    std::string_view rest = std::string_view(l).substr(scheme.size());
    for (auto host : kAcceptedHosts) {
      // The slash must follow the host directly. This refuses a longer host that merely begins
      // with an accepted name, a port, and a bare host without a path.
      if (rest.starts_with(host) && rest.size() > host.size() && rest[host.size()] == '/') return {};
    }
  }
  // yt-dlp's search form has no host to check.
  if (l.starts_with("ytsearch")) return {};
  return invalid();
}

std::optional<std::string> extract_video_id(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  for (char c : text) {
    if (c != '\0') t += c;
  }
  IdText id{t, replace_every(replace_every(lowercase_ascii(t), ":443/", "/"), ":80/", "/")};

  const std::string youtube(kYoutube);
  // Once one of the YouTube forms matches, its branch decides: a missing or unusable id gives
  // nothing and does not fall through to the hash.
  if (id.l.find(youtube + "/watch") != std::string::npos) {
    auto piece = id.after("v=");
    if (!piece) return std::nullopt;
    return non_empty(cut_at_any(*piece, "&"));
  }
  const std::string short_needle = std::string(kYoutubeShort) + "/";
  if (id.l.find(short_needle) != std::string::npos) {
    auto piece = id.after(short_needle);
    if (!piece) return std::nullopt;
    return non_empty(cut_at_any(cut_at_any(*piece, "?"), "&"));
  }
  if (id.l.find(youtube + "/shorts/") != std::string::npos) {
    auto piece = id.after("shorts/");
    if (!piece) return std::nullopt;
    return non_empty(cut_at_any(*piece, "?"));
  }
  if (id.l.find(youtube + "/embed/") != std::string::npos) {
    auto piece = id.after("embed/");
    if (!piece) return std::nullopt;
    return non_empty(cut_at_any(*piece, "?"));
  }

  // For "rutube.ru/video/ab12-x/?p=1" the piece is cut to "ab12-x" and kept as "ab12x". With only
  // letters and digits left, the file name check is not needed; when none are left, the next form
  // is tried.
  for (std::string_view suffix : {std::string_view("/video/"), std::string_view("/play/embed/")}) {
    auto piece = id.after(std::string(kRutube) + std::string(suffix));
    if (!piece) continue;
    std::string kept;
    for (char c : cut_at_any(*piece, "/?&#")) {
      if (is_alnum(c)) kept += c;
    }
    if (!kept.empty()) return kept;
  }

  // Compared with the case kept, so only a lower-case scheme gets a hashed id.
  if (!t.starts_with("http://") && !t.starts_with("https://")) return std::nullopt;
  std::string_view after_scheme = std::string_view(t).substr(t.find("://") + 3);
  auto slash = after_scheme.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : after_scheme.substr(slash + 1);
  path = cut_at_any(path, "?#");
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // An address with nothing but slashes after the host names no video.
  if (path.empty()) return std::nullopt;
  // The hash covers the whole text, query and fragment included, so two spellings of one address
  // get different ids. Zero padding keeps the id at 20 characters.
  return fmt::format("url-{:016x}", video_url_hash(t));
}

std::optional<std::string> online_video_id(std::string_view text) {
  auto id = extract_video_id(text);
  if (!id) return std::nullopt;
  std::string host = url_host(text);
  while (host.starts_with("www.")) host.erase(0, 4);
  std::string tag;
  for (char c : host) {
    if (tag.size() == 4) break;
    if (is_alnum(c)) tag += c;
  }
  // Without a readable host the id stays untagged.
  if (tag.empty()) return id;
  return tag + "-" + *id;
}

}  // namespace calyvane

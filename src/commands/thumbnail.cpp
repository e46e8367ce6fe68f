/*
 * Turns a remote image URL into a local file path, downloading the image only when the cache
 * folder does not hold it yet. `cache_thumbnail` hands the text to `cache_one`, which checks
 * scheme and host, derives the file name from the URL text and looks for that file. On a miss it
 * takes a permit from the gate, looks again and lets `fetch_into_cache` download, check and store
 * the image. Each stored image advances a counter that now and then starts a prune. The gate and
 * counter are shared by the process unless the environment supplies its own.
 */
#include "commands/thumbnail.hpp"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "platform/data_dirs.hpp"
#include "services/folder_cap.hpp"
#include "services/http/page_request.hpp"
#include "services/http/public_url.hpp"
#include "services/http/url.hpp"

namespace calyvane::commands {

namespace {

constexpr std::string_view kThumbnailLog = "THUMBNAIL";

// Takes the text after the last slash, then after its last dot, and cuts it at "?" or "#":
// ".../a/pic.PNG?w=20" gives "PNG?w=20", then "PNG", then "png". Anything outside the known list
// becomes "jpg", so no other URL text reaches the file name.
std::string image_extension(std::string_view url) {
  std::string_view s = url;
  if (const auto slash = s.rfind('/'); slash != std::string_view::npos) s = s.substr(slash + 1);
  if (const auto dot = s.rfind('.'); dot != std::string_view::npos) s = s.substr(dot + 1);
  if (const auto cut = s.find_first_of("?#"); cut != std::string_view::npos) s = s.substr(0, cut);
  const std::string ext = lowercase_ascii(s);
  for (std::string_view known : {"jpg", "jpeg", "png", "gif", "webp"}) {
    if (ext == known) return ext;
  }
  return "jpg";
}

// Visible ASCII and tab.
bool visible_ascii(std::string_view v) {
  for (const unsigned char c : v) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool write_file(const std::filesystem::path& p, const std::string& bytes, std::string& err) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed explicitly because buffered bytes may reach the disk only now; a failure then still
  // shows in the stream state tested below.
  if (out) out.close();
  if (!out) {
    err = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  return true;
}

// Gives each download in this process its own temporary name, even when two calls fetch the same
// URL at once.
std::atomic<std::uint64_t> g_temp_counter{0};

// Steps 8 to 17 under a permit: fetch, check, write and rename.
Result<std::filesystem::path> fetch_into_cache(const std::string& url, const std::filesystem::path& target,
                                               const ThumbnailEnv& env) {
  auto client = env.build_client();
  if (!client) return fail_message(fmt::format("http client build failed: {}", client.error().text));
  http::Request request;
  request.url = url;
  request.headers = {{"Accept", "*/*"}};
  request.max_body_bytes = MAX_THUMBNAIL_BYTES;
  auto response = client->send(std::move(request));
  if (!response) return fail_message(fmt::format("fetch failed: {}", response.error().text));
  const int status = response->status();
  if (status < 200 || status > 299) {
    const auto reason = http::canonical_reason(static_cast<std::uint16_t>(status));
    return fail_message(reason.empty() ? fmt::format("http {}", status) : fmt::format("http {} {}", status, reason));
  }
  // The type is checked only when the header is present. A value with unprintable bytes is refused
  // and left out of the message.
  if (const auto type = response->header("Content-Type")) {
    const bool visible = visible_ascii(*type);
    if (!visible || !type->starts_with("image/")) {
      return fail_message(fmt::format("not an image: {}", visible ? *type : std::string()));
    }
  }
  std::string body;
  for (;;) {
    auto chunk = response->read_chunk();
    if (!chunk) {
      if (chunk.error().kind == http::HttpError::Kind::TooLarge) return fail_message("thumbnail too large");
      return fail_message(fmt::format("read failed: {}", chunk.error().text));
    }
    if (!*chunk) break;
    // Tested before appending, so the body never grows past the limit. A body of exactly 5,242,880
    // bytes is accepted.
    if (body.size() + (*chunk)->size() > MAX_THUMBNAIL_BYTES) return fail_message("thumbnail too large");
    body += **chunk;
  }
  std::error_code ec;
  std::filesystem::create_directories(env.cache_dir, ec);
  if (ec) return fail_message(fmt::format("mkdir failed: {}", ec.message()));
  const std::uint64_t n = g_temp_counter.fetch_add(1);
  std::filesystem::path temp = target;
  std::string ext = target.extension().string();
  if (ext.empty()) ext = ".jpg";
  // With target "ab12.png" and count 7 the temporary file is "ab12.png.7.tmp". It lies in the
  // target's own folder, so the rename stays on one file system.
  temp.replace_extension(fmt::format("{}.{}.tmp", ext.substr(1), n));
  std::string err;
  if (!write_file(temp, body, err)) {
    std::filesystem::remove(temp, ec);
    return fail_message(fmt::format("write failed: {}", err));
  }
  // The final name appears only once the file is fully written, so the `exists` checks in
  // `cache_one` do not take a half-written image for a cached one.
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail_message(fmt::format("rename failed: {}", ec.message()));
  }
  maybe_prune_thumbnail_cache(env.cache_dir, env);
  return target;
}

// The scheme a URL text names ("data", "file", ...), lower-cased; empty
// when it names none.
std::string scheme_of(std::string_view text) {
  // "data:image/png" gives "data", while "/a:b" and ":x" give an empty text because a scheme must
  // start with a letter.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (const unsigned char c : scheme) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return lowercase_ascii(scheme);
}

Result<std::filesystem::path> cache_one(std::string_view url_text, const ThumbnailEnv& env) {
  // The address parser takes only http(s); other well-formed URLs (data:,
  // file:) are refused for their scheme rather than as malformed.
  if (const auto scheme = scheme_of(trim_unicode(url_text)); !scheme.empty() && scheme != "http" && scheme != "https") {
    return fail_message("only http(s) thumbnails are cacheable");
  }
  const auto parsed = http::parse_url(url_text);
  if (!parsed) return fail_message(fmt::format("bad url: {}", parsed.error()));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return fail_message("only http(s) thumbnails are cacheable");
  }
  const bool is_public = env.policy ? http::is_public_http_url(*parsed, *env.policy) : http::is_public_http_url(*parsed);
  if (!is_public) return fail_message("non-public host blocked");
  // Built from the URL text as given, not from the parsed form, so two spellings of one address
  // get two files.
  const auto target = env.cache_dir / thumbnail_file_name(url_text);
  std::error_code ec;
  // A cached image is answered without waiting for a permit.
  if (std::filesystem::exists(target, ec)) return target;
  ThumbnailGate& gate = env.gate ? *env.gate : thumbnail_gate();
  gate.acquire();
  // Returns the permit on every way out, including an exception; a lost permit would lower the
  // number of parallel fetches for good.
  struct Release {
    ThumbnailGate& g;
    ~Release() { g.release(); }
  } release{gate};
  // Another call may have stored the same image while this one waited for its permit.
  if (std::filesystem::exists(target, ec)) return target;
  return fetch_into_cache(std::string(url_text), target, env);
}

}  // namespace

ThumbnailGate& thumbnail_gate() {
  static ThumbnailGate gate(4);
  return gate;
}

std::filesystem::path thumbnail_cache_dir() { return local_data_dir() / "thumb_cache"; }

std::string thumbnail_file_name(std::string_view url) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : url) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}.{}", h, image_extension(url));
}

Result<nlohmann::json> cache_thumbnail(std::string_view url, const ThumbnailEnv& env) {
  auto path = cache_one(url, env);
  if (!path) {
    log::warn(kThumbnailLog, fmt::format("failed {}: {}", url, path.error().text()));
    return std::unexpected(path.error());
  }
  return nlohmann::json(utf8::make_lossy(path->string()));
}

void maybe_prune_thumbnail_cache(const std::filesystem::path& dir, const ThumbnailEnv& env) {
  static PruneCounter process_counter;
  PruneCounter& counter = env.prunes ? *env.prunes : process_counter;
  // The counter advances even when no worker is set, since `step` is evaluated first. Counts 0,
  // 100, 200 and so on ask for a prune.
  if (!counter.step() || !env.spawn_blocking) return;
  // The folder is captured by value because the job may run after this call has returned.
  env.spawn_blocking([dir] { prune_thumbnail_cache(dir); });
}

void prune_thumbnail_cache(const std::filesystem::path& dir) {
  const auto r = prune_folder_to_cap(dir, THUMB_CACHE_CAP_BYTES);
  if (r.files_deleted > 0) {
    log::info(kThumbnailLog, fmt::format("thumb cache pruned: {} file(s) removed, {} MB left", r.files_deleted,
                                   r.bytes_left / 1'048'576));
  }
}

ThumbnailEnv product_thumbnail_env(std::function<void(std::function<void()>)> spawn_blocking) {
  ThumbnailEnv env;
  env.cache_dir = thumbnail_cache_dir();
  // Called by `fetch_into_cache` only, so a cache hit builds no client. `policy`, `gate` and
  // `prunes` stay null, which selects the process-wide ones.
  env.build_client = [] { return http::build_media_client(kThumbnailFetchLimitSecs); };
  env.spawn_blocking = std::move(spawn_blocking);
  return env;
}

}  // namespace calyvane::commands

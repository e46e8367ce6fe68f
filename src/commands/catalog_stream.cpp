/*
 * Turns a source and an item id into a player launch. catalog_play_stream is a straight run of
 * steps: get the source, ask it for details, pick a URL, test its host, probe it over HTTP, then
 * launch. A step that fails returns its error and the later ones never run, except that a probe
 * lost to an ordinary network failure falls back to the raw URL. Outside effects go through the
 * StreamEnv callbacks, which product_stream_env binds to the live player.
 * start_catalog_play_stream puts the wait for the source in front and hands the blocking part to a
 * worker.
 */
#include "commands/catalog_stream.hpp"

#include <fmt/format.h>

#include "commands/catalog_files.hpp"
#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "services/http/page_request.hpp"
#include "services/http/public_url.hpp"
#include "services/http/url.hpp"

namespace calyvane::commands {

namespace {

constexpr std::string_view kCatalogStreamLog = "CATALOG";

// The bare number is the fallback when there is no reason phrase, so an unassigned status such as
// 799 is logged as "799" without a trailing space.
std::string status_line(int status) {
  const auto reason = http::canonical_reason(static_cast<std::uint16_t>(status));
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

}  // namespace

// Matches the start of the error's wording, in text for a connect failure and in cause for a
// redirect, so these prefixes must stay in step with what the HTTP client writes. True ends the
// command; false lets the player try the URL itself.
bool refused_by_address_guard(const http::HttpError& e) {
  if (e.kind == http::HttpError::Kind::Connect) return e.text.starts_with("SSRF guard");
  if (e.kind == http::HttpError::Kind::Redirect) return e.cause.starts_with("Redirect blocked");
  return false;
}

// The callbacks hold a reference to player, which must therefore outlive the returned StreamEnv
// and its copies. Build one per command: the generation is taken once here, so a reused StreamEnv
// would launch under an old number.
StreamEnv product_stream_env(mpv::MpvState& player) {
  StreamEnv env;
  env.build_client = [] { return http::build_media_client(kStreamPreResolveLimitSecs); };
  // Asked when the launch is prepared, not when the StreamEnv is built, so a target that changes
  // during the pre-resolve is still picked up.
  env.embed_window = [&player] { return player.windows->default_target(); };
  // The launch is this command's from the moment it is asked for: a stop, a
  // switch to the space scene or a newer launch that comes while it waits for
  // its source or resolves the stream wins, and this one then starts nothing.
  const std::uint64_t generation = mpv::begin_mpv_launch(player);
  env.launch = [&player, generation](const mpv::MpvLaunchRequest& r) {
    return mpv::replace_mpv_instance(player, r, generation);
  };
  return env;
}

Result<nlohmann::json> catalog_play_stream(const sources::CatalogState& state, const StreamEnv& env,
                                           std::string_view source_id, std::string_view id) {
  log::info(kCatalogStreamLog, fmt::format("▶️  Play stream: source={}, id={}", source_id, id));
  auto source = env.acquired;
  if (!source) {
    CALYVANE_TRY(source, sources::acquire_source(state, source_id));
  }
  auto details = source->get_details(id);
  if (!details) return fail_message(source_error_message(details.error()));

  // A video_url that is missing or only whitespace gives way to download_url. Trimming serves the
  // test alone; the chosen text is kept as the source gave it.
  const std::string chosen = details->video_url && !trim_unicode(*details->video_url).empty()
                                 ? *details->video_url
                                 : details->download_url;
  if (chosen.empty()) return fail_coded("E_SOURCE_NO_VIDEO_URL", "");
  const auto parsed = http::parse_url(chosen);
  if (!parsed) return fail_message(fmt::format("Malformed stream URL: {}", parsed.error()));
  const bool is_public = env.policy ? http::is_public_http_url(*parsed, *env.policy) : http::is_public_http_url(*parsed);
  if (!is_public) {
    log::error(kCatalogStreamLog, fmt::format("❌ Refusing to stream from non-public host: {}", chosen));
    return fail_message("Stream URL host is not public (SSRF guard).");
  }
  const std::string referer = details->page_url ? *details->page_url : "https://" + std::string(source_id);
  const auto extra = source->download_headers(chosen);

  // Keeps the raw URL unless the probe answers with a URL of its own, so a failed probe still
  // leaves something to play.
  std::string final_url = chosen;
  {
    auto client = env.build_client();
    if (!client) return fail_message(fmt::format("http client build failed: {}", client.error().text));
    http::Request request;
    request.url = chosen;
    request.headers = {{"Referer", referer}, {"Accept", "*/*"}};
    for (const auto& [name, value] : extra) request.headers.emplace_back(name, value);
    auto response = client->send(std::move(request));
    if (!response) {
      // A guard refusal is the same verdict as the host check above, reached
      // through a redirect or the name's addresses: the player must not
      // fetch that URL either. Other failures leave it to the player.
      if (refused_by_address_guard(response.error())) {
        log::error(kCatalogStreamLog, fmt::format("❌ Refusing to stream from non-public host: {}", chosen));
        return fail_message("Stream URL host is not public (SSRF guard).");
      }
      log::warn(kCatalogStreamLog, fmt::format("⚠️  Stream pre-resolve failed ({}); using raw URL", response.error().text));
    } else {
      const std::string type = visible_or_empty(response->header("Content-Type"));
      log::info(kCatalogStreamLog, fmt::format("🔎 Resolved stream: status={} type={} final={}", status_line(response->status()),
                                     type, response->url()));
      // The whole 2xx range passes, so 206 goes on to the player while 304 and 404 stop here.
      if (response->status() < 200 || response->status() > 299) {
        return fail_coded("E_SOURCE_UNAVAILABLE", fmt::format("HTTP {}", response->status()));
      }
      // A substring test, because the header may carry parameters, as in "text/html;
      // charset=utf-8".
      if (type.find("text/html") != std::string::npos) return fail_coded("E_SOURCE_HTML_NOT_VIDEO", "");
      if (!response->url().empty()) final_url = response->url();
    }
  }

  mpv::MpvLaunchRequest launch;
  for (const auto& [name, value] : extra) launch.headers.push_back(name + ": " + value);
  log::debug(kCatalogStreamLog, fmt::format("🔗 Streaming {} (referer={}, {} header field(s))", final_url, referer,
                                  launch.headers.size()));
  // Looked up only after the checks have passed; an error here returns before the player is
  // touched.
  CALYVANE_TRY(launch.embed_target, env.embed_window());
  launch.source = final_url;
  launch.referer = referer;
  CALYVANE_TRY_VOID(env.launch(launch));
  log::info(kCatalogStreamLog, "✅ Catalog stream launched");
  return nlohmann::json(nullptr);
}

void start_catalog_play_stream(std::shared_ptr<const sources::CatalogState> state, const CatalogRuntime& runtime,
                               StreamEnv env, std::string source, std::string id, CatalogDone done) {
  // Bound before state moves into the callback. The reference stays valid because the callback's
  // shared_ptr keeps the same object alive. For the same reason source is copied into the
  // callback, not moved, as it is also an argument of this call.
  const sources::CatalogState& catalog = *state;
  sources::acquire_source_when_free(
      catalog, source, runtime.timer,
      [state = std::move(state), rt = runtime, env = std::move(env), source, id,
       done = std::move(done)](sources::AcquiredSource acquired) mutable {
        // An unknown source fails at once, as the stream itself reports it.
        if (acquired) env.acquired = *acquired;
        rt.run_blocking([state = std::move(state), env = std::move(env), source = std::move(source),
                         id = std::move(id), done = std::move(done)] {
          done(catalog_play_stream(*state, env, source, id));
        });
      });
}

}  // namespace calyvane::commands

#pragma once
// `catalog_play_stream`: plays a catalog wallpaper without downloading it.
// The chosen video URL must have a public host; one short request for it
// (the pre-resolve) follows its redirects and refuses error and HTML pages
// before the URL, its Referer and the source's headers go to the player.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/catalog_runtime.hpp"
#include "core/error.hpp"
#include "platform/win_types.hpp"
#include "services/http/address_policy.hpp"
#include "services/http/client.hpp"
#include "services/mpv/mpv_state.hpp"
#include "services/sources/catalog_state.hpp"

namespace calyvane::commands {

inline constexpr std::uint64_t kStreamPreResolveLimitSecs = 20;

// What streaming reaches outside itself; the product's come from the player
// state (its embed window and replace_mpv_instance) and guarded media clients.
struct StreamEnv {
  const http::AddressPolicy* policy = nullptr;  // null: the process's
  std::function<http::HttpResult<http::HttpClient>()> build_client;
  std::function<Result<std::optional<win::Hwnd>>()> embed_window;
  std::function<Result<void>(const mpv::MpvLaunchRequest&)> launch;
  // The source, when the caller already waited for its slot; none: the
  // stream waits for it itself.
  std::shared_ptr<const sources::WallpaperSource> acquired;
};

StreamEnv product_stream_env(mpv::MpvState& player);

// Whether a failed request was stopped by the address guard (a refused
// address or a redirect to a host that is not public).
bool refused_by_address_guard(const http::HttpError& e);

// Blocking: run it on a blocking worker.
Result<nlohmann::json> catalog_play_stream(const sources::CatalogState& state, const StreamEnv& env,
                                           std::string_view source, std::string_view id);

// The command: waits for the source's slot without a thread, then streams on
// the blocking side; `done` gets the answer.
void start_catalog_play_stream(std::shared_ptr<const sources::CatalogState> state, const CatalogRuntime& runtime,
                               StreamEnv env, std::string source, std::string id, CatalogDone done);

}  // namespace calyvane::commands

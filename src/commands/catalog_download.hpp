#pragma once
// `catalog_download_wallpaper`: copies one catalog wallpaper into the local
// video library. The details' video (or download) URL must have a public
// host; the body is streamed into "<title>_<id>.<ext>.part" in the library
// folder under a time limit, a per-chunk stall limit and a byte cap (counted
// on the decoded bytes), reported by "catalog:download-progress" events;
// a ZIP archive is unpacked, the header checked, the file moved into place
// and added to the library with its catalog title. One
// "catalog:download-complete" event ends every download that was not
// refused as a duplicate. A partial file never outlives a failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/catalog_runtime.hpp"
#include "commands/catalog_zip.hpp"
#include "commands/local_videos/library_state.hpp"
#include "core/error.hpp"
#include "services/http/address_policy.hpp"
#include "services/http/client.hpp"
#include "services/sources/catalog_state.hpp"

namespace calyvane::commands {

inline constexpr std::string_view kDownloadProgressEvent = "catalog:download-progress";
inline constexpr std::string_view kDownloadCompleteEvent = "catalog:download-complete";
// The whole transfer, from connecting to the last body byte.
inline constexpr std::uint64_t kDownloadRequestLimitSecs = 300;
// The longest wait for the next piece of the body.
inline constexpr std::chrono::milliseconds kDownloadStallLimit{30'000};
// A download of fewer bytes is an error page or a broken file.
inline constexpr std::uint64_t kMinDownloadBytes = 1024;
// The most a download may bring (decoded bytes): no wallpaper comes near it.
inline constexpr std::uint64_t kMaxDownloadBytes = 2147483648ull;
inline constexpr std::string_view kDefaultDownloadExtension = "mp4";

// What the download reaches outside itself. The product's: the process's
// address policy, guarded media clients, the shell's events and the
// library state.
struct DownloadEnv {
  const http::AddressPolicy* policy = nullptr;  // null: the process's
  std::function<http::HttpResult<http::HttpClient>(std::uint64_t overall_limit_secs)> build_client;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  LocalVideosState* library = nullptr;
  std::chrono::milliseconds stall_limit = kDownloadStallLimit;
  std::uint64_t max_bytes = kMaxDownloadBytes;
  std::uint64_t zip_member_max_bytes = kZipVideoMaxBytes;
  // The source, when the caller already waited for its slot; none: the
  // download waits for it itself.
  std::shared_ptr<const sources::WallpaperSource> acquired;
};

DownloadEnv product_download_env(LocalVideosState& library,
                                 std::function<void(std::string_view, const nlohmann::json&)> emit);

// The key of a running download: source id, U+001F, catalog id.
std::string download_key(std::string_view source, std::string_view id);

// The extension the URL names (up to its first "?"): one of the known
// video extensions as written, else "mp4".
std::string download_extension(std::string_view url);

// Holds a download's key in the catalog state for as long as it lives.
class DownloadInProgressGuard {
 public:
  DownloadInProgressGuard(sources::CatalogState& state, std::string key) : state_(state), key_(std::move(key)) {}
  DownloadInProgressGuard(const DownloadInProgressGuard&) = delete;
  DownloadInProgressGuard& operator=(const DownloadInProgressGuard&) = delete;
  ~DownloadInProgressGuard() { state_.end_download(key_); }

 private:
  sources::CatalogState& state_;
  std::string key_;
};

// Blocking (network, files, probe): run it on a blocking worker.
Result<LocalVideo> download_catalog_wallpaper(sources::CatalogState& state, const DownloadEnv& env,
                                              std::string_view source_id, std::string_view id);

// The command: refuses a second download of the same wallpaper with
// [E_DOWNLOAD_IN_PROGRESS], otherwise runs the download and sends the
// completion event. Answers the new library entry.
Result<nlohmann::json> catalog_download_wallpaper(sources::CatalogState& state, const DownloadEnv& env,
                                                  std::string_view source_id, std::string_view id);

// The same without a thread waiting for the source's slot: the duplicate is
// refused at once, the slot comes through `runtime`'s timer, and the
// download runs on the blocking side; `done` gets the answer.
void start_catalog_download(std::shared_ptr<sources::CatalogState> state, const CatalogRuntime& runtime,
                            DownloadEnv env, std::string source_id, std::string id, CatalogDone done);

}  // namespace calyvane::commands

#pragma once
// The cache of remote preview images: `cache_thumbnail` fetches an image of
// a public host once into the folder "thumb_cache" and answers its local
// path, at once on every later call for the same URL text. At most four
// fetches run at a time in the process, each image at most 5 MiB, and the
// folder is pruned to 200 MiB once per hundred new images.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <semaphore>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "services/http/address_policy.hpp"
#include "services/http/client.hpp"

namespace calyvane::commands {

inline constexpr std::uint64_t MAX_THUMBNAIL_BYTES = 5'242'880;
inline constexpr std::uint64_t THUMB_CACHE_CAP_BYTES = 209'715'200;
inline constexpr std::uint64_t kThumbnailFetchLimitSecs = 30;

using ThumbnailGate = std::counting_semaphore<4>;
// The process's gate: four fetches at a time.
ThumbnailGate& thumbnail_gate();

// Counts newly cached images; every hundredth count (the first included)
// asks for a prune.
class PruneCounter {
 public:
  bool step() { return count_.fetch_add(1) % 100 == 0; }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// What the command reaches outside itself. The product's: the local data
// folder, the process's address policy, guarded media clients, the process
// gate and counter, and prunes on a blocking worker.
struct ThumbnailEnv {
  std::filesystem::path cache_dir;
  const http::AddressPolicy* policy = nullptr;  // null: the process's
  std::function<http::HttpResult<http::HttpClient>()> build_client;
  ThumbnailGate* gate = nullptr;
  PruneCounter* prunes = nullptr;
  std::function<void(std::function<void()>)> spawn_blocking;
};

// The folder "thumb_cache" in the local data root (not created).
std::filesystem::path thumbnail_cache_dir();
// FNV-1a 64 of the URL text as 16 hex digits, ".", and its image extension.
std::string thumbnail_file_name(std::string_view url);

// Blocking (HTTP and file writes): run it on a blocking worker.
Result<nlohmann::json> cache_thumbnail(std::string_view url, const ThumbnailEnv& env);

void maybe_prune_thumbnail_cache(const std::filesystem::path& dir, const ThumbnailEnv& env);
void prune_thumbnail_cache(const std::filesystem::path& dir);

// The product's environment; `spawn_blocking` starts a job on a blocking worker.
ThumbnailEnv product_thumbnail_env(std::function<void(std::function<void()>)> spawn_blocking);

}  // namespace calyvane::commands

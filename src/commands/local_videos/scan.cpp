// The scan of the library folder: every video file there that no entry names
// yet is validated, probed and added.
//
// The probes run without the library lock (at most four at a time), so a
// scan of many files never keeps the other library commands waiting for
// more than the final inserts; scans themselves run one after the other.
//
// A file is known by its canonical path, the form entries store: a link in
// the library folder to an indexed file (or two links to one new file) is
// skipped before anything runs for it. When the index cannot be saved the
// scan keeps none of its entries (nor their thumbnails) and says so.
#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "core/utf8.hpp"
#include "logging/log.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

std::vector<Result<LocalVideo>> validate_all(const std::vector<fs::path>& candidates, const ScanValidator& validate,
                                            const std::vector<fs::path>& roots,
                                            const std::optional<FfmpegTools>& tools, const fs::path& thumbnails) {
  std::vector<Result<LocalVideo>> finished;
  std::mutex mu;
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(kScanParallelism, candidates.size());
    for (std::size_t w = 0; w < count; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < candidates.size(); i = next++) {
          Result<LocalVideo> r = fail_message("validation failed");
          try {
            r = validate(candidates[i], roots, tools, thumbnails);
          } catch (const std::exception& e) {
            r = fail_message(e.what());
          }
          std::lock_guard lock(mu);
          finished.push_back(std::move(r));
        }
      });
    }
  }
  return finished;
}

Result<LocalVideo> default_validate(const fs::path& file, const std::vector<fs::path>& roots,
                                    const std::optional<FfmpegTools>& tools, const fs::path& thumbnails) {
  return validate_and_probe_video(file.native(), roots, tools, thumbnails);
}

}  // namespace

Result<nlohmann::json> scan_local_videos_folder(LocalVideosState& state, const ScanValidator& validate) {
  std::lock_guard scan(state.scan_lock);
  log::info(kLocalVideosTarget, "🔍 Scanning local_videos folder for new files...");

  fs::path folder, thumbnails;
  std::optional<FfmpegTools> tools;
  std::set<std::string> known;
  {
    std::shared_lock lock(state.lock);
    folder = state.library.library_dir;
    thumbnails = state.library.thumbnails_dir;
    tools = state.library.tools;
    for (const auto& [id, video] : state.library.videos) known.insert(video.file_path);
  }

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    log::warnf(kLocalVideosTarget, "Failed to read local_videos directory: {}", ec.message());
    return nlohmann::json::array();
  }
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || type_ec) continue;
    auto ext = lowercase_extension(entry.path());
    if (!ext || !is_video_extension(*ext)) continue;
    const auto canonical = canonical_path(entry.path());
    const std::string stored = canonical ? display_path(*canonical) : utf8::make_lossy(entry.path().native());
    if (known.contains(utf8::make_lossy(entry.path().native())) || known.contains(stored)) {
      log::debugf(kLocalVideosTarget, "Skipping already indexed file: Some({:?})",
                  utf8::make_lossy(entry.path().filename().native()));
      continue;
    }
    // A second link to a file already among the candidates.
    if (!known.insert(stored).second) continue;
    candidates.push_back(entry.path());
  }
  if (candidates.empty()) {
    log::info(kLocalVideosTarget, "✅ Scan complete: no new files found");
    return nlohmann::json::array();
  }

  const auto roots = allowed_roots(folder);
  auto results = validate_all(candidates, validate ? validate : ScanValidator(default_validate), roots, tools, thumbnails);

  auto added = nlohmann::json::array();
  std::vector<LocalVideo> inserted;
  std::unique_lock lock(state.lock);
  std::set<std::string> indexed;
  for (const auto& [id, video] : state.library.videos) indexed.insert(video.file_path);
  for (auto& r : results) {
    if (!r) {
      log::warnf(kLocalVideosTarget, "❌ Failed to probe: {}", r.error().text());
      continue;
    }
    // Another command may have added the same file while the probes ran.
    if (!indexed.insert(r->file_path).second) {
      remove_unkept_thumbnail(thumbnails, *r);
      continue;
    }
    log::infof(kLocalVideosTarget, "✅ Auto-added: {} ({})", r->title, r->format);
    added.push_back(nlohmann::json(local_video_json(*r)));
    inserted.push_back(*r);
    std::string id = r->id;
    state.library.videos.insert_or_assign(std::move(id), std::move(*r));
  }
  if (!added.empty()) {
    if (auto saved = save_library_index(state.library); !saved) {
      for (const auto& video : inserted) {
        state.library.videos.erase(video.id);
        remove_unkept_thumbnail(thumbnails, video);
      }
      log::errorf(kLocalVideosTarget, "❌ Scan found {} new files but could not keep them: {}", inserted.size(),
                  saved.error().text());
      return std::unexpected(saved.error());
    }
    log::infof(kLocalVideosTarget, "✅ Scan complete: {} new files added", added.size());
  } else {
    log::info(kLocalVideosTarget, "✅ Scan complete: no new files added (probes failed)");
  }
  return added;
}

}  // namespace calyvane::commands

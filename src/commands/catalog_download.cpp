/*
 * Fetches one catalog wallpaper over HTTP and turns it into a library entry. Both entry points
 * first take the wallpaper's key in the catalog state, then run the same blocking download, then
 * build the completion event and the answer from its result; they differ in who waits for the
 * source's slot and on which thread the work runs. The download writes to a part file watched by a
 * guard, and renames it only after the size, archive and header checks. The library's lock is held
 * briefly twice, to read the folder and to add the video, never during the transfer.
 */
#include "commands/catalog_download.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>

#include "commands/catalog_files.hpp"
#include "commands/local_videos/validation.hpp"
#include "commands/local_videos/video_header.hpp"
#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "services/http/page_request.hpp"
#include "services/http/public_url.hpp"
#include "services/http/url.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCatalogDownloadLog = "CATALOG";
// Kept in lower case, because the extension from the URL is lowered before it is compared with
// these.
constexpr auto kUrlExtensions = std::to_array<std::string_view>({"mp4", "webm", "mkv", "avi", "mov", "wmv", "flv", "gif"});

// Gives "404 Not Found" for 404; a code without a known reason still yields readable text after
// the number.
std::string status_text(int status) {
  const auto reason = http::canonical_reason(static_cast<std::uint16_t>(status));
  return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

// Without counts the event carries a progress of 0 and leaves out "downloaded" and "total"; the
// download sends that form once, before it opens a connection.
void emit_progress(const DownloadEnv& env, std::string_view source, std::string_view id, const std::string& title,
                   std::optional<std::pair<std::uint64_t, std::uint64_t>> counts) {
  if (!env.emit) return;
  nlohmann::ordered_json p;
  p["source"] = source;
  p["id"] = id;
  p["title"] = title;
  if (!counts) {
    p["progress"] = 0.0;
  } else {
    const auto [downloaded, total] = *counts;
    // A percentage: 512 of 2048 bytes gives 25.0. A total of 0 means the server named no length,
    // so progress stays at 0.0 while "downloaded" still grows.
    p["progress"] = total > 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100.0 : 0.0;
    p["downloaded"] = downloaded;
    p["total"] = total;
  }
  p["phase"] = "downloading";
  env.emit(kDownloadProgressEvent, nlohmann::json(p));
}

}  // namespace

// Keeps only a pointer to the library, which must therefore outlive the environment and every
// download started with it. The policy stays null, which selects the host check that takes no
// policy argument.
DownloadEnv product_download_env(LocalVideosState& library,
                                 std::function<void(std::string_view, const nlohmann::json&)> emit) {
  DownloadEnv env;
  env.build_client = [](std::uint64_t secs) { return http::build_media_client(secs); };
  env.emit = std::move(emit);
  env.library = &library;
  return env;
}

// The separator keeps different pairs apart: "a" with "bc" and "ab" with "c" would both be "abc"
// without it.
std::string download_key(std::string_view source, std::string_view id) {
  return fmt::format("{}\x1f{}", source, id);
}

std::string download_extension(std::string_view url) {
  const std::string_view before_query = url.substr(0, url.find('?'));
  const auto dot = before_query.rfind('.');
  if (dot == std::string_view::npos) return std::string(kDefaultDownloadExtension);
  const std::string_view ext = before_query.substr(dot + 1);
  const std::string lowered = lowercase_ascii(ext);
  for (const auto known : kUrlExtensions) {
    if (lowered == known) return std::string(ext);
  }
  return std::string(kDefaultDownloadExtension);
}

// Steps run from cheap to costly: the URL, status, type and announced size are checked before a
// file exists, and the content before the library is touched. From the moment the part file is
// open, every early return leaves the deletion to the guard.
Result<LocalVideo> download_catalog_wallpaper(sources::CatalogState& state, const DownloadEnv& env,
                                              std::string_view source_id, std::string_view id) {
  log::info(kCatalogDownloadLog, fmt::format("📥 Starting download: source={}, id={}", source_id, id));
  if (!env.library) return fail_message("Local video library is not available");
  auto source = env.acquired;
  // A source passed in has already had its slot waited for, so acquiring it again here would wait
  // a second time.
  if (!source) {
    CALYVANE_TRY(source, sources::acquire_source(state, source_id));
  }

  auto details = source->get_details(id);
  if (!details) {
    log::error(kCatalogDownloadLog, "❌ Failed to get wallpaper details",
               {{"source", std::string(source_id)},
                {"id", std::string(id)},
                {"error", source_error_debug(details.error())},
                {"user_message", source_error_message(details.error())}});
    return fail_message(source_error_message(details.error()));
  }
  log::info(kCatalogDownloadLog, fmt::format("📋 Got details: title={}, url={}", details->title, details->download_url));
  // The video URL wins unless it is absent or only whitespace; then the download URL is taken.
  const std::string chosen = details->video_url && !trim_unicode(*details->video_url).empty()
                                 ? *details->video_url
                                 : details->download_url;
  emit_progress(env, source_id, id, details->title, std::nullopt);

  fs::path folder;
  {
    // The folder is copied out under a shared lock that ends with this block, so a transfer
    // lasting minutes does not block those who need the library.
    std::shared_lock lock(env.library->lock);
    folder = env.library->library.library_dir;
  }
  const std::string stem = fmt::format("{}_{}", sanitize_filename(details->title), sanitize_filename(id));
  // With title "Rain", id "42" and a webm URL, and nothing to sanitize or shorten, this is
  // "Rain_42.webm.part". The suffix is handed to the fitting together with the extension, since
  // both belong to the name that has to fit.
  const fs::path part_path = folder / fit_file_name(stem, fmt::format(".{}{}", download_extension(chosen), kPartSuffix));
  // Used for the log only; the real final name is worked out after the archive step, which may
  // change the file.
  const fs::path out_path = strip_part_suffix(part_path);
  log::info(kCatalogDownloadLog, fmt::format("📂 Output path: {}", out_path.string()));
  log::debug(kCatalogDownloadLog, fmt::format("🔗 Download URL: {}", chosen));

  const auto parsed = http::parse_url(chosen);
  if (!parsed) return fail_message(fmt::format("Malformed download URL: {}", parsed.error()));
  // Must come before the request is built, so that a URL from a site's details cannot direct the
  // client to a host the policy rejects.
  const bool is_public = env.policy ? http::is_public_http_url(*parsed, *env.policy) : http::is_public_http_url(*parsed);
  if (!is_public) {
    log::error(kCatalogDownloadLog, fmt::format("❌ Refusing download from non-public host: {}", chosen));
    return fail_message("Download URL host is not public (SSRF guard).");
  }
  const auto extra = source->download_headers(chosen);
  if (!extra.empty()) log::info(kCatalogDownloadLog, fmt::format("🔐 Got {} source-specific headers for download", extra.size()));

  auto client = env.build_client(kDownloadRequestLimitSecs);
  if (!client) return fail_message(fmt::format("http client build failed: {}", client.error().text));
  // When the details name no page, the source id itself serves as the host name in the Referer.
  const std::string referer = details->page_url ? *details->page_url : fmt::format("https://{}", source_id);
  http::Request request;
  request.url = parsed->text();
  request.headers = {{"Referer", referer}, {"Accept", "*/*"}};
  for (const auto& [name, value] : extra) request.headers.emplace_back(name, value);
  // The cap counts decoded bytes: a small compressed body cannot grow past it.
  request.max_body_bytes = env.max_bytes;
  auto response = client->send(std::move(request));
  if (!response) return fail_message(fmt::format("Download failed: {}", response.error().text));

  if (response->status() < 200 || response->status() > 299) {
    log::error(kCatalogDownloadLog, fmt::format("❌ HTTP error: {}", status_text(response->status())));
    log::debug(kCatalogDownloadLog, fmt::format("❌ HTTP error URL: {}", chosen));
    return fail_message(fmt::format("HTTP error: {}", status_text(response->status())));
  }
  const std::string content_type = visible_or_empty(response->header("content-type"));
  log::info(kCatalogDownloadLog, fmt::format("📄 Content-Type: {}", content_type));
  // Searches within the value, so "text/html; charset=utf-8" is caught too. A missing or
  // unprintable header has become "" and passes; the header check on the finished file still
  // applies.
  if (content_type.find("text/html") != std::string::npos) {
    log::error(kCatalogDownloadLog, "❌ Received HTML instead of video - likely an error page");
    return fail_message("Download failed: received HTML instead of video file");
  }
  // A missing length counts as 0 and so passes the size test below; the cap set on the request
  // covers that case.
  const std::uint64_t total = response->content_length().value_or(0);
  log::info(kCatalogDownloadLog, fmt::format("📊 Total size: {} bytes", total));
  if (total > env.max_bytes) {
    log::error(kCatalogDownloadLog, fmt::format("❌ Download too large: {} bytes", total));
    return fail_message(fmt::format("Download failed: file too large ({} bytes, limit {} bytes)", total, env.max_bytes));
  }

  std::error_code ec;
  // The error is not examined here: if the folder is still missing, opening the file fails and
  // reports it.
  fs::create_directories(folder, ec);
  // Opening with "wb" empties any part file left under the same name.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(part_path.c_str(), "wb"));
  if (!file) return fail_message(fmt::format("Failed to create file: {}", errno_text(errno)));
  // Created only once the open has succeeded, so a failed open deletes nothing. Being declared
  // after the file, it is destroyed first and removes the name before the handle is closed, which
  // POSIX permits.
  PartialFileGuard guard(part_path);

  std::uint64_t received = 0;
  while (true) {
    // Three outcomes: an error ends the download, an empty optional marks the end of the body, and
    // anything else is the next piece to write.
    auto chunk = response->read_chunk_within(env.stall_limit);
    if (!chunk) {
      if (chunk.error().kind == http::HttpError::Kind::Stalled) {
        log::error(kCatalogDownloadLog, "❌ Download stalled (no chunk in 30s)");
        return fail_message("Download stalled: no data received for 30s");
      }
      return fail_message(fmt::format("Download error: {}", chunk.error().text));
    }
    if (!*chunk) break;
    const std::string& bytes = **chunk;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      return fail_message(fmt::format("Write error: {}", errno_text(errno)));
    }
    received += bytes.size();
    emit_progress(env, source_id, id, details->title, std::pair{received, total});
  }
  if (std::fflush(file.get()) != 0) return fail_message(fmt::format("Flush error: {}", errno_text(errno)));
  // Buffered data can still fail to reach the disk at close, so the result is checked. Releasing
  // the pointer first keeps FileCloser from closing the same handle twice. The file must be closed
  // before its size is read and it is unpacked or renamed.
  if (std::fclose(file.release()) != 0) return fail_message(fmt::format("Flush error: {}", errno_text(errno)));
  // The transfer is over; its connection need not wait for the library.
  { const http::Response done = std::move(*response); }

  std::uint64_t size = fs::file_size(part_path, ec);
  if (ec) return fail_message(fmt::format("Failed to read file metadata: {}", ec.message()));
  // Tests the file as downloaded, before any unpacking: 1023 bytes are refused, 1024 pass.
  if (size < kMinDownloadBytes) {
    log::error(kCatalogDownloadLog, fmt::format("❌ File too small: {} bytes, likely corrupted", size));
    return fail_message("Download failed: file appears corrupted (too small)");
  }

  // Starts as a failure because the value is assigned inside the try block and read after it.
  Result<fs::path> extracted = fail_message("ZIP extraction task failed: not run");
  try {
    // A bare file name has an empty parent path, so the current directory stands in for it.
    extracted = extract_video_from_zip(part_path, part_path.has_parent_path() ? part_path.parent_path() : fs::path("."),
                                       env.zip_member_max_bytes);
  } catch (const std::exception& e) {
    return fail_message(fmt::format("ZIP extraction task failed: {}", e.what()));
  }
  if (!extracted) return fail(extracted.error());
  fs::path current = part_path;
  // The same path back means there was no video to unpack and the download itself goes on.
  // Otherwise the extracted file becomes the one to check, move and, on failure, delete.
  if (*extracted != part_path) {
    current = *extracted;
    guard.arm(current);
    size = fs::file_size(current, ec);
    if (ec) return fail_message(fmt::format("Failed to read extracted file metadata: {}", ec.message()));
  }

  if (!sniff_video_header(current)) {
    log::error(kCatalogDownloadLog, "❌ Invalid video header");
    return fail_message("Download failed: invalid video format");
  }
  log::info(kCatalogDownloadLog, fmt::format("✅ File validated: {} bytes", size));
  log::info(kCatalogDownloadLog, "✅ Download complete, adding to library...");

  // Derived from the current file, so an unpacked video keeps its own name and extension. If the
  // rename fails, the guard still holds the old name and removes it.
  const fs::path final_path = strip_part_suffix(current);
  fs::rename(current, final_path, ec);
  if (ec) return fail_message(fmt::format("Failed to move downloaded file into place: {}", ec.message()));
  // Until the library takes it, the file under its final name is still ours
  // to remove: one the library refuses (a head cut short, no video in it)
  // would otherwise sit in the library folder unindexed.
  guard.arm(final_path);

  // Held to the end, so adding and titling are one step to other users of the library. If the add
  // fails, the lock is released before the guard deletes the file, as locals are destroyed in
  // reverse order.
  std::unique_lock lock(env.library->lock);
  CALYVANE_TRY(LocalVideo video, add_probed_video(env.library->library, final_path.string()));
  // Comes before the title is set: the library now lists the file, so a failed title must not
  // delete it.
  guard.disarm();
  if (auto titled = set_video_title(env.library->library, video.id, details->title)) {
    video = std::move(*titled);
  } else {
    log::warn(kCatalogDownloadLog, fmt::format("Title update failed for {}, keeping filename title: {}", video.id, titled.error().text()));
  }
  log::info(kCatalogDownloadLog, fmt::format("🎉 Added to library: id={}", video.id));
  return video;
}

namespace {

// Takes the wallpaper's in-progress key, or refuses a duplicate.
Result<std::unique_ptr<DownloadInProgressGuard>> begin_catalog_download(sources::CatalogState& state,
                                                                        std::string_view source_id, std::string_view id) {
  std::string key = download_key(source_id, id);
  // The guard is made only after the key was taken; one made for a refused duplicate would release
  // the running download's key on destruction.
  if (!state.begin_download(key)) {
    log::warn(kCatalogDownloadLog, fmt::format("Download of {}/{} already in progress — refusing the duplicate", source_id, id));
    return fail_coded("E_DOWNLOAD_IN_PROGRESS", fmt::format("{}/{}", source_id, id));
  }
  return std::make_unique<DownloadInProgressGuard>(state, std::move(key));
}

// The completion event and the command's answer of a download that ran.
Result<nlohmann::json> finish_catalog_download(const DownloadEnv& env, std::string_view source_id, std::string_view id,
                                               const Result<LocalVideo>& result) {
  nlohmann::ordered_json done;
  done["source"] = source_id;
  done["catalogId"] = id;
  if (result) {
    done["video"] = local_video_json(*result);
  } else {
    done["error"] = result.error().text();
  }
  if (env.emit) env.emit(kDownloadCompleteEvent, nlohmann::json(done));
  if (!result) return fail(result.error());
  return nlohmann::json(local_video_json(*result));
}

}  // namespace

Result<nlohmann::json> catalog_download_wallpaper(sources::CatalogState& state, const DownloadEnv& env,
                                                  std::string_view source_id, std::string_view id) {
  // Lives until this function returns, so a repeat request is refused until the completion event
  // has been sent.
  CALYVANE_TRY(auto in_progress, begin_catalog_download(state, source_id, id));
  auto result = download_catalog_wallpaper(state, env, source_id, id);
  return finish_catalog_download(env, source_id, id, result);
}

void start_catalog_download(std::shared_ptr<sources::CatalogState> state, const CatalogRuntime& runtime,
                            DownloadEnv env, std::string source_id, std::string id, CatalogDone done) {
  auto in_progress = begin_catalog_download(*state, source_id, id);
  if (!in_progress) {
    // A duplicate is answered on the calling thread before this function returns, and no
    // completion event is sent.
    done(std::unexpected(in_progress.error()));
    return;
  }
  // Shared rather than unique because the job is stored in a std::function, which needs a copyable
  // callable.
  std::shared_ptr<DownloadInProgressGuard> key = std::move(*in_progress);
  // Taken before the lambda moves the pointer away; the captured pointer keeps the object alive.
  sources::CatalogState& catalog = *state;
  sources::acquire_source_when_free(
      catalog, source_id, runtime.timer,
      [state = std::move(state), rt = runtime, env = std::move(env), source_id, id, done = std::move(done),
       key = std::move(key)](sources::AcquiredSource acquired) mutable {
        // An unknown source fails at once, as the download itself reports it.
        if (acquired) env.acquired = *acquired;
        // The slot callback only passes everything on to the blocking side, so the timer's thread
        // is not held by the transfer.
        rt.run_blocking([state = std::move(state), env = std::move(env), source_id = std::move(source_id),
                         id = std::move(id), done = std::move(done), key = std::move(key)]() mutable {
          auto result = download_catalog_wallpaper(*state, env, source_id, id);
          auto answer = finish_catalog_download(env, source_id, id, result);
          key.reset();  // the key goes after the completion event, before the answer
          done(std::move(answer));
        });
      });
}

}  // namespace calyvane::commands

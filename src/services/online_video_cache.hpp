#pragma once
// The online-video cache as the player's launch sees it: a finished local
// copy of a video page to play instead of streaming, and a background
// download that makes one while the stream plays. The launch never waits
// for a fill and never learns its outcome.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/ytdlp/ytdlp_stream.hpp"

namespace calyvane {

class OnlineVideoCache {
 public:
  virtual ~OnlineVideoCache() = default;

  // The finished copy of the page's video when one exists as a regular file
  // (a use is counted); none means stream it. Never fails: an entry whose
  // file is gone is dropped on the way.
  virtual std::optional<std::filesystem::path> lookup(std::string_view page_url) = 0;

  // Starts caching the page's video in the background from the resolved
  // stream and returns at once; `quality` is the launch's own (none: the
  // front end gave none).
  virtual void fill_in_background(std::string_view page_url, const StreamInfo& stream,
                                  const std::optional<std::string>& quality) = 0;
};

// No cache: every page streams and nothing is downloaded.
class NoOnlineVideoCache final : public OnlineVideoCache {
 public:
  std::optional<std::filesystem::path> lookup(std::string_view) override { return std::nullopt; }
  void fill_in_background(std::string_view, const StreamInfo&, const std::optional<std::string>&) override {}
};

}  // namespace calyvane

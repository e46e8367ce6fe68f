#pragma once
// A prepared yt-dlp command line: the program and its arguments in order.
// It is started without a terminal and killed with its whole process group
// when the run is given up (see the runner).
#include <filesystem>
#include <string>
#include <vector>

namespace calyvane {

struct YtdlpCommand {
  std::filesystem::path program;
  std::vector<std::string> args;

  YtdlpCommand& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

}  // namespace calyvane

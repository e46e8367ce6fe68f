// calyvane_library_worker: the library's import or scan in a process of its
// own, for the tests that end it with SIGKILL in the middle of its work.
//
//   calyvane_library_worker <local data root> import <file>
//   calyvane_library_worker <local data root> scan
//
// The library is loaded as at start (ffmpeg and ffprobe from the search
// path), the command runs, and its answer is printed on standard output.
// Exit status: 0 for a result, 1 for an error answer, 2 for a usage error.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "commands/local_videos/local_videos.hpp"
#include "core/json_text.hpp"
#include "services/json_writer.hpp"

int main(int argc, char** argv) {
  using namespace calyvane;
  if (argc < 3) {
    std::cerr << "usage: calyvane_library_worker <local data root> import <file> | scan\n";
    return 2;
  }
  const std::string root = argv[1];
  const std::string command = argv[2];
  commands::LibraryLoadOptions options;
  options.ffmpeg = "ffmpeg";
  options.ffprobe = "ffprobe";
  auto state = commands::load_local_library(root, options);
  Result<nlohmann::json> answer = fail_message("no command");
  if (command == "import" && argc == 4) {
    answer = commands::import_local_file(*state, argv[3]);
  } else if (command == "scan" && argc == 3) {
    answer = commands::scan_local_videos_folder(*state);
  } else {
    std::cerr << "calyvane_library_worker: unknown command\n";
    return 2;
  }
  flush_json_writes(std::chrono::seconds(10));
  std::cout << (answer ? dump_json(*answer) : answer.error().text()) << std::endl;
  return answer ? 0 : 1;
}

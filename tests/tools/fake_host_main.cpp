// Stands in for a wallpaper host in the supervisor's tests: appends its
// arguments (one line, separated by spaces) to the file named by
// CALYVANE_FAKE_HOST_RECORD, then exits after CALYVANE_FAKE_HOST_MS
// milliseconds (absent or negative: runs until it is killed) with the code
// in CALYVANE_FAKE_HOST_EXIT (default 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("CALYVANE_FAKE_HOST_RECORD")) {
    std::string line = std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    if (FILE* f = std::fopen(record, "a")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
  }
  const char* ms = std::getenv("CALYVANE_FAKE_HOST_MS");
  const long wait = ms ? std::strtol(ms, nullptr, 10) : -1;
  const char* code = std::getenv("CALYVANE_FAKE_HOST_EXIT");
  if (wait < 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  return code ? std::atoi(code) : 0;
}

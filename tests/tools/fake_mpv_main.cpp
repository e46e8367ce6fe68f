// A stand-in for the player in tests: serves the JSON control channel on the
// Unix socket named by --input-ipc-server= and plays the scenario of the
// script file in $FAKE_MPV_SCRIPT. It appends its arguments (one JSON array
// line) and every line it receives to $FAKE_MPV_RECORD.
//
// Script lines (all optional, "#" starts a comment):
//   exit CODE            exit at once with CODE, before making the socket
//   no_socket            never make the socket (stay alive)
//   socket_delay MS      make the socket only after MS
//   ignore_quit          stay alive after "quit"
//   prop NAME JSON       answer get_property NAME with JSON as data
//                        ("vo-configured", which a launch waits for, answers
//                        true unless scripted, and at once: the scenarios
//                        below are for the other properties)
//   prop_error NAME      answer get_property NAME with an error
//   reply_delay MS       wait MS before each answer
//   before_reply KIND    write first: event | wrong_id | garbage | long_line | bad_utf8
//   close_mid_reply      write half an answer, then close the channel and exit
//   chatter N            write N event lines right after a client connects
//   vo_fail MS           the video output never comes up: "vo-configured"
//                        answers false, and MS after the first client
//                        connects (after the start where it has no socket)
//                        the player writes the complaints of a display it
//                        cannot draw on to its standard error and exits with 1
//
// Like the player, it answers every command, one-way ones included, and
// stops reading while its answers cannot be written.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Script {
  int exit_code = -1;
  bool no_socket = false;
  int socket_delay_ms = 0;
  bool ignore_quit = false;
  std::map<std::string, std::string> props;
  std::map<std::string, bool> prop_errors;
  int reply_delay_ms = 0;
  std::vector<std::string> before_reply;
  bool close_mid_reply = false;
  int chatter = 0;
  int vo_fail_ms = -1;
};

Script read_script() {
  Script s;
  const char* path = std::getenv("FAKE_MPV_SCRIPT");
  if (!path) return s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string op;
    ls >> op;
    if (op.empty() || op[0] == '#') continue;
    if (op == "exit") ls >> s.exit_code;
    if (op == "no_socket") s.no_socket = true;
    if (op == "socket_delay") ls >> s.socket_delay_ms;
    if (op == "ignore_quit") s.ignore_quit = true;
    if (op == "prop") {
      std::string name, rest;
      ls >> name;
      std::getline(ls, rest);
      s.props[name] = rest;
    }
    if (op == "prop_error") {
      std::string name;
      ls >> name;
      s.prop_errors[name] = true;
    }
    if (op == "reply_delay") ls >> s.reply_delay_ms;
    if (op == "before_reply") {
      std::string kind;
      ls >> kind;
      s.before_reply.push_back(kind);
    }
    if (op == "close_mid_reply") s.close_mid_reply = true;
    if (op == "chatter") ls >> s.chatter;
    if (op == "vo_fail") ls >> s.vo_fail_ms;
  }
  return s;
}

void record(const std::string& text) {
  const char* path = std::getenv("FAKE_MPV_RECORD");
  if (!path) return;
  std::ofstream out(path, std::ios::app);
  out << text << "\n";
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  nlohmann::json args = nlohmann::json::array();
  std::string socket_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    args.push_back(a);
    if (a.rfind("--input-ipc-server=", 0) == 0) socket_path = a.substr(19);
  }
  record(args.dump());
  if (argc == 2 && std::string(argv[1]) == "--version") {
    if (const char* v = std::getenv("FAKE_MPV_VERSION")) std::fputs(v, stdout);
    return 0;
  }
  Script s = read_script();
  s.props.emplace("vo-configured", s.vo_fail_ms >= 0 ? "false" : "true");
  // Counted from the first client: a slow client (a loaded machine, a
  // sanitizer) then still meets a player that is starting, never one gone.
  auto fail_vo_later = [&s] {
    if (s.vo_fail_ms < 0) return;
    std::thread([ms = s.vo_fail_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::fputs("[vo/gpu] Failed initializing any suitable GPU context!\n"
                 "Error opening/initializing the VO window.\n"
                 "Exiting... (Fatal error)\n",
                 stderr);
      std::fflush(stderr);
      std::_Exit(1);
    }).detach();
    s.vo_fail_ms = -1;
  };
  if (s.exit_code >= 0) return s.exit_code;
  if (s.no_socket || socket_path.empty()) {
    fail_vo_later();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (s.socket_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.socket_delay_ms));

  int srv = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  ::unlink(socket_path.c_str());
  if (::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(srv, 4) != 0) return 9;

  bool quit = false;
  while (!quit) {
    int fd = ::accept(srv, nullptr, nullptr);
    if (fd < 0) continue;
    fail_vo_later();
    for (int i = 0; i < s.chatter; ++i) send_all(fd, "{\"event\":\"property-change\",\"id\":1,\"data\":0}\n");
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        record(line);
        auto v = nlohmann::json::parse(line, nullptr, false);
        if (v.is_discarded() || !v.contains("command")) continue;
        const auto& cmd = v["command"];
        std::string name = cmd.is_array() && !cmd.empty() && cmd[0].is_string() ? cmd[0].get<std::string>() : "";
        if (name == "quit" && !s.ignore_quit) {
          ::close(fd);
          ::close(srv);
          ::unlink(socket_path.c_str());
          // At once, as the player does: a sanitized build's exit-time leak
          // scan can outlast the caller's grace period on a loaded machine.
          std::fflush(nullptr);
          ::_exit(0);
        }
        if (name != "get_property" || !v.contains("request_id")) {
          send_all(fd, "{\"request_id\":0,\"error\":\"success\"}\n");
          continue;
        }
        auto id = v["request_id"].get<std::uint64_t>();
        std::string prop = cmd.size() > 1 && cmd[1].is_string() ? cmd[1].get<std::string>() : "";
        if (prop == "vo-configured") {
          send_all(fd, "{\"data\":" + s.props[prop] + ",\"request_id\":" + std::to_string(id) + ",\"error\":\"success\"}\n");
          continue;
        }
        if (s.reply_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.reply_delay_ms));
        for (const auto& kind : s.before_reply) {
          if (kind == "event") send_all(fd, "{\"event\":\"pause\"}\n");
          if (kind == "wrong_id")
            send_all(fd, "{\"request_id\":" + std::to_string(id - 1) + ",\"error\":\"success\",\"data\":99}\n");
          if (kind == "garbage") send_all(fd, "not json at all\n[1,2]\n");
          if (kind == "bad_utf8")
            send_all(fd, "{\"request_id\":" + std::to_string(id) + ",\"error\":\"success\",\"data\":\"\xff\"}\n");
          if (kind == "long_line") send_all(fd, std::string(70000, 'x') + "\n");
        }
        std::string reply;
        if (s.prop_errors.count(prop)) {
          reply = "{\"request_id\":" + std::to_string(id) + ",\"error\":\"property unavailable\"}\n";
        } else {
          auto it = s.props.find(prop);
          std::string data = it == s.props.end() ? "null" : it->second;
          reply = "{\"data\":" + data + ",\"request_id\":" + std::to_string(id) + ",\"error\":\"success\"}\n";
        }
        if (s.close_mid_reply) {
          send_all(fd, reply.substr(0, reply.size() / 2));
          ::close(fd);
          ::close(srv);
          ::unlink(socket_path.c_str());
          return 0;
        }
        send_all(fd, reply);
      }
    }
    ::close(fd);
  }
  return 0;
}

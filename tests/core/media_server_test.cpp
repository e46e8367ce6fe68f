#include "core/media_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <asio.hpp>

#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using testing::TempDir;
using testing::write_text;

// Sends `request` as it is and reads the answer until the server closes.
std::string exchange(unsigned short port, const std::string& request) {
  // connect and write throw on failure, which the retry loop of the idle test catches; the read
  // takes an error code because the end of the stream is its normal way out.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  std::error_code ec;
  char buffer[4096];
  for (;;) {
    const auto n = socket.read_some(asio::buffer(buffer), ec);
    answer.append(buffer, n);
    if (ec) break;
  }
  return answer;
}

int status_of(const std::string& answer) {
  // The prefix takes 9 characters and the code 3, hence the minimum of 12. Other answers, an empty
  // one included, give 0, which matches no expected status.
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(answer.substr(9, 3));
}

std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "videos");
    for (int i = 0; i < 1000; ++i) content_ += static_cast<char>('a' + i % 26);
    write_text(dir_ / "videos" / "clip one.webm", content_);
    write_text(dir_ / "private.txt", "secret");
    // Root and candidate are both resolved, so a symlink in the temporary path cannot make the
    // comparison fail.
    const auto root = std::filesystem::weakly_canonical(dir_ / "videos");
    MediaServerOptions options;
    // The scope the tests give: files that exist below videos/.
    options.allows = [root](const std::filesystem::path& p) {
      std::error_code ec;
      const auto resolved = std::filesystem::canonical(p, ec);
      if (ec) return false;
      // private.txt comes out as ../private.txt and is refused. The folder itself comes out as a
      // single dot and passes, so its 404 below is not the scope's doing.
      const auto rel = resolved.lexically_relative(root);
      return !rel.empty() && *rel.begin() != "..";
    };
    options.mime_type = [](const std::filesystem::path&) { return std::string("video/webm"); };
    options.chunk_size = 300;  // several chunks for a 1000-byte file
    server_ = MediaServer::start(std::move(options));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without a check.
    ASSERT_NE(server_, nullptr);
  }

  std::string url_path(const std::filesystem::path& file) const {
    const std::string full = media_url(server_->base_url(), file);
    return full.substr(full.find('/', 7));
  }

  std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
    // Header lines in extra must bring their own CRLF, since what is added after them is just the
    // blank line that ends the head.
    return exchange(server_->port(), method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
  }

  // Members are destroyed in reverse order, so the server goes before the directory object it
  // serves from.
  TempDir dir_;
  std::string content_;
  std::unique_ptr<MediaServer> server_;
};

TEST_F(MediaServerTest, BaseUrlCarriesALongRandomToken) {
  EXPECT_EQ(server_->token().size(), 32u);
  EXPECT_EQ(server_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(server_->base_url(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + server_->token() + "/");
  EXPECT_NE(random_hex_token(), random_hex_token());
}

TEST_F(MediaServerTest, ServesTheWholeFileAndRanges) {
  const auto path = url_path(dir_ / "videos" / "clip one.webm");

  const auto whole = get(path);
  EXPECT_EQ(status_of(whole), 200);
  EXPECT_NE(whole.find("Content-Type: video/webm\r\n"), std::string::npos);
  EXPECT_NE(whole.find("Accept-Ranges: bytes\r\n"), std::string::npos);
  EXPECT_NE(whole.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(whole), content_);

  // The lower-case header name has to work as well. Both ends of a range are included: 649 - 250 +
  // 1 = 400 bytes, which is more than one 300-byte chunk.
  const auto part = get(path, "range: bytes=250-649\r\n");
  EXPECT_EQ(status_of(part), 206);
  EXPECT_NE(part.find("Content-Range: bytes 250-649/1000\r\n"), std::string::npos);
  EXPECT_NE(part.find("Content-Length: 400\r\n"), std::string::npos);
  EXPECT_EQ(body_of(part), content_.substr(250, 400));

  const auto tail = get(path, "Range: bytes=-10\r\n");
  EXPECT_EQ(status_of(tail), 206);
  EXPECT_EQ(body_of(tail), content_.substr(990));

  // HEAD reports the length of the range but sends no body.
  const auto head = get(path, "Range: bytes=0-\r\n", "HEAD");
  EXPECT_EQ(status_of(head), 206);
  EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(head), "");

  const auto past = get(path, "Range: bytes=5000-\r\n");
  EXPECT_EQ(status_of(past), 416);
  EXPECT_NE(past.find("Content-Range: bytes */1000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(past), "");
}

TEST_F(MediaServerTest, RefusesWhatItDoesNotServe) {
  const auto good = url_path(dir_ / "videos" / "clip one.webm");
  const auto token = server_->token();
  // As long as the real token but different in its first character, so the two cannot be equal.
  const std::string other_token(token.size(), token[0] == 'a' ? 'b' : 'a');
  const auto port = server_->port();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // good has the form /token/file: cutting 1 + token.size() characters keeps the slash before the
  // file, cutting one more drops it. gone.webm gets 404 although the scope callback refuses a path
  // it cannot resolve, so absence is told apart from refusal.
  const Case cases[] = {
      {"wrong token", "GET /" + other_token + good.substr(1 + token.size()) + " HTTP/1.1\r\n\r\n", 403},
      {"no token", "GET /" + good.substr(2 + token.size()) + " HTTP/1.1\r\n\r\n", 403},
      {"outside the scope", "GET " + url_path(dir_ / "private.txt") + " HTTP/1.1\r\n\r\n", 403},
      {"dot-dot out of the scope", "GET " + url_path(dir_ / "videos" / ".." / "private.txt") + " HTTP/1.1\r\n\r\n", 403},
      {"relative path", "GET /" + token + "/etc%2Fpasswd HTTP/1.1\r\n\r\n", 403},
      {"missing file", "GET " + url_path(dir_ / "videos" / "gone.webm") + " HTTP/1.1\r\n\r\n", 404},
      {"folder", "GET " + url_path(dir_ / "videos") + " HTTP/1.1\r\n\r\n", 404},
      {"other method", "POST " + good + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
      {"broken escape", "GET /" + token + "/%2Ftmp%2 HTTP/1.1\r\n\r\n", 400},
      {"escaped NUL", "GET /" + token + "/%2Ftmp%00x HTTP/1.1\r\n\r\n", 400},
      {"no version", "GET " + good + "\r\n\r\n", 400},
      {"not HTTP", "hello there friend\r\n\r\n", 400},
      {"head too large", "GET " + good + " HTTP/1.1\r\nX: " + std::string(10000, 'x') + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const auto answer = exchange(port, c.request);
    EXPECT_EQ(status_of(answer), c.status) << c.name << "\n" << answer.substr(0, 200);
    EXPECT_EQ(answer.find(content_), std::string::npos) << c.name;
  }
}

TEST(MediaServer, ClosesAnIdleConnectionAndServesAfterIt) {
  TempDir dir;
  write_text(dir / "a.webm", "abc");
  MediaServerOptions options;
  options.allows = [](const std::filesystem::path&) { return true; };
  options.mime_type = [](const std::filesystem::path&) { return std::string("video/webm"); };
  options.idle_timeout = std::chrono::milliseconds(50);
  // With a single slot, the later request can succeed only once the idle connection has been given
  // up.
  options.max_connections = 1;
  auto server = MediaServer::start(std::move(options));
  ASSERT_NE(server, nullptr);

  asio::io_context io;
  asio::ip::tcp::socket idle(io);
  idle.connect({asio::ip::make_address("127.0.0.1"), server->port()});
  // The server hangs up on a connection that never sends its request.
  char byte;
  std::error_code ec;
  idle.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();

  // Its slot is free again. (The close is seen before the count drops on
  // the server's thread, so the next connection may still find it taken.)
  std::string answer;
  const std::string path = media_url(server->base_url(), dir / "a.webm").substr(std::string("http://127.0.0.1:").size());
  // Up to 100 tries with waits of 20 ms, about 2 seconds of waiting; a connection that is refused
  // or dropped counts as one more try.
  for (int attempt = 0; attempt < 100 && status_of(answer) != 200; ++attempt) {
    try {
      answer = exchange(server->port(), "GET " + path.substr(path.find('/')) + " HTTP/1.1\r\n\r\n");
    } catch (const std::exception&) {
    }
    if (status_of(answer) != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(body_of(answer), "abc");
}

}  // namespace
}  // namespace calyvane

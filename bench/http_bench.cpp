// Requests per second of the guarded client against the loopback test
// server, next to plain libcurl on the same server: the guard's overhead
// (own resolution, address checks on the socket and the connection, the
// redirect handling, header merging) as a ratio of the two rates.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include "services/http/client.hpp"
#include "support/fake_resolver.hpp"
#include "support/http_test_clients.hpp"
#include "support/scripted_http_server.hpp"

namespace {

using calyvane::testing::Script;
using calyvane::testing::ScriptedHttpServer;

// All four benchmarks fetch one 2048-byte page from a single server, which the first call here
// starts and later calls share. The guarded and the plain runner ask for it under the same host
// name, and each maps that name to the loopback address in its own way. Their keep flag chooses
// between the kept-connection and new-connection variants.
ScriptedHttpServer& server() {
  // The object is never deleted, so it isn't torn down among the other statics at exit.
  static ScriptedHttpServer* s = [] {
    auto* srv = new ScriptedHttpServer();
    Script page = Script::respond(200, std::string(2048, 'x'), {{"Connection", "keep-alive"}});
    srv->route("/", page.keep_alive());
    return srv;
  }();
  return *s;
}

std::string page_url() { return "http://bench.test:" + std::to_string(server().port()) + "/"; }

calyvane::http::HttpClient guarded(bool keep_connections) {
  auto names = std::make_shared<calyvane::testing::FakeResolver>();
  names->add("bench.test", {"127.0.0.1"});
  // The flag swaps the whole client configuration, so the two guarded runs may differ in more than
  // connection reuse.
  auto config = keep_connections ? calyvane::http::media_client_config(30) : calyvane::http::scraping_client_config();
  return calyvane::testing::build_test_client(calyvane::testing::for_tests(config, names));
}

// libcurl takes any other count as a write error and ends the transfer.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void run_guarded(benchmark::State& state, bool keep) {
  // The client is made outside the loop, so a connection can outlive one iteration.
  auto client = guarded(keep);
  const std::string url = page_url();
  for (auto _ : state) {
    auto r = client.get(url);
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      break;
    }
    // The limit of 1 << 20 is 1048576 bytes, far above the page's 2048.
    auto body = calyvane::http::read_body(*r, 1 << 20);
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}

void run_plain(benchmark::State& state, bool keep) {
  CURL* easy = curl_easy_init();
  const std::string url = page_url();
  // The entry applies only to this host and port pair, so the port must be the one in the URL.
  const std::string resolve = "bench.test:" + std::to_string(server().port()) + ":127.0.0.1";
  curl_slist* entries = curl_slist_append(nullptr, resolve.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_RESOLVE, entries);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  // This closes the connection after each transfer; otherwise the reused handle keeps it for the
  // next one.
  if (!keep) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  for (auto _ : state) {
    const CURLcode rc = curl_easy_perform(easy);
    if (rc != CURLE_OK) {
      state.SkipWithError(curl_easy_strerror(rc));
      break;
    }
  }
  // libcurl doesn't copy the list, so it is freed only after the last transfer; a failed run also
  // arrives here.
  curl_slist_free_all(entries);
  curl_easy_cleanup(easy);
  state.SetItemsProcessed(state.iterations());
}

void BM_HttpGuardedNewConnection(benchmark::State& s) { run_guarded(s, false); }
void BM_HttpPlainCurlNewConnection(benchmark::State& s) { run_plain(s, false); }
void BM_HttpGuardedKeptConnection(benchmark::State& s) { run_guarded(s, true); }
void BM_HttpPlainCurlKeptConnection(benchmark::State& s) { run_plain(s, true); }

// Rates are taken from wall time, because time spent waiting on the socket doesn't count as CPU
// time.
BENCHMARK(BM_HttpGuardedNewConnection)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_HttpPlainCurlNewConnection)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_HttpGuardedKeptConnection)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_HttpPlainCurlKeptConnection)->MinTime(1.0)->UseRealTime();

}  // namespace

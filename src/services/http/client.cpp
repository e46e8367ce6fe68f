/*
 * Sends HTTP requests through libcurl one hop at a time and leaves the body to be pulled by the
 * caller. HttpClient::send loops over hops: start_transfer resolves the host and sets up an easy
 * handle on a multi handle, and Transfer::drive runs it until the headers are in. A followed
 * redirect changes the URL and perhaps the method, body and headers for the next round; otherwise
 * the Transfer moves into a Response, whose reads drive it further. The curl callbacks run inside
 * drive and report through Transfer's fields, which error() turns into an HttpError. Copies of a
 * client share one Impl.
 */
#include "services/http/client.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "platform/net_address.hpp"
#include "services/http/proxy_env.hpp"

namespace calyvane::http {

namespace {

using Clock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && lowercase_ascii(a) == lowercase_ascii(b); }

// CR and LF are cut from the end only. A bare line ending thus becomes empty, which on_header
// takes as the end of a header block.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Headers that carry credentials of the origin they were meant for.
bool is_credential_header(std::string_view name) {
  const std::string n = lowercase_ascii(name);
  // The first three names must match whole; the key spellings match anywhere in the name, so
  // "X-Api-Key" counts too.
  return n == "cookie" || n == "authorization" || n == "proxy-authorization" ||
         n.find("api-key") != std::string::npos || n.find("api_key") != std::string::npos ||
         n.find("apikey") != std::string::npos;
}

// Other 3xx codes, such as 304, are not followed: send returns them as ordinary responses.
bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

void global_init() {
  static std::once_flag once;
  // curl's global set-up has to come before its other calls, and call_once makes clients being
  // built at the same time wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Shared by the copies of one HttpClient and by their transfers. Each started Transfer holds a
// shared_ptr to it, so the share and the lock mutexes stay alive while a Response is still being
// read, even after the client is gone.
struct HttpClient::Impl {
  ClientConfig config;
  const AddressPolicy* policy = nullptr;
  std::shared_ptr<const Resolver> resolver;
  // Holds the cookies when they are enabled. Connections are not shared through it; they stay in
  // the multi handles.
  CURLSH* share = nullptr;
  // One mutex for each kind of shared curl data, indexed by the curl_lock_data value that curl
  // passes to lock_share and unlock_share.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Set only by HttpClient::failing. Such a client has no policy and no share, so send must test
  // this before anything else.
  std::optional<HttpError> failure;
  // Clients that keep idle connections keep them in the connection caches
  // of idle multi handles: a transfer borrows one and gives it back, so a
  // cache is only ever used by one thread at a time.
  std::mutex pool_lock;
  std::vector<CURLM*> idle_multis;

  CURLM* take_multi() {
    if (config.keep_idle_connections) {
      std::lock_guard lock(pool_lock);
      if (!idle_multis.empty()) {
        // The handle given back last is lent first, as its connections have been idle for the
        // shortest time.
        CURLM* m = idle_multis.back();
        idle_multis.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  // The easy handle must already be removed from m, since the next transfer to borrow it expects
  // it to be free. A handle that is not pooled is cleaned up together with its cached connections.
  void give_back(CURLM* m) {
    if (config.keep_idle_connections) {
      std::lock_guard lock(pool_lock);
      if (idle_multis.size() < kMaxIdleMultis) {
        idle_multis.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

  // No transfer can be running here, as each would hold this Impl. The mutexes are destroyed only
  // after this body, so curl can still call the lock functions while it cleans up the share.
  ~Impl() {
    for (CURLM* m : idle_multis) curl_multi_cleanup(m);
    if (share) curl_share_cleanup(share);
  }

  // Bounds the idle handles, not the running ones: 20 transfers at once use 20 handles, and if all
  // are given back, 8 are kept and 12 cleaned up.
  static constexpr std::size_t kMaxIdleMultis = 8;
};

// One hop, from set-up to the last body byte. curl holds raw pointers to this object and its error
// buffer, so it must keep its address; it lives behind a unique_ptr, and moving a Response moves
// only that pointer.
class Transfer {
 public:
  std::shared_ptr<HttpClient::Impl> client;
  ParsedUrl url;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool guard = true;
  // With a proxy the socket leads to the proxy and not to the origin, so the socket and connection
  // callbacks skip their address check; the resolution in start_transfer still applies.
  bool through_proxy = false;
  // Why a callback refused the connection. curl itself would report only a general code, so
  // error() prefers this text.
  std::string guard_refusal;
  std::stop_token stop;
  bool cancelled = false;

  long status = 0;
  Headers headers;
  bool headers_done = false;
  // Set at any end, good or bad; result says which. Once it is set, drive returns at once.
  bool finished = false;
  CURLcode result = CURLE_OK;

  // Decoded body not yet read: on_body appends to it and read_chunk takes all of it.
  std::string pending;
  std::uint64_t delivered = 0;
  std::optional<std::uint64_t> cap;
  bool cap_exceeded = false;
  bool buffer_exceeded = false;
  std::string url_text;

  explicit Transfer(ParsedUrl u) : url(std::move(u)) {}
  // The order matters: the easy handle leaves the multi handle before either is released, and the
  // multi handle goes back to the pool only when nothing is attached. The lists are freed last
  // because curl uses them without copying. Null handles are skipped, so a half-built transfer can
  // be dropped too.
  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) client->give_back(multi);
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
  }

  bool admits(const IpAddress& a) const { return client->policy->admits(a); }

  // Runs curl until `ready` holds or the transfer ends.
  template <typename Ready>
  void drive(Ready ready) {
    // Tests `ready` before any network work, so a body piece already pending is returned without
    // running curl.
    while (!ready() && !finished) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        // A failure of the multi handle brings no message for the transfer, so the end is recorded
        // here; error() reports it as Other.
        finished = true;
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      // The multi handle carries only this transfer's easy handle, so a done message is always its
      // own.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      // Data or the end may have come with the perform call just made; without this test the loop
      // would wait in poll first.
      if (ready() || finished) break;
      if (stop.stop_requested()) {
        cancelled = true;
        finished = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // Waits for socket activity, but at most 100 ms, so a stop request or the deadline of
      // read_chunk_within is noticed after about that long even on a silent connection.
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }

  // Our own flags are tested before curl's result, because a callback that aborts leaves only a
  // general code behind: a body over its cap ends as CURLE_WRITE_ERROR, which would otherwise be
  // reported as Body.
  HttpError error() const {
    using K = HttpError::Kind;
    const std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    if (cancelled) return {K::Cancelled, "request cancelled", {}};
    // cap has a value here: on_body sets the flag only when there is one, and limit_body never
    // removes it.
    if (cap_exceeded) return {K::TooLarge, fmt::format("response body exceeds cap of {} bytes", *cap), {}};
    if (buffer_exceeded)
      return {K::TooLarge, fmt::format("response body runs more than {} bytes ahead of its reader", kMaxBufferedBody), {}};
    if (!guard_refusal.empty()) return {K::Connect, guard_refusal, {}};
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:
        return {K::Timeout, text, {}};
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_PROXY:  // the proxy would not set up the connection
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
        return {K::Connect, text, {}};
      case CURLE_BAD_CONTENT_ENCODING:
      case CURLE_WRITE_ERROR:
        return {K::Body, text, {}};
      // Takes the rest, such as CURLE_RECV_ERROR, CURLE_PARTIAL_FILE for a body cut short, and the
      // CURLE_FAILED_INIT set by drive.
      default:
        return {K::Other, text, {}};
    }
  }
};

namespace {

// curl calls this once per header line, line ending included. Each path returns len, since any
// other value would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  // A status line opens a new header block, so what an earlier block left is dropped and headers
  // holds one response only.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->headers_done = false;
    return len;
  }
  // Trailers arrive while the body is being read; storing them would change the headers of a
  // Response already handed out.
  if (t->headers_done) return len;  // trailers
  const std::string_view content = trim(line);
  if (content.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 || code == 0) {
      t->status = code;
      t->headers_done = true;
    } else {
      t->headers.clear();  // an interim 1xx response
    }
    return len;
  }
  // A folded line continues the value before it: "X-A: one" followed by "  two" gives "one two".
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    t->headers.back().second += ' ';
    t->headers.back().second += content;
    return len;
  }
  // Only the first colon divides, so a value may contain more of them. A line without one is
  // skipped without an error.
  const std::size_t colon = content.find(':');
  if (colon != std::string_view::npos)
    t->headers.emplace_back(std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Counts every decoded byte, read or not. With a cap of 100 and 60 delivered, 40 more pass and
  // 41 end the transfer; returning 0 makes curl stop, and the flag tells error() why.
  t->delivered += len;
  if (t->cap && t->delivered > *t->cap) {
    t->cap_exceeded = true;
    return 0;
  }
  // A reader takes the body after every network read, so a legitimate body
  // never piles up far ahead of it; a tiny compressed body that decodes into
  // gigabytes within one read does. A cap already bounds what is held; without
  // one, such a body is ended here.
  if (!t->cap && t->pending.size() + len > kMaxBufferedBody) {
    t->buffer_exceeded = true;
    return 0;
  }
  t->pending.append(data, len);
  return len;
}

// Lets a stop request take effect while curl is inside a perform call; drive itself looks only
// between such calls. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// Checks the address curl is about to connect to, taken from the binary socket address. One that
// cannot be read as an IP address is refused as well.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (t->guard && !t->through_proxy) {
    auto ip = platform::address_of_sockaddr(&address->addr, address->addrlen);
    if (!ip || !t->admits(*ip)) {
      t->guard_refusal = fmt::format("SSRF guard: connection to {} refused", ip ? ip->to_string() : "a non-IP address");
      return CURL_SOCKET_BAD;
    }
  }
  const int fd = platform::open_socket(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Runs once the connection stands and before the request is sent. A reused connection opens no
// socket and so skips on_open_socket; this check covers it.
int on_connected(void* user, char* primary_ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->guard || t->through_proxy) return CURL_PREREQFUNC_OK;
  std::string_view text(primary_ip ? primary_ip : "");
  // The policy judges the bare address, so an IPv6 zone suffix such as "%eth0" is cut off before
  // parsing.
  if (auto pct = text.find('%'); pct != std::string_view::npos) text = text.substr(0, pct);
  auto ip = parse_ip_literal(text);
  if (!ip || !t->admits(*ip)) {
    t->guard_refusal = fmt::format("SSRF guard: connection to {} refused", text);
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// With the guard on and no proxy, curl never looks a name up itself: it
// gets the checked addresses through CURLOPT_RESOLVE, and a lookup of its
// own would mean that hand-over failed. (Address hosts pass through here
// without a lookup.)
int on_resolver_start(void*, void*, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->guard && !t->through_proxy && t->url.host_kind() == ParsedUrl::HostKind::Domain) {
    t->guard_refusal = fmt::format("SSRF guard: unexpected name lookup for '{}'", t->url.host());
    return 1;
  }
  return 0;
}

// Reads and writes both take the mutex exclusively; the access kind curl passes is ignored.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Impl*>(user)->locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) { static_cast<HttpClient::Impl*>(user)->locks[data].unlock(); }

// What send gives start_transfer for one hop. The pointers lead to locals of send and are read
// only during that call; curl keeps its own copy of the body.
struct Hop {
  std::string method;
  const std::string* body;
  const Headers* headers;
  const Request* request;
  std::optional<std::chrono::milliseconds> time_left;
};

// Sets up one hop without any HTTP traffic yet. Each early return drops the half-built Transfer,
// whose destructor releases what exists so far.
HttpResult<std::unique_ptr<Transfer>> start_transfer(const std::shared_ptr<HttpClient::Impl>& client, ParsedUrl url,
                                                     const Hop& hop) {
  const ClientConfig& cfg = client->config;
  auto t = std::make_unique<Transfer>(std::move(url));
  t->client = client;
  t->guard = cfg.guard_connections;
  t->stop = hop.request->stop;
  t->cap = hop.request->max_body_bytes;
  t->url_text = t->url.text();

  std::optional<std::string> proxy;
  if (cfg.proxy == ClientConfig::Proxy::FromEnvironment) proxy = proxy_from_environment(t->url);
  t->through_proxy = proxy.has_value();

  // Resolve here, before anything is sent, also when a proxy will connect:
  // a name with only refused addresses never leaves the machine.
  std::vector<IpAddress> addresses;
  if (t->guard) {
    auto kept = guarded_resolve(t->url.host(), *client->resolver, *client->policy);
    if (!kept) return std::unexpected(kept.error());
    addresses = std::move(*kept);
  }

  t->easy = curl_easy_init();
  t->multi = client->take_multi();
  if (!t->easy || !t->multi) return http_fail(HttpError::Kind::Other, "failed to set up a curl transfer");
  CURL* e = t->easy;
  // curl gets the parsed URL whose host was just checked, so the text is not parsed a second time.
  // The handle belongs to t->url and outlives the easy handle.
  curl_easy_setopt(e, CURLOPT_CURLU, t->url.handle());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects must come back to send, which applies the redirect rule and resolves the new host.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would not work with requests on several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // curl calls on_progress only when this is off.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, on_resolver_start);
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, t.get());
  // Otherwise the proxy's answer to CONNECT would reach on_header, and its 200 would pass for the
  // final response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, client->share);
  // Also turns on decoding, so on_body counts and stores decoded bytes.
  if (!cfg.accept_encoding.empty()) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, cfg.accept_encoding.c_str());
  // Naming a cookie file, even none, switches curl's cookie handling on; the cookies themselves
  // live in the share.
  if (cfg.cookies) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  if (!cfg.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, cfg.ca_file.c_str());
  if (cfg.connect_timeout.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(cfg.connect_timeout.count()));
  // Zero would mean no limit to curl, hence the floor of 1. The limit covers the body as well, so
  // a caller who reads slowly can still run into Timeout.
  if (hop.time_left) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, hop.time_left->count())));
  if (cfg.keep_idle_connections) {
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, long(cfg.idle_connection_max_age.count()));
  } else {
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }
  // The proxy decision is ours; curl must not make its own from the
  // environment.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");

  if (t->guard && t->url.host_kind() == ParsedUrl::HostKind::Domain) {
    // The form is host:port:first,second. An IPv6 address is put in brackets because it contains
    // colons itself.
    std::string entry = fmt::format("{}:{}:", t->url.host(), t->url.port());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      if (i) entry += ',';
      entry += addresses[i].is_v4() ? addresses[i].to_string() : "[" + addresses[i].to_string() + "]";
    }
    t->resolve_list = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);
  }

  // Headers: the client's defaults, each replaced by a request header of
  // the same name.
  Headers merged;
  for (const auto& d : cfg.default_headers) {
    bool replaced = false;
    for (const auto& h : *hop.headers) replaced = replaced || same_name(h.first, d.first);
    if (!replaced) merged.push_back(d);
  }
  // Request headers are not compared with each other: two of the same name are both sent.
  for (const auto& h : *hop.headers) merged.push_back(h);
  for (const auto& [name, value] : merged) {
    // curl would leave out a header written as "Name:" without a value; the form "Name;" makes it
    // send the header with an empty one.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  if (hop.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hop.method == "POST" || !hop.body->empty()) {
    // The size has to be set before the copy is made: curl then copies exactly that many bytes, so
    // a body containing zero bytes is not cut short. The copy is needed because send may clear its
    // body or return while the transfer runs.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(hop.body->size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, hop.body->c_str());
    // Changes only the method word; a PUT with a body is otherwise set up like a POST.
    if (hop.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  // The handle is only attached here; the first call of drive starts the network work.
  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) return http_fail(HttpError::Kind::Other, "failed to start a curl transfer");
  return t;
}

}  // namespace

// --- Response

Response::Response(std::unique_ptr<Transfer> t) : transfer_(std::move(t)) {}
// Defaulted here, where Transfer is a complete type, as unique_ptr needs that to delete it. A
// moved-from Response has no transfer and may only be assigned to or destroyed.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return int(transfer_->status); }
const Headers& Response::headers() const { return transfer_->headers; }
const std::string& Response::url() const { return transfer_->url_text; }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : transfer_->headers)
    if (same_name(n, name)) return v;
  return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
  // With a content coding the stated length counts encoded bytes, while read_chunk gives decoded
  // ones.
  if (auto coding = header("Content-Encoding"); coding && !coding->empty() && lowercase_ascii(*coding) != "identity")
    return std::nullopt;
  auto length = header("Content-Length");
  if (!length || length->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *length) {
    // The bound is tested before multiplying, so v * 10 + 9 cannot wrap; values from
    // 18446744073709551610 up are refused along with larger ones. A sign, space or comma also
    // means no length.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// Pending bytes are handed out before any error, so what came in ahead of a failure is still
// delivered and the next call reports it. After a clean end, every further call returns nothing
// again.
HttpResult<std::optional<std::string>> Response::read_chunk() {
  Transfer& t = *transfer_;
  t.drive([&t] { return !t.pending.empty(); });
  if (!t.pending.empty()) {
    std::string chunk;
    chunk.swap(t.pending);
    return std::optional<std::string>(std::move(chunk));
  }
  if (t.result != CURLE_OK || t.cancelled || t.cap_exceeded || t.buffer_exceeded) return std::unexpected(t.error());
  return std::optional<std::string>();
}

HttpResult<std::optional<std::string>> Response::read_chunk_within(std::chrono::milliseconds within) {
  Transfer& t = *transfer_;
  const auto deadline = std::chrono::steady_clock::now() + within;
  // The deadline is part of the ready test, so running out of time leaves the transfer intact and
  // a later call can go on. A `within` of zero yields only what is already there.
  t.drive([&t, deadline] { return !t.pending.empty() || std::chrono::steady_clock::now() >= deadline; });
  if (t.pending.empty() && !t.finished) {
    return http_fail(HttpError::Kind::Stalled, fmt::format("no data received for {} ms", within.count()));
  }
  // Something is pending or the transfer has ended, so this call does not wait.
  return read_chunk();
}

void Response::limit_body(std::uint64_t cap) {
  Transfer& t = *transfer_;
  if (!t.cap || *t.cap > cap) t.cap = cap;
}

HttpResult<std::string> read_body(Response& response, std::uint64_t cap) {
  if (auto stated = response.content_length(); stated && *stated > cap)
    return http_fail(HttpError::Kind::TooLarge, fmt::format("response body too large: {} bytes (cap {})", *stated, cap));
  response.limit_body(cap);  // the transfer stops decoding past the cap, not only this loop
  std::string body;
  while (true) {
    auto chunk = response.read_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return body;
    // Needed besides the transfer's cap: bytes that arrived with the headers were accepted before
    // limit_body lowered it, and only this test catches them.
    if (body.size() + (*chunk)->size() > cap)
      return http_fail(HttpError::Kind::TooLarge, fmt::format("response body exceeds cap of {} bytes", cap));
    body += **chunk;
  }
}

// --- HttpClient

HttpResult<HttpClient> HttpClient::build(ClientConfig config) {
  global_init();
  auto impl = std::make_shared<Impl>();
  // The client keeps a plain pointer, so a policy passed in the config must outlive the client and
  // its transfers.
  impl->policy = config.policy ? config.policy : &active_address_policy();
  impl->resolver = config.resolver ? config.resolver : resolver_for(*impl->policy);
  if (!config.redirect_rule) {
    const AddressPolicy* policy = impl->policy;
    // Captures the policy pointer and not impl: the rule is stored inside impl, and a shared_ptr
    // to it there would keep it alive forever.
    config.redirect_rule = [policy](const RedirectAttempt& a) { return redirect_policy(a, *policy); };
  }
  impl->config = std::move(config);
  impl->share = curl_share_init();
  if (!impl->share) return http_fail(HttpError::Kind::Build, "failed to set up the connection and cookie store");
  // The lock functions and their user pointer are set before any data is shared. That pointer is
  // the Impl itself, whose address stays the same however often the client is copied.
  bool ok = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK;
  if (ok && impl->config.cookies) ok = curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_OK;
  if (!ok) return http_fail(HttpError::Kind::Build, "failed to set up the connection and cookie store");
  return HttpClient(std::move(impl));
}

HttpClient HttpClient::failing(HttpError error) {
  auto impl = std::make_shared<Impl>();
  impl->failure = std::move(error);
  return HttpClient(std::move(impl));
}

HttpResult<Response> HttpClient::get(std::string url) const {
  Request r;
  r.url = std::move(url);
  return send(std::move(r));
}

namespace {

// A header curl would send as it stands: a name of token characters, a value
// without a line break or other control character (a tab aside). Anything
// else would put a header or a request of its own on the wire.
bool is_sendable_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above are refused in names but pass in values, so a UTF-8 value is
    // accepted.
    if (u <= 0x20 || u >= 0x7f || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos)
      return false;
  }
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

HttpResult<Response> HttpClient::send(Request request) const {
  if (impl_->failure) return std::unexpected(*impl_->failure);
  for (const auto& [name, value] : request.headers) {
    if (!is_sendable_header(name, value))
      return http_fail(HttpError::Kind::Other, "refused a request header that is not one line of plain text");
  }
  auto parsed = parse_url(request.url);
  if (!parsed) return http_fail(HttpError::Kind::InvalidUrl, fmt::format("invalid URL: {}", parsed.error()));
  ParsedUrl url = std::move(*parsed);

  // Taken once for all hops, so redirects do not renew the overall limit.
  const auto started = Clock::now();
  std::vector<std::string> visited;
  // Working copies, since a redirect may drop headers, change the method or empty the body for the
  // hops after it.
  Headers headers = request.headers;
  std::string method = request.method.empty() ? "GET" : request.method;
  std::string body = request.body;
  while (true) {
    // Inside the loop, so that redirect targets are held to the same schemes as the first URL.
    if (url.scheme() != "http" && url.scheme() != "https")
      return http_fail(HttpError::Kind::InvalidUrl, fmt::format("URL scheme is not allowed: {}", url.scheme()));
    Hop hop{method, &body, &headers, &request, std::nullopt};
    if (impl_->config.overall_timeout.count() > 0) {
      // With a limit of 45 s and 12 s spent on earlier hops, this hop gets 33 s.
      const auto left = impl_->config.overall_timeout -
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (left.count() <= 0)
        return http_fail(HttpError::Kind::Timeout,
                         fmt::format("Operation timed out after {} milliseconds", impl_->config.overall_timeout.count()));
      hop.time_left = left;
    }
    auto started_transfer = start_transfer(impl_, url.clone(), hop);
    if (!started_transfer) return std::unexpected(started_transfer.error());
    std::unique_ptr<Transfer> t = std::move(*started_transfer);
    Transfer& tr = *t;
    // Stops at the end of the headers. Body bytes that came along wait in pending for the
    // Response, and a failure after this point shows up in read_chunk.
    tr.drive([&tr] { return tr.headers_done; });
    if (!tr.headers_done) return std::unexpected(tr.error());

    std::optional<std::string> location;
    for (const auto& [n, v] : tr.headers)
      if (!location && same_name(n, "Location")) location = v;
    if (!is_redirect_status(tr.status) || !location) return Response(std::move(t));
    auto target = resolve_reference(url, *location);
    if (!target) return Response(std::move(t));  // a target that does not parse is not followed

    // Added before the rule runs, so the attempt lists the URL being left as well as the earlier
    // ones, oldest first.
    visited.push_back(url.text());
    const RedirectAttempt attempt{*target, visited, int(tr.status)};
    // A refused redirect fails the whole request; the 3xx response is not returned.
    if (auto decision = impl_->config.redirect_rule(attempt); !decision)
      return http_fail(HttpError::Kind::Redirect, decision.error(), decision.error());

    // Removed from the working copy for good: after going from one origin to another and back, the
    // request's credentials are not sent again.
    if (target->origin() != url.origin())
      std::erase_if(headers, [](const auto& h) { return is_credential_header(h.first); });
    // A 303 turns every method but HEAD into GET; 301 and 302 do so only for POST, so a PUT keeps
    // its method and body. 307 and 308 change nothing, and a POST is sent again in full.
    if ((tr.status == 303 && method != "HEAD") || ((tr.status == 301 || tr.status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
      // These two described the body that was just dropped.
      std::erase_if(headers, [](const auto& h) { return same_name(h.first, "Content-Type") || same_name(h.first, "Content-Length"); });
    }
    // The old hop's Transfer is destroyed at the end of this round, its body left unread.
    url = std::move(*target);
  }
}

// --- builders

ClientConfig scraping_client_config() {
  ClientConfig c;
  c.default_headers = {
      {"User-Agent", std::string(user_agent)},
      {"Accept-Language", "en-US,en;q=0.9,ru;q=0.8"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
  };
  // The Accept-Encoding header above is what goes on the wire; this setting makes curl decode the
  // answer, so the two should name the same codings.
  c.accept_encoding = "gzip, deflate, br";
  c.overall_timeout = std::chrono::seconds(45);
  c.connect_timeout = std::chrono::seconds(8);
  c.keep_idle_connections = false;
  c.cookies = true;
  return c;
}

// An overall_timeout_seconds of 0 means no limit, as send applies the limit only when it is above
// zero.
ClientConfig media_client_config(std::uint64_t overall_timeout_seconds) {
  ClientConfig c;
  c.default_headers = {
      {"User-Agent", std::string(user_agent)},
      {"Accept-Language", "en-US,en;q=0.9,ru;q=0.8"},
      {"Accept-Encoding", "gzip, deflate, br"},
  };
  c.accept_encoding = "gzip, deflate, br";
  c.overall_timeout = std::chrono::seconds(overall_timeout_seconds);
  c.connect_timeout = std::chrono::seconds(8);
  c.keep_idle_connections = true;
  c.idle_connection_max_age = std::chrono::seconds(60);
  c.cookies = true;
  return c;
}

HttpResult<HttpClient> build_scraping_client() { return HttpClient::build(scraping_client_config()); }

HttpResult<HttpClient> build_media_client(std::uint64_t overall_timeout_seconds) {
  return HttpClient::build(media_client_config(overall_timeout_seconds));
}

HttpClient build_http_client() {
  auto client = build_scraping_client();
  if (client) return std::move(*client);
  // The failure is logged once here; after that each send returns the same Build error without
  // touching the network.
  log::error("HTTP", "scraping client build failed (TLS/proxy/AV?) - requests of this client will fail",
             {{"error", client.error().text}});
  return HttpClient::failing(
      HttpError{HttpError::Kind::Build, fmt::format("http client build failed: {}", client.error().text), {}});
}

}  // namespace calyvane::http

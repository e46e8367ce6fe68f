#include "services/sources/html.hpp"

#include <gumbo.h>

#include <csetjmp>
#include <ctime>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace calyvane::sources {

namespace {

bool is_text_node(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

bool has_children(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE || n->type == GUMBO_NODE_DOCUMENT;
}

const GumboVector& children_of(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

// Visits the descendants of `n` in document order without recursion.
template <typename Fn>
void for_each_descendant(const GumboNode* n, Fn&& fn) {
  if (!has_children(n)) return;
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{n, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector& kids = children_of(node);
    if (next >= kids.length) {
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids.data[next++]);
    fn(child);
    if (has_children(child)) stack.emplace_back(child, 0);
  }
}

std::string node_tag_name(const GumboNode* n) {
  if (n->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(n->v.element.tag);
  GumboStringPiece piece = n->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.length);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

bool is_void(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

bool is_raw_text(GumboTag t) {
  return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_XMP || t == GUMBO_TAG_IFRAME ||
         t == GUMBO_TAG_NOEMBED || t == GUMBO_TAG_NOFRAMES || t == GUMBO_TAG_PLAINTEXT;
}

void append_escaped(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += attribute ? "<" : "&lt;"; break;
      case '>': out += attribute ? ">" : "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\xA0': out += c; break;
      default: out += c;
    }
  }
}

}  // namespace

// Named rather than file-local: the parsed document holds a guard.
namespace html_parse_detail {

// The parser's memory, from blocks of our own: each is linked into a list,
// so that a parse abandoned half-way can free all it held, and counted, so
// that the parse can be held to its time and its memory. Leaving the parse
// is a jump back out of the parser (a C library: nothing on its frames
// needs unwinding), made only from inside an allocation.
struct alignas(std::max_align_t) Block {
  Block* prev;
  Block* next;
  std::size_t size;
};

struct ParseGuard {
  // The parse is bounded by the CPU time of its thread, so a busy machine
  // does not refuse a page it reads slowly; the wall clock only as a far
  // wider backstop.
  std::chrono::nanoseconds cpu_deadline = std::chrono::nanoseconds::max();
  std::chrono::steady_clock::time_point wall_deadline = std::chrono::steady_clock::time_point::max();
  std::size_t max_bytes = SIZE_MAX;
  std::size_t bytes = 0;
  std::uint32_t calls = 0;
  Block* blocks = nullptr;
  std::jmp_buf* escape = nullptr;  // set while the parse runs
  enum class Stop { None, Time, Memory } stopped = Stop::None;

  void free_all() {
    while (blocks) {
      Block* b = blocks;
      blocks = b->next;
      std::free(b);
    }
    bytes = 0;
  }
};

}  // namespace html_parse_detail

using html_parse_detail::Block;
using html_parse_detail::ParseGuard;

namespace {

// How much longer than its CPU time a parse may take on the wall clock.
constexpr int kParseWallFactor = 12;

// The CPU time the calling thread has used (user and system).
std::chrono::nanoseconds thread_cpu_time() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return std::chrono::nanoseconds::zero();
  const auto ticks = [](const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::chrono::nanoseconds::zero();
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
#endif
}

void* guarded_alloc(void* userdata, std::size_t size) {
  auto* g = static_cast<ParseGuard*>(userdata);
  if (g->escape) {
    if (g->bytes + size > g->max_bytes) {
      g->stopped = ParseGuard::Stop::Memory;
      std::longjmp(*g->escape, 1);
    }
    // The clock is read now and then: allocations come with every token.
    if ((++g->calls & 63u) == 0 &&
        (thread_cpu_time() > g->cpu_deadline || std::chrono::steady_clock::now() > g->wall_deadline)) {
      g->stopped = ParseGuard::Stop::Time;
      std::longjmp(*g->escape, 1);
    }
  }
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (!b) {
    if (g->escape) {
      g->stopped = ParseGuard::Stop::Memory;
      std::longjmp(*g->escape, 1);
    }
    std::abort();  // the parser cannot take a null block
  }
  b->prev = nullptr;
  b->next = g->blocks;
  b->size = size;
  if (g->blocks) g->blocks->prev = b;
  g->blocks = b;
  g->bytes += size;
  return b + 1;
}

void guarded_free(void* userdata, void* ptr) {
  if (!ptr) return;
  auto* g = static_cast<ParseGuard*>(userdata);
  Block* b = static_cast<Block*>(ptr) - 1;
  if (b->prev) b->prev->next = b->next;
  else g->blocks = b->next;
  if (b->next) b->next->prev = b->prev;
  g->bytes -= b->size;
  std::free(b);
}

// Runs the parser under the guard; null when the guard stopped it (all its
// memory then freed). Nothing here needs unwinding when the jump comes.
GumboOutput* parse_guarded(const GumboOptions* options, ParseGuard* guard, const char* data, std::size_t size) {
  std::jmp_buf escape;
  if (setjmp(escape) != 0) {
    guard->escape = nullptr;
    guard->free_all();
    return nullptr;
  }
  guard->escape = &escape;
  GumboOutput* out = gumbo_parse_with_options(options, data, size);
  guard->escape = nullptr;
  return out;
}

}  // namespace

std::string Element::tag_name() const {
  if (!node_ || node_->type != GUMBO_NODE_ELEMENT) return {};
  return node_tag_name(node_);
}

std::optional<std::string_view> Element::attr(std::string_view name) const {
  if (!node_ || (node_->type != GUMBO_NODE_ELEMENT && node_->type != GUMBO_NODE_TEMPLATE)) return std::nullopt;
  const GumboVector& attrs = node_->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

std::string Element::text() const {
  std::string out;
  if (!node_) return out;
  if (is_text_node(node_)) return node_->v.text.text;
  for_each_descendant(node_, [&](const GumboNode* n) {
    if (is_text_node(n)) out += n->v.text.text;
  });
  return out;
}

std::vector<std::string> Element::text_pieces() const {
  std::vector<std::string> out;
  if (!node_) return out;
  for_each_descendant(node_, [&](const GumboNode* n) {
    if (!is_text_node(n)) return;
    std::string piece = trim_text(n->v.text.text);
    if (!piece.empty()) out.push_back(std::move(piece));
  });
  return out;
}

struct HtmlDocument::Parsed {
  GumboOptions options = kGumboDefaultOptions;
  ParseGuard guard;
  GumboOutput* output = nullptr;
  ~Parsed() {
    if (output) gumbo_destroy_output(&options, output);
    guard.free_all();
  }
};

std::expected<HtmlDocument, std::string> HtmlDocument::parse(std::string_view html, const HtmlLimits& limits) {
  auto nesting = count_nesting(html, limits.nesting);
  if (nesting.refusal) return std::unexpected(std::move(*nesting.refusal));
  HtmlDocument doc;
  doc.parsed_ = std::make_unique<Parsed>();
  Parsed& p = *doc.parsed_;
  // Parse errors are of no use here, and gumbo keeps a copy of the open
  // element stack with each one: on a deeply nested page that grows with
  // the square of the depth.
  p.options.max_errors = 0;
  p.options.allocator = guarded_alloc;
  p.options.deallocator = guarded_free;
  p.options.userdata = &p.guard;
  p.guard.cpu_deadline = thread_cpu_time() + limits.max_parse_time;
  p.guard.wall_deadline = std::chrono::steady_clock::now() + limits.max_parse_time * kParseWallFactor;
  p.guard.max_bytes = limits.max_parse_bytes;
  p.output = parse_guarded(&p.options, &p.guard, html.data(), html.size());
  if (!p.output) {
    if (p.guard.stopped == ParseGuard::Stop::Memory) {
      return std::unexpected(fmt::format("the page needs more than {} bytes to read", limits.max_parse_bytes));
    }
    return std::unexpected(fmt::format("the page takes longer than {} ms to read", limits.max_parse_time.count()));
  }
  return doc;
}

HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

Element HtmlDocument::root() const { return Element(parsed_->output->document); }

std::string HtmlDocument::serialize() const {
  std::string out;
  const GumboNode* doc = parsed_->output->document;
  if (doc->v.document.has_doctype) {
    out += "<!DOCTYPE ";
    out += doc->v.document.name;
    out += ">";
  }
  // An explicit stack of (node, closing?) so that depth costs no stack.
  std::vector<std::pair<const GumboNode*, bool>> stack;
  const GumboVector& top = doc->v.document.children;
  for (unsigned i = top.length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(top.data[i]), false);
  while (!stack.empty()) {
    auto [n, closing] = stack.back();
    stack.pop_back();
    if (closing) {
      out += "</" + node_tag_name(n) + ">";
      continue;
    }
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE: {
        const GumboNode* parent = n->parent;
        const bool raw = parent && parent->type == GUMBO_NODE_ELEMENT && is_raw_text(parent->v.element.tag);
        if (raw) out += n->v.text.text;
        else append_escaped(out, n->v.text.text, false);
        break;
      }
      case GUMBO_NODE_CDATA:
        out += "<![CDATA[";
        out += n->v.text.text;
        out += "]]>";
        break;
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        out += n->v.text.text;
        out += "-->";
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const std::string name = node_tag_name(n);
        out += "<" + name;
        const GumboVector& attrs = n->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
          out += " ";
          out += a->name;
          out += "=\"";
          append_escaped(out, a->value, true);
          out += "\"";
        }
        out += ">";
        if (n->type == GUMBO_NODE_ELEMENT && is_void(n->v.element.tag)) break;
        stack.emplace_back(n, true);
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = kids.length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(kids.data[i]), false);
        break;
      }
      case GUMBO_NODE_DOCUMENT:
        break;
    }
  }
  return out;
}

std::string trim_text(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    char32_t c = 0;
    const std::size_t len = utf8::decode_one(s, begin, c);
    if (len == 0 || !utf8::is_white_space(c)) break;
    begin += len;
  }
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c = 0;
    const std::size_t len = utf8::decode_one(s, start, c);
    if (len == 0 || start + len != end || !utf8::is_white_space(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace calyvane::sources

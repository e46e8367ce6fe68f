// What stands on the screen, sample after sample: the scene's end-to-end run
// and benchmark judge the first picture and the tier-0 sky by it, not by
// what the page says about itself. Every few hundred milliseconds it reads a
// rectangle of the root window (what the X server shows there, whichever
// window draws it) and prints one line:
//
//   t=EPOCH_MS ground=SHARE magenta=SHARE sky=R,G,B:SHARE
//
//   t        the wall clock (milliseconds since 1970) once the sample was read;
//   ground   the share of the rectangle's pixels within a few units of the
//            wallpaper page's ground, rgb(5, 10, 21): 1 is an empty host
//            window (or a page that drew only its ground);
//   magenta  the share of pixels of the host's paint colour;
//   sky      the commonest colour of the inner region given with --sky and
//            the share of the region's pixels that have it: a sky of one
//            flat colour with a few stars shows its colour at nearly 1; "-"
//            without --sky.
//
//   screen_sampler X,Y,W,H [--sky X,Y,W,H] [--every MS] [--for SECONDS]
//
// --sky is relative to the rectangle. It runs until it is ended, or for
// --for seconds; it ends by itself when the display goes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

std::optional<Rect> parse_rect(const char* text) {
  Rect r;
  if (std::sscanf(text, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) != 4 || r.w <= 0 || r.h <= 0) return std::nullopt;
  return r;
}

// The ground and the paint colour, and how far a pixel may be from the
// ground and still count as it (the web view blends nothing over it, but a
// page may clear to it through its own colour conversion).
constexpr int kGround[3] = {5, 10, 21};
constexpr int kGroundTolerance = 6;

struct Channels {
  int shift[3] = {16, 8, 0};
};

int mask_shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1UL)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

int on_error(Display*, XErrorEvent*) { return 0; }

struct Sample {
  double ground = 0;
  double magenta = 0;
  std::uint32_t sky = 0;
  double sky_share = -1;
};

Sample measure(XImage* img, const Channels& ch, const std::optional<Rect>& sky) {
  const int w = img->width;
  const int h = img->height;
  const bool direct = img->bits_per_pixel == 32;
  auto rgb = [&](int x, int y) -> std::uint32_t {
    unsigned long p;
    if (direct) {
      std::uint32_t v;
      std::memcpy(&v, img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line + 4 * x, 4);
      p = v;
    } else {
      p = XGetPixel(img, x, y);
    }
    return static_cast<std::uint32_t>((((p >> ch.shift[0]) & 0xFF) << 16) | (((p >> ch.shift[1]) & 0xFF) << 8) |
                                      ((p >> ch.shift[2]) & 0xFF));
  };
  std::size_t ground = 0;
  std::size_t magenta = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = rgb(x, y);
      const int r = static_cast<int>(c >> 16);
      const int g = static_cast<int>((c >> 8) & 0xFF);
      const int b = static_cast<int>(c & 0xFF);
      if (std::abs(r - kGround[0]) <= kGroundTolerance && std::abs(g - kGround[1]) <= kGroundTolerance &&
          std::abs(b - kGround[2]) <= kGroundTolerance)
        ++ground;
      if (r > 200 && g < 60 && b > 200) ++magenta;
    }
  }
  Sample s;
  const double all = static_cast<double>(w) * h;
  s.ground = ground / all;
  s.magenta = magenta / all;
  if (sky) {
    const int x0 = std::clamp(sky->x, 0, w);
    const int y0 = std::clamp(sky->y, 0, h);
    const int x1 = std::clamp(sky->x + sky->w, 0, w);
    const int y1 = std::clamp(sky->y + sky->h, 0, h);
    std::vector<std::uint32_t> colours;
    colours.reserve(static_cast<std::size_t>(std::max(0, x1 - x0)) * static_cast<std::size_t>(std::max(0, y1 - y0)));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) colours.push_back(rgb(x, y));
    if (!colours.empty()) {
      std::sort(colours.begin(), colours.end());
      std::size_t best = 0;
      for (std::size_t i = 0; i < colours.size();) {
        std::size_t j = i;
        while (j < colours.size() && colours[j] == colours[i]) ++j;
        if (j - i > best) {
          best = j - i;
          s.sky = colours[i];
        }
        i = j;
      }
      s.sky_share = static_cast<double>(best) / static_cast<double>(colours.size());
    }
  }
  return s;
}

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int usage() {
  std::fprintf(stderr, "usage: screen_sampler X,Y,W,H [--sky X,Y,W,H] [--every MS] [--for SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const auto rect = parse_rect(argv[1]);
  if (!rect) return usage();
  std::optional<Rect> sky;
  int every_ms = 150;
  double for_s = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--sky") {
      sky = parse_rect(argv[i + 1]);
      if (!sky) return usage();
    } else if (opt == "--every") {
      every_ms = std::max(10, std::atoi(argv[i + 1]));
    } else if (opt == "--for") {
      for_s = std::atof(argv[i + 1]);
    } else {
      return usage();
    }
  }
  if (argc % 2 != 0) return usage();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "screen_sampler: no display\n");
    return 1;
  }
  // A rectangle the screen does not hold yet (or a server busy elsewhere)
  // costs that sample, not the run.
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(dpy);
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  Channels ch;
  ch.shift[0] = mask_shift(visual->red_mask);
  ch.shift[1] = mask_shift(visual->green_mask);
  ch.shift[2] = mask_shift(visual->blue_mask);
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (for_s <= 0 || std::chrono::steady_clock::now() - start < std::chrono::duration<double>(for_s)) {
    next += std::chrono::milliseconds(every_ms);
    XImage* img = XGetImage(dpy, root, rect->x, rect->y, static_cast<unsigned>(rect->w),
                            static_cast<unsigned>(rect->h), AllPlanes, ZPixmap);
    if (img) {
      const std::int64_t t = epoch_ms();
      const Sample s = measure(img, ch, sky);
      XDestroyImage(img);
      if (s.sky_share < 0)
        std::printf("t=%lld ground=%.4f magenta=%.4f sky=-\n", static_cast<long long>(t), s.ground, s.magenta);
      else
        std::printf("t=%lld ground=%.4f magenta=%.4f sky=%u,%u,%u:%.4f\n", static_cast<long long>(t), s.ground,
                    s.magenta, static_cast<unsigned>(s.sky >> 16), static_cast<unsigned>((s.sky >> 8) & 0xFF),
                    static_cast<unsigned>(s.sky & 0xFF), s.sky_share);
      std::fflush(stdout);
    }
    // A sample that took longer than the period is followed at once, not by a burst.
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  XCloseDisplay(dpy);
  return 0;
}

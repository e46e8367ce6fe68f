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
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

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
  std::vector<std::uint32_t> row(static_cast<std::size_t>(w));
  // One row of the image as 0xRRGGBB values.
  auto read_row = [&](int y) {
    if (img->bits_per_pixel == 32) {
      std::memcpy(row.data(), img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line, 4 * row.size());
    } else {
      for (int x = 0; x < w; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(XGetPixel(img, x, y));
    }
    for (auto& p : row)
      p = (((p >> ch.shift[0]) & 0xFF) << 16) | (((p >> ch.shift[1]) & 0xFF) << 8) | ((p >> ch.shift[2]) & 0xFF);
  };
  std::size_t ground = 0;
  std::size_t magenta = 0;
  const int x0 = sky ? std::clamp(sky->x, 0, w) : 0;
  const int y0 = sky ? std::clamp(sky->y, 0, h) : 0;
  const int x1 = sky ? std::clamp(sky->x + sky->w, 0, w) : 0;
  const int y1 = sky ? std::clamp(sky->y + sky->h, 0, h) : 0;
  std::vector<std::uint32_t> colours;
  // Every other pixel of every other row counts for the shares of the whole
  // rectangle, and every fourth of every fourth row of the sky region for its
  // commonest colour: shares over large regions need no more.
  std::size_t counted = 0;
  for (int y = 0; y < h; ++y) {
    const bool whole = y % 2 == 0;
    const bool in_sky = y >= y0 && y < y1 && (y - y0) % 4 == 0;
    if (!whole && !in_sky) continue;
    read_row(y);
    if (in_sky)
      for (int x = x0; x < x1; x += 4) colours.push_back(row[static_cast<std::size_t>(x)]);
    if (!whole) continue;
    for (std::size_t x = 0; x < row.size(); x += 2) {
      const std::uint32_t c = row[x];
      const int r = static_cast<int>(c >> 16);
      const int g = static_cast<int>((c >> 8) & 0xFF);
      const int b = static_cast<int>(c & 0xFF);
      if (std::abs(r - kGround[0]) <= kGroundTolerance && std::abs(g - kGround[1]) <= kGroundTolerance &&
          std::abs(b - kGround[2]) <= kGroundTolerance)
        ++ground;
      if (r > 200 && g < 60 && b > 200) ++magenta;
      ++counted;
    }
  }
  Sample s;
  const double all = static_cast<double>(std::max<std::size_t>(1, counted));
  s.ground = ground / all;
  s.magenta = magenta / all;
  if (sky && !colours.empty()) {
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
  return s;
}

// Reads the rectangle of the root window. Through shared memory where the
// server offers it: a large rectangle sent over the connection took the
// server seconds a sample on a busy machine.
class Reader {
 public:
  Reader(Display* dpy, const Rect& r) : dpy_(dpy), rect_(r), root_(DefaultRootWindow(dpy)) {
    const int screen = DefaultScreen(dpy);
    if (!XShmQueryExtension(dpy)) return;
    img_ = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap,
                           nullptr, &info_, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
    if (!img_) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img_->bytes_per_line) * img_->height, IPC_CREAT | 0600);
    if (info_.shmid >= 0) {
      info_.shmaddr = img_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
      info_.readOnly = False;
      // Marked for removal now: it goes with the last process that has it attached.
      const bool attached = info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &info_);
      XSync(dpy, False);
      shmctl(info_.shmid, IPC_RMID, nullptr);
      if (attached) return;
    }
    img_->data = nullptr;
    XDestroyImage(img_);
    img_ = nullptr;
  }
  ~Reader() {
    if (!img_) return;
    XShmDetach(dpy_, &info_);
    shmdt(info_.shmaddr);
    img_->data = nullptr;
    XDestroyImage(img_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The image of this sample (owned by the reader), or null.
  XImage* read() {
    if (img_) return XShmGetImage(dpy_, root_, img_, rect_.x, rect_.y, AllPlanes) ? img_ : nullptr;
    if (plain_) XDestroyImage(plain_);
    plain_ = XGetImage(dpy_, root_, rect_.x, rect_.y, static_cast<unsigned>(rect_.w), static_cast<unsigned>(rect_.h),
                       AllPlanes, ZPixmap);
    return plain_;
  }

 private:
  Display* dpy_;
  Rect rect_;
  Window root_;
  XShmSegmentInfo info_{};
  XImage* img_ = nullptr;
  XImage* plain_ = nullptr;
};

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
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  Channels ch;
  ch.shift[0] = mask_shift(visual->red_mask);
  ch.shift[1] = mask_shift(visual->green_mask);
  ch.shift[2] = mask_shift(visual->blue_mask);
  Reader reader(dpy, *rect);
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (for_s <= 0 || std::chrono::steady_clock::now() - start < std::chrono::duration<double>(for_s)) {
    next += std::chrono::milliseconds(every_ms);
    if (XImage* img = reader.read()) {
      const std::int64_t t = epoch_ms();
      const Sample s = measure(img, ch, sky);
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
  return 0;
}

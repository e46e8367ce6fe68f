#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "commands/catalog_zip.hpp"
#include "core/zip_reader.hpp"
#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/video_clips.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const std::string kMakeZip = std::string(CALYVANE_SOURCE_DIR) + "/tests/fixtures/commands/make_zip.py";
// The system's Python: a version-manager shim in front of it costs seconds
// per start.
std::string python_program() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// A member body that makes every Deflate64 change count: a real clip, 40 KiB
// of noise, a zero run longer than one Deflate64 match (65538), and the
// same noise again, more than 32 KiB back.
std::string payload() {
  static const std::string p = [] {
    std::string out = read_text(testing::fixture_clips() / "clip.mp4");
    std::mt19937 gen(7);
    std::string noise(40 * 1024, '\0');
    for (auto& c : noise) c = static_cast<char>(gen() & 0xFF);
    out += noise;
    out += std::string(70000, '\0');
    out += noise;
    return out;
  }();
  return p;
}

struct ZipFixture : ::testing::Test {
  testing::TempDir tmp;
  fs::path src = tmp / "src";
  fs::path dest = tmp / "lib";

  void SetUp() override {
    fs::create_directories(src);
    fs::create_directories(dest);
    write_text(src / "Loop.mp4", payload());
    write_text(src / "readme.txt", "see the video");
  }

  void run(const std::string& program, std::vector<std::string> args) {
    platform::RunOptions o;
    o.time_limit = std::chrono::seconds(60);
    auto r = platform::run_process(platform::ProcessSpec{program, std::move(args), {}, src}, o);
    ASSERT_TRUE(r && r->status.success()) << program << ": " << (r ? r->err : r.error().message);
  }
  void python(std::vector<std::string> args) {
    args.insert(args.begin(), kMakeZip);
    run(python_program(), std::move(args));
  }
  // The archive as the download leaves it: "<title>_<id>.mp4.part".
  fs::path as_download(const fs::path& zip) {
    const auto part = dest / "Sea Loop_42.mp4.part";
    fs::rename(zip, part);
    return part;
  }
  std::vector<std::string> files_in(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ZipFixture, EveryMethodUnpacksTheVideo) {
  struct Case {
    std::string label;
    std::function<void(ZipFixture&, const fs::path&)> make;
    ZipMethod method;
  };
  const auto zip_cli = [](std::vector<std::string> flags) {
    return [flags](ZipFixture& f, const fs::path& out) {
      auto args = flags;
      args.insert(args.end(), {"-q", out.string(), "Loop.mp4"});
      f.run("zip", args);
    };
  };
  const auto seven = [](std::string method) {
    return [method](ZipFixture& f, const fs::path& out) {
      f.run("7z", {"a", "-bso0", "-bsp0", "-tzip", "-mx=9", "-mm=" + method, out.string(), "Loop.mp4"});
    };
  };
  const auto zipfile = [](std::string method) {
    return [method](ZipFixture& f, const fs::path& out) { f.python({out.string(), "zipfile", method, "Loop.mp4=Loop.mp4"}); };
  };
  const auto raw = [](std::string method) {
    return [method](ZipFixture& f, const fs::path& out) { f.python({out.string(), "raw", method, "Loop.mp4", "Loop.mp4"}); };
  };
  const std::vector<Case> cases = {
      {"zip stored", zip_cli({"-0"}), ZipMethod::Stored},
      {"zip deflate", zip_cli({"-9"}), ZipMethod::Deflate},
      {"zip bzip2", zip_cli({"-Z", "bzip2"}), ZipMethod::BZip2},
      {"7z deflate64", seven("Deflate64"), ZipMethod::Deflate64},
      {"7z lzma", seven("LZMA"), ZipMethod::Lzma},
      {"7z bzip2", seven("BZip2"), ZipMethod::BZip2},
      {"zipfile stored", zipfile("stored"), ZipMethod::Stored},
      {"zipfile deflate", zipfile("deflate"), ZipMethod::Deflate},
      {"zipfile bzip2", zipfile("bzip2"), ZipMethod::BZip2},
      {"zipfile lzma", zipfile("lzma"), ZipMethod::Lzma},
      {"xz", raw("xz"), ZipMethod::Xz},
      {"zstandard", raw("zstd"), ZipMethod::Zstandard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto zip = tmp / "made.zip";
    c.make(*this, zip);
    auto reader = ZipArchiveReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entry(0).method, static_cast<std::uint16_t>(c.method));  // the method really under test

    const auto archive = as_download(zip);
    auto out = extract_video_from_zip(archive, dest);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, dest / "Sea Loop_42_Loop.mp4.part");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(read_text(*out) == payload());
    fs::remove(*out);
  }
}

TEST_F(ZipFixture, NotAnArchiveComesBackUnchangedAndUnlogged) {
  testing::LogCapture logs;
  write_text(dest / "short.mp4.part", "PK\x03");
  write_text(dest / "video.mp4.part", std::string("\x00\x00\x00\x18" "ftypisom", 12) + std::string(2000, 'v'));
  for (const auto* name : {"short.mp4.part", "video.mp4.part"}) {
    auto out = extract_video_from_zip(dest / name, dest);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, dest / name);
  }
  EXPECT_TRUE(logs.messages(log::Level::Info, "CATALOG").empty());
  EXPECT_EQ(extract_video_from_zip(dest / "missing", dest).error().text().rfind("Failed to open file: ", 0), 0u);
}

TEST_F(ZipFixture, RefusalsLeaveNothingBehind) {
  // Each case: how the archive is made, the error's start, the cap.
  struct Case {
    std::string label;
    std::function<void(ZipFixture&, const fs::path&)> make;
    std::string error;
    std::uint64_t cap = kZipVideoMaxBytes;
  };
  const std::vector<Case> cases = {
      {"local header, no directory",
       [](ZipFixture&, const fs::path& out) { write_text(out, std::string("PK\x03\x04", 4) + std::string(3000, 'z')); },
       "Failed to read ZIP archive: "},
      {"encrypted first member, plain video after it",
       [](ZipFixture& f, const fs::path& out) {
         f.run("zip", {"-q", "-P", "secret", out.string(), "readme.txt"});
         f.run("zip", {"-q", out.string(), "Loop.mp4"});
       },
       "Failed to read ZIP entry: "},
      {"no video member",
       [](ZipFixture& f, const fs::path& out) {
         fs::copy_file(f.src / "Loop.mp4", f.src / "movie.mkv.txt");
         f.python({out.string(), "zipfile", "deflate", "movie.mkv.txt=movie.mkv.txt", "notes=readme.txt"});
       },
       "No video file found in ZIP archive"},
      {"declared size over the limit",
       [](ZipFixture& f, const fs::path& out) { f.python({out.string(), "raw", "stored", "big.mp4", "Loop.mp4"}); },
       "Video inside ZIP is too large: " + std::to_string(payload().size()) + " bytes (limit 100000 bytes)", 100000},
      {"small declared size inflating past the cap",
       [](ZipFixture& f, const fs::path& out) {
         write_text(f.src / "zeros", std::string(4 << 20, '\0'));
         f.python({out.string(), "raw", "deflate", "bomb.mp4", "zeros", "--declare", "1000"});
       },
       "Extracted video exceeds size cap (1048576 bytes); aborting (possible zip-bomb)", 1 << 20},
      {"damaged data",
       [](ZipFixture& f, const fs::path& out) {
         f.python({out.string(), "raw", "stored", "Loop.mp4", "Loop.mp4"});
         std::fstream z(out, std::ios::in | std::ios::out | std::ios::binary);
         z.seekp(30 + 8 + 5000);
         z.put('\x7f');
       },
       "Failed to extract video: "},
      {"damaged Deflate64 data",
       [](ZipFixture& f, const fs::path& out) {
         f.run("7z", {"a", "-bso0", "-bsp0", "-tzip", "-mm=Deflate64", out.string(), "Loop.mp4"});
         std::fstream z(out, std::ios::in | std::ios::out | std::ios::binary);
         for (const int at : {2000, 2001, 2002, 9000}) {
           z.seekp(at);
           z.put('\x5a');
         }
       },
       "Failed to extract video: "},
      {"second disk of a split archive",
       [](ZipFixture& f, const fs::path& out) {
         f.python({out.string(), "raw", "stored", "Loop.mp4", "Loop.mp4"});
         std::fstream z(out, std::ios::in | std::ios::out | std::ios::binary);
         z.seekp(-22 + 4, std::ios::end);
         z.put('\x01');
       },
       "Failed to read ZIP archive: multi-disk archives are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto zip = tmp / "made.zip";
    c.make(*this, zip);
    const auto archive = as_download(zip);
    auto out = extract_video_from_zip(archive, dest, c.cap);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text().rfind(c.error, 0), 0u) << out.error().text();
    // The archive stays for its owner's guard; no extracted part is left.
    EXPECT_EQ(files_in(dest), std::vector<std::string>{"Sea Loop_42.mp4.part"});
    fs::remove(archive);
    fs::remove(zip);
  }
}

TEST_F(ZipFixture, OnlyTheBaseNameIsUsedInsideTheDestination) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../evil.mp4", "Sea Loop_42_evil.mp4.part"},
      {"/etc/abs.MP4", "Sea Loop_42_abs.MP4.part"},
      {"a/../../b/c.webm", "Sea Loop_42_c.webm.part"},
      {"..\\..\\win.mkv", "Sea Loop_42_win.mkv.part"},
      {"dir/.mov", "Sea Loop_42_.mov.part"},  // a stem-only name keeps no extension of its own
      {"clip.longext.avi", "Sea Loop_42_clip.longext.avi.part"},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    const auto zip = tmp / "made.zip";
    python({zip.string(), "raw", "stored", name, "Loop.mp4"});
    auto out = extract_video_from_zip(as_download(zip), dest);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->parent_path(), dest);
    EXPECT_EQ(out->filename().string(), want);
    EXPECT_EQ(files_in(dest), std::vector<std::string>{want});
    fs::remove(*out);
  }
  EXPECT_EQ(files_in(tmp.path()), (std::vector<std::string>{"lib", "src"}));  // nothing written beside them
}

TEST_F(ZipFixture, FirstVideoMemberWinsAndKeepsItsCase) {
  fs::create_directories(src / "a");
  fs::copy_file(src / "Loop.mp4", src / "a" / "Clip.MOV");
  fs::copy_file(src / "Loop.mp4", src / "second.mp4");
  const auto zip = tmp / "made.zip";
  python({zip.string(), "zipfile", "deflate", "readme.txt=readme.txt", "a/Clip.MOV=a/Clip.MOV", "second.mp4=second.mp4"});
  testing::LogCapture logs;
  auto out = extract_video_from_zip(as_download(zip), dest);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->filename().string(), "Sea Loop_42_Clip.MOV.part");
  const auto infos = logs.messages(log::Level::Info, "CATALOG");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], "📦 Detected ZIP archive, extracting video...");
  EXPECT_EQ(infos[1], "✅ Extracted video: Sea Loop_42_Clip.MOV.part (" + std::to_string(payload().size()) + " bytes)");
}

}  // namespace
}  // namespace calyvane::commands

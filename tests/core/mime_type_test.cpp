/*
 * Pins the MIME type picked from a path's extension: the last extension decides, so x.js.map is
 * JSON, upper case matches too, and a name without an extension gives application/octet-stream.
 */
#include "core/mime_type.hpp"

#include <gtest/gtest.h>

namespace calyvane {
namespace {

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(mime_type_for("/a/b.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/a/b.woff"), "font/woff");
  EXPECT_EQ(mime_type_for("/x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/x.js.map"), "application/json");
  EXPECT_EQ(mime_type_for("/tex/rock_col.jpg"), "image/jpeg");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/home/u/Videos/clip.mp4"), "video/mp4");
  EXPECT_EQ(mime_type_for("/home/u/Videos/CLIP.WEBM"), "video/webm");
}

}  // namespace
}  // namespace calyvane

// The chunked transfer: pieces read and written through the side file.
#include "ops/chunks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>

#include "base/base64.h"
#include "ops_fixture.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::exists;
using testing::readText;
using testing::writeText;

using Chunks = testing::TempHomeTest;

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST_F(Chunks, ReadPiecesOfAMillionBytes) {
  const std::string data = randomBytes(1000000, 3);
  writeText(H("f.bin"), data);
  auto first = readChunk("~/f.bin", 0, 524288);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*Base64Decode((*first)["data"].get<std::string>()), data.substr(0, 524288));
  EXPECT_EQ((*first)["eof"], false);
  EXPECT_EQ((*first)["total"], 1000000);
  auto second = readChunk("~/f.bin", 524288, 524288);
  ASSERT_TRUE(second);
  EXPECT_EQ(*Base64Decode((*second)["data"].get<std::string>()), data.substr(524288));
  EXPECT_EQ((*second)["eof"], true);
  EXPECT_EQ((*second)["total"], 1000000);

  // Out-of-range sizes read the default piece.
  for (int64_t size : {int64_t{0}, int64_t{-1}, int64_t{4194305}, int64_t{1} << 40}) {
    auto r = readChunk("~/f.bin", 0, size);
    ASSERT_TRUE(r);
    EXPECT_EQ(Base64Decode((*r)["data"].get<std::string>())->size(), 524288u) << size;
  }
  auto most = readChunk("~/f.bin", 10, 4194304);
  ASSERT_TRUE(most);
  EXPECT_EQ(*Base64Decode((*most)["data"].get<std::string>()), data.substr(10));
  EXPECT_EQ((*most)["eof"], true);

  for (int64_t off : {int64_t{1000000}, int64_t{5000000}}) {
    auto past = readChunk("~/f.bin", off, 100);
    ASSERT_TRUE(past);
    EXPECT_EQ(DumpJson(*past), DumpJson(Json{{"data", ""}, {"eof", true}, {"total", 1000000}}));
  }
}

TEST_F(Chunks, ReadEmptyFile) {
  writeText(H("empty"), "");
  auto empty = readChunk("~/empty", 0, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(DumpJson(*empty), DumpJson(Json{{"data", ""}, {"eof", true}, {"total", 0}}));
}

TEST_F(Chunks, RoundTripOutOfOrder) {
  const std::string data = randomBytes(1000000, 9);
  writeText(H("src.bin"), data);
  const int64_t piece = 65536;
  struct Piece {
    int64_t offset;
    std::string b64;
  };
  std::vector<Piece> pieces;
  for (int64_t off = 0;; off += piece) {
    auto r = readChunk("~/src.bin", off, piece);
    ASSERT_TRUE(r);
    pieces.push_back({off, (*r)["data"]});
    if ((*r)["eof"] == true) break;
  }
  ASSERT_EQ(pieces.size(), 16u);
  // The first piece goes first (it clears an old side file); the rest in any order, one of
  // them last with "last".
  std::mt19937 rng(5);
  std::shuffle(pieces.begin() + 1, pieces.end(), rng);
  const std::string target = H("out/copy.bin");
  writeText(target + ".twpart", std::string(2000000, 'x'));  // left from an earlier try
  for (size_t i = 0; i < pieces.size(); i++) {
    const bool last = i + 1 == pieces.size();
    auto r = writeChunk("~/out/copy.bin", pieces[i].offset, pieces[i].b64, last);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["path"], target);
    EXPECT_EQ((*r)["written"],
              pieces[i].offset + static_cast<int64_t>(Base64Decode(pieces[i].b64)->size()));
    if (!last) {
      EXPECT_FALSE(exists(target)) << "target visible before the last piece";
      EXPECT_TRUE(exists(target + ".twpart"));
    }
  }
  EXPECT_FALSE(exists(target + ".twpart"));
  EXPECT_TRUE(readText(target) == data) << "copy differs";
}

TEST_F(Chunks, WritePieces) {
  // Offset 0 without "last": only the side file, in folders made for it.
  auto first = writeChunk("~/new/dir/t.txt", 0, Base64Encode("hello"), false);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ((*first)["written"], 5);
  EXPECT_FALSE(exists(H("new/dir/t.txt")));
  EXPECT_EQ(readText(H("new/dir/t.txt.twpart")), "hello");

  // A piece inside an already longer side file answers its own end; a gap reads as zeros.
  writeText(H("p.twpart"), std::string(300, 'a'));
  auto mid = writeChunk("~/p", 100, Base64Encode(std::string(50, 'b')), false);
  ASSERT_TRUE(mid);
  EXPECT_EQ((*mid)["written"], 150);
  EXPECT_EQ(readText(H("p.twpart")).size(), 300u);
  auto gap = writeChunk("~/g", 0, Base64Encode("ab"), false);
  ASSERT_TRUE(gap);
  ASSERT_TRUE(writeChunk("~/g", 5, Base64Encode("cd"), true));
  EXPECT_EQ(readText(H("g")), std::string("ab\0\0\0cd", 7));

  // A single-piece upload replaces the target whole.
  writeText(H("r.txt"), "old contents that are longer");
  ASSERT_TRUE(writeChunk("~/r.txt", 0, Base64Encode("new"), true));
  EXPECT_EQ(readText(H("r.txt")), "new");

  // A link to a folder is replaced by the file, as the final rename does.
  mkdir(H("realdir").c_str(), 0755);
  ASSERT_EQ(symlink(H("realdir").c_str(), H("linkdir").c_str()), 0);
  ASSERT_TRUE(writeChunk("~/linkdir", 0, Base64Encode("f"), true));
  EXPECT_EQ(readText(H("linkdir")), "f");

  // Sending a piece again overwrites the same bytes.
  ASSERT_TRUE(writeChunk("~/again", 0, Base64Encode("1234"), false));
  ASSERT_TRUE(writeChunk("~/again", 2, Base64Encode("xy"), false));
  ASSERT_TRUE(writeChunk("~/again", 2, Base64Encode("xy"), true));
  EXPECT_EQ(readText(H("again")), "12xy");
}

// Refusals and system errors of both directions, with the texts as agents get them; a
// refused piece leaves the disk as it was.
TEST_F(Chunks, Errors) {
  writeText(H("f"), "abc");
  writeText(H("t.txt"), "target");
  writeText(H("t.txt.twpart"), "partial");
  mkdir(H("dir").c_str(), 0755);
  const std::string x = Base64Encode("x");
  struct {
    const char* label;
    std::function<Result<Json>()> call;
    std::string want;
  } cases[] = {
      {"read of a folder", [] { return readChunk("~/dir", 0, 0); }, H("dir") + " это каталог"},
      {"read of an empty path", [] { return readChunk("", 0, 0); }, ". это каталог"},
      {"read at a negative offset", [] { return readChunk("~/f", -1, 10); },
       "read " + H("f") + ": Invalid argument"},
      {"read of a missing file", [] { return readChunk("~/nope", 0, 10); },
       "open " + H("nope") + ": No such file or directory"},
      {"write without a path", [] { return writeChunk("", 0, "", true); }, "нужен путь"},
      {"write of bad base64", [] { return writeChunk("~/t.txt", 0, "Zm9v*mFy", true); },
       "неверные данные base64: байт 4"},
      {"write at a negative offset", [&] { return writeChunk("~/n.txt", -1, x, true); },
       "write " + H("n.txt.twpart") + ": Invalid argument"},
      {"write onto a folder", [&] { return writeChunk("~/dir", 0, x, true); },
       "open " + H("dir") + ": Is a directory"},
      // Only the first piece makes folders.
      {"later piece into a missing folder",
       [&] { return writeChunk("~/missing/x.bin", 10, x, false); },
       "open " + H("missing/x.bin.twpart") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().Text(), c.want) << c.label;
  }
  EXPECT_EQ(readText(H("t.txt")), "target");
  EXPECT_EQ(readText(H("t.txt.twpart")), "partial");
  for (const char* absent : {"n.txt.twpart", "n.txt", "dir.twpart", "missing"}) {
    EXPECT_FALSE(exists(H(absent))) << absent;
  }
}

}  // namespace
}  // namespace zelk

// SHA-256, at once, in pieces and of files, against the published test vectors.
#include "net/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

struct Vector {
  std::string data;
  std::string digest;  // hex
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, OneShot) {
  for (const Vector& v : kVectors) {
    auto d = Sha256Of(v.data);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->size(), kSha256Bytes);
    EXPECT_EQ(HexEncode(*d), v.digest) << v.data.substr(0, 20);
  }
}

// In pieces of several sizes, an empty one among them, the digest is the same.
TEST(Sha256, InPieces) {
  for (const Vector& v : kVectors) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{65}, size_t{4096}}) {
      if (v.data.size() > 100000 && piece < 64) continue;  // a million calls say nothing more
      auto md = Sha256::Start();
      ASSERT_TRUE(md) << md.error().Text();
      ASSERT_TRUE(md->Add(""));
      for (size_t at = 0; at < v.data.size(); at += piece) {
        ASSERT_TRUE(md->Add(std::string_view(v.data).substr(at, piece)));
      }
      auto d = md->Finish();
      ASSERT_TRUE(d) << d.error().Text();
      EXPECT_EQ(HexEncode(*d), v.digest) << "pieces of " << piece;
    }
  }
}

// A finished digest takes nothing more.
TEST(Sha256, NothingAfterFinish) {
  auto md = Sha256::Start();
  ASSERT_TRUE(md);
  ASSERT_TRUE(md->Add("abc"));
  ASSERT_TRUE(md->Finish());
  auto added = md->Add("more");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().Text(), "sha256: сбой подсчёта");
  auto again = md->Finish();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "sha256: сбой подсчёта");
}

// A file is read in blocks: the million bytes span several of them.
TEST(Sha256, OfFile) {
  testing::TempHome home;
  const std::string path = home.path() + "/data";
  for (const Vector& v : kVectors) {
    testing::writeText(path, v.data);
    auto d = Sha256OfFile(path);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(HexEncode(d->sha256), v.digest) << v.data.substr(0, 20);
    EXPECT_EQ(d->size, static_cast<int64_t>(v.data.size()));
  }
  auto missing = Sha256OfFile(home.path() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find(home.path() + "/none"), std::string::npos)
      << missing.error().Text();
}

}  // namespace
}  // namespace zelk

// The runtime layer on GNUstep's Foundation, without a display: sends of every argument and
// result shape into Foundation's own code and into methods registered here, nil receivers,
// class registration with C++ state, UTF-8 strings, and Objective-C exceptions.
#include "objc/runtime.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "temp_home.h"

namespace zelk {
namespace {

// GNUstep keeps its defaults under the home folder: every test gets its own.
class RuntimeTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  AutoreleasePool pool_;
};

TEST_F(RuntimeTest, SendsOfEveryShapeIntoFoundation) {
  id n = send<id>(cls("NSNumber"), "numberWithLong:", NSInteger{-42});
  EXPECT_EQ(send<NSInteger>(n, "longValue"), -42);
  id d = send<id>(cls("NSNumber"), "numberWithDouble:", 2.75);
  EXPECT_EQ(send<double>(d, "doubleValue"), 2.75);
  EXPECT_EQ(send<BOOL>(send<id>(cls("NSNumber"), "numberWithBool:", true), "boolValue"), YES);
  EXPECT_EQ(send<BOOL>(n, "isEqual:", d), NO);
  EXPECT_EQ(send<BOOL>(n, "isEqual:", nullptr), NO);
  EXPECT_TRUE(responds(n, "longValue"));
  EXPECT_FALSE(responds(n, "noSuchMethodHere:"));

  nsPoint p{1.5, -2.25};
  EXPECT_EQ(send<nsPoint>(send<id>(cls("NSValue"), "valueWithPoint:", p), "pointValue"), p);
  nsSize s{640, 480.5};
  EXPECT_EQ(send<nsSize>(send<id>(cls("NSValue"), "valueWithSize:", s), "sizeValue"), s);
  nsRect r{10, 20, 300.25, 400.75};
  EXPECT_EQ(send<nsRect>(send<id>(cls("NSValue"), "valueWithRect:", r), "rectValue"), r);

  SEL got = send<SEL>(send<id>(cls("NSValue"), "valueWithPointer:", sel("drain:")), "pointerValue");
  EXPECT_TRUE(selEqual(got, sel("drain:")));
  id name = send<id>(cls("NSString"), "stringWithUTF8String:", "NSArray");
  EXPECT_EQ(send<Class>(cls("NSArray"), "class"), cls("NSArray"));
  EXPECT_EQ(goString(send<id>(cls("NSArray"), "description")), "NSArray");
  EXPECT_EQ(goString(name), "NSArray");
}

TEST_F(RuntimeTest, NilReceiversGiveZero) {
  EXPECT_EQ(send<id>(nil, "description"), nil);
  EXPECT_EQ(send<NSInteger>(nil, "longValue"), 0);
  EXPECT_EQ(send<double>(nil, "doubleValue"), 0.0);
  EXPECT_EQ(send<BOOL>(nil, "boolValue"), NO);
  EXPECT_EQ(send<nsPoint>(nil, "pointValue"), nsPoint{});
  EXPECT_EQ(send<nsRect>(nil, "rectValue"), nsRect{});
  send<void>(nil, "release");
  EXPECT_EQ(goString(nil), "");
  EXPECT_FALSE(responds(nil, "description"));
}

TEST_F(RuntimeTest, StringsKeepCyrillicAndEmoji) {
  const std::string text =
      "Доступ агентам к этому Mac 🤖\nПоследнее: ls "
      "~/Документы";
  id s = nsString(text);
  EXPECT_EQ(goString(s), text);
  // UTF-16 units: the emoji is a surrogate pair.
  EXPECT_EQ(send<NSUInteger>(s, "length"), 55u);
  EXPECT_EQ(goString(nsString("")), "");
  // Only the text before a zero byte reaches the platform.
  EXPECT_EQ(goString(nsString(std::string("до\0после", 15))), "до");
}

// A class registered here with a method of each shape, over C++ state.
struct probeState {
  std::vector<std::string> calls;
  double scale = 2;
};
probeState& stateOf(id self) { return *state<probeState>(self); }

nsRect scaleRect(id self, SEL cmd, nsRect r, double k) {
  stateOf(self).calls.push_back(selName(cmd));
  k *= stateOf(self).scale;
  return {r.X * k, r.Y * k, r.W * k, r.H * k};
}
nsPoint movePoint(id self, SEL cmd, nsPoint p, nsSize by) {
  stateOf(self).calls.push_back(selName(cmd));
  return {p.X + by.W, p.Y + by.H};
}
NSInteger addLongs(id self, SEL cmd, NSInteger a, NSUInteger b) {
  stateOf(self).calls.push_back(selName(cmd));
  return a + static_cast<NSInteger>(b);
}
BOOL negate(id self, SEL cmd, BOOL b) {
  stateOf(self).calls.push_back(selName(cmd));
  return b ? NO : YES;
}
SEL echoSel(id self, SEL cmd, SEL s) {
  stateOf(self).calls.push_back(selName(cmd) + " " + selName(s));
  return s;
}
id echo(id self, SEL cmd, id obj) {
  stateOf(self).calls.push_back(selName(cmd) + " " + goString(obj));
  return obj;
}

Class probeClass() {
  static Class c = [] {
    auto r =
        registerClass({.name = "ZELKProbe",
                       .protocols = {"NSObject", "ZELKNoSuchProtocol"},
                       .methods = {method("scale:by:", &scaleRect), method("move:by:", &movePoint),
                                   method("add:to:", &addLongs), method("negate:", &negate),
                                   method("echoSel:", &echoSel), method("echo:", &echo)},
                       .statePointer = true});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : nullptr;
  }();
  return c;
}

TEST_F(RuntimeTest, RegisteredMethodsOfEveryShapeOverCppState) {
  ASSERT_NE(probeClass(), nullptr);
  probeState st;
  id probe = make(probeClass());
  ASSERT_NE(probe, nil);
  setState(probe, &st);
  EXPECT_EQ(state<probeState>(probe), &st);

  EXPECT_EQ(send<nsRect>(probe, "scale:by:", nsRect{1, 2, 3, 4}, 0.5), (nsRect{1, 2, 3, 4}));
  EXPECT_EQ(send<nsPoint>(probe, "move:by:", nsPoint{1, 2}, nsSize{10, 20}), (nsPoint{11, 22}));
  EXPECT_EQ(send<NSInteger>(probe, "add:to:", NSInteger{-5}, NSUInteger{7}), 2);
  EXPECT_EQ(send<BOOL>(probe, "negate:", false), YES);
  EXPECT_EQ(send<BOOL>(probe, "negate:", YES), NO);
  EXPECT_TRUE(selEqual(send<SEL>(probe, "echoSel:", sel("click:")), sel("click:")));
  EXPECT_EQ(goString(send<id>(probe, "echo:", nsString("Выйти"))), "Выйти");
  EXPECT_EQ(st.calls, (std::vector<std::string>{"scale:by:", "move:by:", "add:to:", "negate:",
                                                "negate:", "echoSel: click:", "echo: Выйти"}));

  // The runtime sees the methods with their types: Foundation's own dispatch reaches them.
  EXPECT_TRUE(responds(probe, "scale:by:"));
  id same = send<id>(probe, "performSelector:withObject:", sel("echo:"), nsString("ещё"));
  EXPECT_EQ(goString(same), "ещё");
  EXPECT_EQ(send<BOOL>(probe, "conformsToProtocol:", protocol("NSObject")), YES);
  EXPECT_EQ(protocol("ZELKNoSuchProtocol"), nullptr);
  send<void>(probe, "release");
}

TEST_F(RuntimeTest, RegistrationFailures) {
  ASSERT_NE(probeClass(), nullptr);
  auto again = registerClass({.name = "ZELKProbe"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "класс ZELKProbe уже есть");
  auto orphan = registerClass({.name = "ZELKOrphan", .superclass = "ZELKNoSuchClass"});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().Text(), "нет класса ZELKNoSuchClass");
  EXPECT_EQ(cls("ZELKOrphan"), nullptr);
}

TEST_F(RuntimeTest, AnUnknownSelectorReachesCppAsAnException) {
  id s = nsString("x");
  bool caught = false;
  try {
    send<void>(s, "zelkNoSuchMethod");
  } catch (...) {
    caught = true;
  }
  EXPECT_TRUE(caught);
  // The object is still usable afterwards.
  EXPECT_EQ(goString(s), "x");
}

TEST_F(RuntimeTest, ThePoolReleasesWhatWasAutoreleasedInIt) {
  id obj = make("NSObject");
  send<id>(obj, "retain");
  {
    AutoreleasePool inner;
    send<id>(obj, "autorelease");
    EXPECT_EQ(send<NSUInteger>(obj, "retainCount"), 2u);
  }
  EXPECT_EQ(send<NSUInteger>(obj, "retainCount"), 1u);
  send<void>(obj, "release");
}

TEST_F(RuntimeTest, SelectorsFromManyThreadsAreOne) {
  std::vector<std::thread> threads;
  std::vector<std::vector<SEL>> seen(8);
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        seen[t].push_back(sel("zelkSel" + std::to_string(i % 50) + ":"));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 50; ++i) {
    std::set<SEL> distinct;
    for (const auto& v : seen) distinct.insert(v[i]);
    EXPECT_EQ(distinct.size(), 1u) << i;
    EXPECT_EQ(selName(seen[0][i]), "zelkSel" + std::to_string(i) + ":");
  }
}

}  // namespace
}  // namespace zelk

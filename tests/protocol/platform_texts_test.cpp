// The texts for agents that depend on where the program runs: the Mac's kept as they were
// written, Linux's free of what only a Mac has, and the build's platform picking its own.
#include "protocol/platform_texts.h"

#include <gtest/gtest.h>

#include "protocol/vocabulary.h"

namespace zelk {
namespace {

struct TextCase {
  const char* what;
  std::string_view PlatformTexts::*field;
  const char* mac;            // byte for byte
  const char* linuxMustLack;  // what is false on Linux
  const char* linuxMustHave;  // what tells the agent the Linux way
};

const TextCase kCases[] = {
    {"access refusal", &PlatformTexts::accessRefusal,
     "Доступ агентам выключен на этом ПК. Его включает человек галочкой «Доступ агентам» в меню "
     "значка ZELK у часов или владелец ПК на странице устройства в панели.",
     "у часов", "-access on"},
    {"key names", &PlatformTexts::keyNames,
     "(на Mac: cmd, option, control, shift, буквы, цифры, enter, esc, стрелки, f1-f15)", "на Mac",
     "super"},
    {"type note", &PlatformTexts::typeNote, "текст; вставляется через буфер обмена", "вставляется",
     "набирается"},
};

TEST(PlatformTexts, MacKeepsItsTextsAndLinuxSaysWhatLinuxDoes) {
  for (const auto& c : kCases) {
    EXPECT_EQ(kMacTexts.*c.field, c.mac) << c.what;
    const std::string_view onLinux = kLinuxTexts.*c.field;
    EXPECT_EQ(onLinux.find(c.linuxMustLack), std::string_view::npos) << c.what << ": " << onLinux;
    EXPECT_NE(onLinux.find(c.linuxMustHave), std::string_view::npos) << c.what << ": " << onLinux;
  }
}

TEST(PlatformTexts, TheBuildsPlatformPicksItsSet) {
#if defined(__APPLE__)
  EXPECT_EQ(&kPlatformTexts, &kMacTexts);
#else
  EXPECT_EQ(&kPlatformTexts, &kLinuxTexts);
#endif
  const OpDef* type = findOpDef("type");
  ASSERT_NE(type, nullptr);
  ASSERT_EQ(type->args.size(), 1u);
  EXPECT_EQ(type->args[0].note, kPlatformTexts.typeNote);
}

}  // namespace
}  // namespace zelk

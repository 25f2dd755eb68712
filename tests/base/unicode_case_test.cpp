// The one lower-caser: the Unicode simple mapping from the generated table, checked against
// the C library's own tables.
#include "base/unicode_case.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <string>

namespace zelk {
namespace {

TEST(LowerRune, Cases) {
  // The mapping is one character to one, whatever stands around it. The titlecase ǅ has a lower
  // form too, and the Kelvin sign (0x212A) and ohm sign (0x2126) become the ordinary k and ω.
  // Values that are no characters, such as 0xD800 and 0x110000, come back unchanged.
  struct {
    char32_t in, want;
  } cases[] = {
      {U'A', U'a'},       {U'Z', U'z'},         {U'z', U'z'},           {U'@', U'@'},
      {U'[', U'['},       {U'А', U'а'},         {U'Я', U'я'},           {U'Ё', U'ё'},
      {U'Ѐ', U'ѐ'},       {U'Ґ', U'ґ'},         {U'Ӂ', U'ӂ'},           {U'Α', U'α'},
      {U'Ω', U'ω'},       {U'Σ', U'σ'},         {U'ς', U'ς'},           {U'Ά', U'ά'},
      {U'İ', U'i'},       {U'I', U'i'},         {U'ı', U'ı'},           {U'Ÿ', U'ÿ'},
      {U'ÿ', U'ÿ'},       {U'À', U'à'},         {U'×', U'×'},           {U'ß', U'ß'},
      {U'ẞ', U'ß'},       {U'Ǆ', U'ǆ'},         {U'ǅ', U'ǆ'},           {U'Ā', U'ā'},
      {U'ā', U'ā'},       {U'Ź', U'ź'},         {U'Ａ', U'ａ'},         {U'Ｚ', U'ｚ'},
      {U'ａ', U'ａ'},     {0x212A, U'k'},       {0x2126, U'ω'},         {U'Ⅰ', U'ⅰ'},
      {U'Ⓐ', U'ⓐ'},       {U'Ա', U'ա'},         {U'Ⴀ', U'ⴀ'},           {U'𐐀', U'𐐨'},
      {U'𞤀', U'𞤢'}, {U'5', U'5'},         {U'\uFFFD', U'\uFFFD'}, {0x10FFFF, 0x10FFFF},
      {0xD800, 0xD800},   {0x110000, 0x110000}, {U'Έ', U'έ'},           {U'Ș', U'ș'},
      {U'Ή', U'ή'},       {U'Ώ', U'ώ'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(lowerRune(c.in)), static_cast<uint32_t>(c.want))
        << std::hex << "U+" << static_cast<uint32_t>(c.in);
  }
}

TEST(LowerText, Cases) {
  // The result may differ in length from the input: "İ" takes two bytes and its "i" one, while a
  // single invalid byte grows to the three bytes of U+FFFD. Offsets into the original text
  // therefore don't carry over.
  struct {
    const char* label;
    std::string in, want;
  } cases[] = {
      {"empty", "", ""},
      {"ascii", "Hello, World 42", "hello, world 42"},
      {"cyrillic", "Документы", "документы"},
      {"cyrillic, already lower", "документы", "документы"},
      {"greek, no final sigma rule", "ΟΔΟΣ Αθήνα", "οδοσ αθήνα"},
      {"dotted capital I", "İstanbul", "istanbul"},
      {"y with diaeresis", "ŸES", "ÿes"},
      {"fullwidth", "ＡＢＣ１", "ａｂｃ１"},
      {"mixed scripts", "Report_ÄÖÜ_Отчёт.PDF", "report_äöü_отчёт.pdf"},
      {"four-byte", "𐐀𐐁", "𐐨𐐩"},
      {"a real U+FFFD stays", "a\uFFFDb", "a\uFFFDb"},
      // Each invalid byte is one U+FFFD; what follows is lowered as usual.
      {"stray byte",
       "A\xFF"
       "B",
       "a\uFFFDb"},
      {"lone lead byte", "\xC3", "\uFFFD"},
      {"cut three-byte", "\xE2\x82", "\uFFFD\uFFFD"},
      {"lead then ASCII",
       "\xF0"
       "ABC",
       "\uFFFDabc"},
      {"overlong", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80Z", "\uFFFD\uFFFD\uFFFDz"},
      {"cut after Cyrillic", "Д\xD0", "д\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowerText(c.in), c.want) << c.label;
}

// An independent reference: the C library's towlower under C.UTF-8 (the simple mapping of
// its own Unicode tables), for every character that library knows.
TEST(LowerRune, AgreesWithTheCLibrary) {
  // The locale is handed to each call below, so the locale of the process stays as it was for
  // other tests.
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale here";
  int known = 0, mapped = 0, differ = 0;
  for (char32_t r = 0; r <= 0x10FFFF; r++) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    // Control characters aren't printable, so they need the second test to count as known.
    if (!iswprint_l(static_cast<wint_t>(r), loc) && !iswcntrl_l(static_cast<wint_t>(r), loc)) {
      continue;  // unassigned in the C library's Unicode
    }
    known++;
    const auto want = static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
    if (want != r) mapped++;
    // `differ` goes up on every mismatch, but only the first 20 are printed. With 50 mismatches
    // there are 20 messages, and the check after the loop still shows 50.
    if (lowerRune(r) != want && differ++ < 20) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(r) << ": ours U+"
                    << static_cast<uint32_t>(lowerRune(r)) << ", C library U+"
                    << static_cast<uint32_t>(want)
                    << " (a newer Unicode? regenerate with tools/gen_unicode_case.py)";
    }
  }
  freelocale(loc);
  EXPECT_EQ(differ, 0);
  EXPECT_GT(known, 100000);  // the locale really has Unicode tables
  // Guards against a towlower that returns nearly everything unchanged, which would make the
  // comparison say little.
  EXPECT_GT(mapped, 1000);
}

TEST(LowerAscii, OnlyAsciiLetters) {
  EXPECT_EQ(lowerAscii("Cmd+SHIFT+Ä"), "cmd+shift+Ä");
  EXPECT_EQ(lowerAscii("RIGHT"), "right");
  // These four stand right next to the letter ranges: "@" before "A", "[" after "Z", "`" before
  // "a" and "{" after "z". A range check that is off by one would change them.
  EXPECT_EQ(lowerAscii("\xFF@[`{"), "\xFF@[`{");
  EXPECT_TRUE(equalAsciiFold("Scale", "SCALE"));
  EXPECT_TRUE(equalAsciiFold("", ""));
  // Equal up to the end of the shorter text is not enough.
  EXPECT_FALSE(equalAsciiFold("Scale", "Scal"));
  // In UTF-8 these are C3 84 and C3 A4, which differ only by 0x20, just like "A" and "a". Folding
  // that bit without first checking for an ASCII letter would make them equal.
  EXPECT_FALSE(equalAsciiFold("Ä", "ä"));
}

}  // namespace
}  // namespace zelk

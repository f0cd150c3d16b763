// The choice of language and the built-in catalogue, without a process around them.
#include "platform/host/messages.h"

#include <gtest/gtest.h>

#include <string>

extern const unsigned char MINUETA_JA_MO[];
extern const size_t MINUETA_JA_MO_SIZE;

namespace {

TEST(Messages, TheLanguageTheVariablesAskFor) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    std::string chosen;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ja"},
      {nullptr, nullptr, nullptr, "ja_JP", "ja"},
      {nullptr, nullptr, nullptr, "ja_JP.eucJP@euro", "ja"},
      {"", "", "", "ja_JP.UTF-8", "ja"},  // empty is unset
      {nullptr, "C", nullptr, "ja_JP.UTF-8", ""},
      {nullptr, "POSIX", nullptr, "ja_JP.UTF-8", ""},
      {nullptr, nullptr, "C", "ja_JP.UTF-8", ""},
      {nullptr, "ja_JP.UTF-8", "C", "C", "ja"},
      {"ja", nullptr, nullptr, "C", ""},  // the C locale: LANGUAGE is not looked at
      {"ja", nullptr, nullptr, nullptr, ""},
      {"ja", nullptr, nullptr, "en_US.UTF-8", "ja"},
      {"fr:ja_JP:en", nullptr, nullptr, "en_US.UTF-8", "ja"},
      {"en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8", "en"},
      {"fr:de", nullptr, nullptr, "ja_JP.UTF-8", ""},
      {"::ja", nullptr, nullptr, "de_DE.UTF-8", "ja"},
      {nullptr, nullptr, nullptr, "fr_FR.UTF-8", ""},
      {nullptr, nullptr, nullptr, "japanese", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::language_of(c.language, c.lc_all, c.lc_messages, c.lang), c.chosen)
        << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
        << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
}

TEST(Messages, TheBuiltInCatalogue) {
  const char* line = host::look_up(MINUETA_JA_MO, MINUETA_JA_MO_SIZE, "TERM is dumb");
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "TERM が dumb です");
  EXPECT_EQ(host::look_up(MINUETA_JA_MO, MINUETA_JA_MO_SIZE, "no such line"), nullptr);
  EXPECT_EQ(host::look_up(MINUETA_JA_MO, MINUETA_JA_MO_SIZE, ""), nullptr);  // the header
  // A catalogue cut short, or with an offset out of it, finds nothing and reads nothing past it.
  for (size_t size : {size_t{0}, size_t{4}, size_t{27}, size_t{28}, MINUETA_JA_MO_SIZE / 2}) {
    std::string cut(reinterpret_cast<const char*>(MINUETA_JA_MO), size);
    EXPECT_EQ(host::look_up(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(),
                            "TERM is dumb"),
              nullptr)
        << size;
  }
  std::string bad(reinterpret_cast<const char*>(MINUETA_JA_MO), MINUETA_JA_MO_SIZE);
  bad[12] = '\xFF';  // the table of originals far outside the file
  EXPECT_EQ(
      host::look_up(reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), "TERM is dumb"),
      nullptr);
}

TEST(Messages, FillPutsTheValuesInTheirPlaces) {
  struct Case {
    const char* pattern;
    std::string filled;
  };
  const Case cases[] = {
      {"cannot use '%s': %s", "cannot use 'a': b"},
      {"%2$s のうち %1$s", "b のうち a"},
      {"100%% %s", "100% a"},
      {"%s %s %s", "a b "},  // one too many: nothing, never a read past the values
      {"%", "%"},
      {"ends in %", "ends in %"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::fill(c.pattern, {"a", "b"}), c.filled) << c.pattern;
}

}  // namespace

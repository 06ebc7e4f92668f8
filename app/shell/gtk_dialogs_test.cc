#include "app/shell/gtk_dialogs.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

namespace kestrava {
namespace {

TEST(GtkDialogs, FiltersMatchTheExtensionInAnyCase) {
  EXPECT_EQ(any_case_pattern("zip"), "*.[zZ][iI][pP]");
  EXPECT_EQ(any_case_pattern("7z"), "*.7[zZ]");
  struct Case {
    const char* extension;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"zip", "mod.zip", true},   {"zip", "MOD.ZIP", true},   {"zip", "mod.Zip", true},
      {"zip", "mod.zipx", false}, {"zip", "modzip", false},   {"7z", "pack.7z", true},
      {"7z", "pack.7Z", true},    {"7z", "pack.7zz", false},  {"zip", "a.b.ZiP", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnmatch(any_case_pattern(c.extension).c_str(), c.name, 0) == 0, c.matches)
        << c.extension << " " << c.name;
  }
}

}  // namespace
}  // namespace kestrava

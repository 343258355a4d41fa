// The progress line on Linux: names are UTF-8 bytes, fitted by the columns a terminal emulator
// gives them (wide characters two, combining marks none); bytes that form no character are shown
// as '?', one a byte, and no character is ever cut.
#include <gtest/gtest.h>

#include <string>

#include "app/progress/progress.h"

namespace {

TEST(Progress, FitNameShowsBytesThatFormNoCharacterAsQuestionMarks) {
  // A stray continuation byte, a cut sequence, an overlong form, an encoded surrogate.
  EXPECT_EQ(FitName("a\x80" "b\xe5\xa4" "c\xc0\xaf" "d\xed\xa0\x80z", 40), std::string("a?b??c??d???z"));
}

TEST(Progress, FitNameGivesCombiningMarksNoColumn) {
  struct Row {
    const char* what;
    const char* name;
    int columns;
    const char* shown;
  };
  const Row rows[] = {
      {"combining marks take no column", "e\xcc\x81te\xcc\x81.txt", 8, "e\xcc\x81te\xcc\x81.txt"},
      {"a mark stays with its letter in the start kept", "e\xcc\x81\xcc\x82xxxxxxxxz", 5, "e\xcc\x81\xcc\x82...z"},
      {"a mark whose letter was left out goes too", "abcdefge\xcc\x81z", 5, "a...z"},
      {"kana with a voicing mark, as some systems store names", "\xe3\x81\x8b\xe3\x82\x99.txt", 6,
       "\xe3\x81\x8b\xe3\x82\x99.txt"},
      {"invalid bytes are one column each", "\xff\xfe\xe5\xad", 4, "????"},
  };
  for (const Row& r : rows) EXPECT_EQ(FitName(r.name, r.columns), std::string(r.shown)) << r.what;
}

TEST(Progress, StatusTextNeverCutsACharacter) {
  // Long names of each kind: wide, four-byte, combined; at every width, the line is whole
  // characters and, when the name shows, ends with the share.
  const char* const names[] = {
      "\xe5\x86\x99\xe7\x9c\x9f/2019\xe5\xb9\xb4\xe5\xa4\x8f\xe4\xbc\x91\xe3\x81\xbf/"
      "\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93\xe6\x97\x85\xe8\xa1\x8c_001_\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97.mp4",
      "\xf0\x9f\x93\xb7\xf0\x9f\x93\xb7\xf0\x9f\x93\xb7\xf0\x9f\x93\xb7\xf0\x9f\x93\xb7/\xf0\x9f\x9a\x80"
      "\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80.jpg",
      "e\xcc\x81\xcc\x82te\xcc\x81\xcc\x82te\xcc\x81\xcc\x82te\xcc\x81\xcc\x82/a\xcc\x8a\xcc\x8a"
      "a\xcc\x8a\xcc\x8a\xe3\x81\x8b\xe3\x82\x99\xe3\x81\x8b\xe3\x82\x99.txt",
  };
  for (const char* name : names) {
    const ProgressFigures f{12, uint64_t{5} << 30, uint64_t{700} << 20, name, uint64_t{3} << 30, uint64_t{1} << 30};
    for (int width = 0; width <= 120; ++width) {
      const std::string text = StatusText(f, width);
      // A cut sequence would come back as '?': fitted again with room to spare, the text is the same.
      EXPECT_EQ(FitName(text, 1000), text) << width;
      if (text.find("  ") != std::string::npos) {
        EXPECT_EQ(text.substr(text.size() - 4), " 33%") << width;
      }
    }
  }
}

}  // namespace

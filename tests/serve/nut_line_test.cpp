// The words of a request line: quotes, escapes, separators, and the lines refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/NutLine.h"

namespace zornik::test {
namespace {

using Fault = NutLine::Fault;

TEST(SplitNutLine, WordsAndFaults) {
  struct Case {
    std::string line;
    Fault problem;
    std::vector<std::string> words;
  };
  const std::string longest(kNutLineCap, 'x');
  for (const Case& c : std::vector<Case>{
           {"", Fault::kNone, {}},
           {" \t\r\n", Fault::kNone, {}},
           {"LIST UPS", Fault::kNone, {"LIST", "UPS"}},
           {"  GET\tVAR  rack3 ups.status\r", Fault::kNone, {"GET", "VAR", "rack3", "ups.status"}},
           {R"(PASSWORD "two words")", Fault::kNone, {"PASSWORD", "two words"}},
           {R"(PASSWORD "")", Fault::kNone, {"PASSWORD", ""}},
           {R"("" "")", Fault::kNone, {"", ""}},
           {R"(a"b c"d e)", Fault::kNone, {"ab cd", "e"}},
           {R"(say "a \"quoted\" \\ word")", Fault::kNone, {"say", R"(a "quoted" \ word)"}},
           {R"(a\ b \"c)", Fault::kNone, {"a b", "\"c"}},
           {"caf\xC3\xA9 \x01", Fault::kNone, {"caf\xC3\xA9", "\x01"}},
           {std::string("a\0b", 3), Fault::kNone, {std::string("a\0b", 3)}},
           {longest, Fault::kNone, {longest}},
           {R"(USERNAME "open)", Fault::kOpenQuote, {}},
           {R"(a "b" ")", Fault::kOpenQuote, {}},
           {R"(PASSWORD \)", Fault::kLoneBackslash, {}},
           {R"(x "\)", Fault::kLoneBackslash, {}},
           {longest + "x", Fault::kTooLong, {}},
       }) {
    const NutLine split = SplitNutLine(c.line);
    EXPECT_EQ(split.Problem, c.problem) << c.line;
    EXPECT_EQ(split.Ok(), c.problem == Fault::kNone) << c.line;
    EXPECT_EQ(split.Words, c.words) << c.line;
  }
}

TEST(QuoteNut, EscapesAndKeepsToAscii) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  for (const Case& c : std::vector<Case>{
           {"", R"("")"},
           {"Rack 3, left", R"("Rack 3, left")"},
           {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
           {"tab\there\n\xD0\xAF", R"("tab?here???")"},
       }) {
    EXPECT_EQ(QuoteNut(c.text), c.quoted) << c.text;
    // What is quoted splits back into the same word, once the replaced bytes are set aside.
    if (c.text.find_first_of("\t\n\xD0") == std::string::npos) {
      EXPECT_EQ(SplitNutLine(QuoteNut(c.text)).Words, std::vector<std::string>{c.text});
    }
  }
}

TEST(IsNutName, LettersDigitsDashUnderscoreDot) {
  for (const char* name : {"zornik", "rack-3", "ups_2", "battery.voltage", "A9"}) {
    EXPECT_TRUE(IsNutName(name)) << name;
  }
  for (const std::string& name : {std::string(), std::string("two words"), std::string("a\"b"),
                                  std::string("\xD0\xAF"), std::string(65, 'a')}) {
    EXPECT_FALSE(IsNutName(name)) << name;
  }
}

}  // namespace
}  // namespace zornik::test

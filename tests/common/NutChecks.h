// What every request line and every reply of the network UPS protocol must satisfy, whatever the
// line: shared by the random-line tests and the fuzz target. Each check returns what is wrong, or
// an empty text when nothing is. No test framework: a caller reports the text its own way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "serve/NutLine.h"
#include "serve/NutSession.h"

namespace zornik::test {

// A word as backslash escapes of every byte (an empty word as ""): splits back to itself.
inline std::string EscapedNutWord(std::string_view word) {
  if (word.empty()) {
    return "\"\"";
  }
  std::string escaped;
  for (const char c : word) {
    escaped += '\\';
    escaped += c;
  }
  return escaped;
}

inline bool IsNutSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splitting fails only as NutLine says; the words split back to themselves once escaped; a line
// without quotes or backslashes is its words between separators.
inline std::string NutSplitProblem(std::string_view line) {
  const NutLine split = SplitNutLine(line);
  if (line.size() > kNutLineCap && split.Problem != NutLine::Fault::kTooLong) {
    return "a line over the cap is not told too long";
  }
  if (line.size() <= kNutLineCap && split.Problem == NutLine::Fault::kTooLong) {
    return "a line within the cap is told too long";
  }
  if (!split.Ok()) {
    return split.Words.empty() ? "" : "a line that does not split has words";
  }
  std::string again;
  for (const std::string& word : split.Words) {
    again += EscapedNutWord(word) + " ";
  }
  if (again.size() <= kNutLineCap && SplitNutLine(again).Words != split.Words) {
    return "the words escaped do not split back to themselves";
  }
  if (line.find_first_of("\"\\") == std::string_view::npos) {
    std::vector<std::string> plain;
    std::string word;
    for (const char c : line) {
      if (!IsNutSeparator(c)) {
        word += c;
      } else if (!word.empty()) {
        plain.push_back(word);
        word.clear();
      }
    }
    if (!word.empty()) {
      plain.push_back(word);
    }
    if (plain != split.Words) {
      return "a line without quotes or backslashes is not its words between separators";
    }
  }
  return "";
}

// The reply to a request line, `ended` telling whether the session has ended after it: an ended
// session closes with nothing more than a goodbye; any other reply is whole lines of printable
// ASCII, each ending in a line feed, a list within its BEGIN LIST and END LIST lines, and an FSD
// granted only with its OK.
inline std::string NutReplyProblem(const NutReply& reply, bool ended) {
  if (ended) {
    if (!reply.Close) {
      return "an ended session does not close";
    }
    return reply.Text.empty() || reply.Text == "OK Goodbye\n" ? "" : "an ended session answers";
  }
  if (reply.Close) {
    return "a session that goes on closes";
  }
  if (reply.Text.empty() || reply.Text.back() != '\n') {
    return "the reply is not whole lines";
  }
  for (const char c : reply.Text) {
    if (c != '\n' && (c < 0x20 || c >= 0x7F)) {
      return "the reply has a byte that is not printable ASCII";
    }
  }
  if (!reply.ForcedShutdownOf.empty() && reply.Text != "OK FSD-SET\n") {
    return "an FSD granted without OK FSD-SET";
  }
  std::vector<std::string_view> lines;
  for (std::string_view rest = reply.Text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  constexpr std::string_view kBegin = "BEGIN LIST ";
  constexpr std::string_view kEnd = "END LIST ";
  if (lines.front().starts_with(kBegin)) {
    const std::string_view query = lines.front().substr(kBegin.size());
    if (lines.size() < 2 || lines.back() != std::string(kEnd) + std::string(query)) {
      return "END LIST does not echo BEGIN LIST";
    }
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      if (lines[i].starts_with(kBegin) || lines[i].starts_with(kEnd)) {
        return "a list inside a list";
      }
    }
  } else {
    for (const std::string_view line : lines) {
      if (line.starts_with(kBegin) || line.starts_with(kEnd)) {
        return "a list line outside a list";
      }
    }
    if (lines.size() != 1) {
      return "a reply of several lines that is no list";
    }
  }
  return "";
}

}  // namespace zornik::test

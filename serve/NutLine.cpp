#include "serve/NutLine.h"

namespace zornik {

namespace {

bool Separates(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

NutLine SplitNutLine(std::string_view line) {
  NutLine result;
  if (line.size() > kNutLineCap) {
    result.Problem = NutLine::Fault::kTooLong;
    return result;
  }
  std::string word;
  bool inWord = false;  // a word has begun (a quote begins one, even an empty one)
  bool quoted = false;  // inside double quotes
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 == line.size()) {
        result.Problem = NutLine::Fault::kLoneBackslash;
        result.Words.clear();
        return result;
      }
      word += line[++i];
      inWord = true;
    } else if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (Separates(c) && !quoted) {
      if (inWord) {
        result.Words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) {
    result.Problem = NutLine::Fault::kOpenQuote;
    result.Words.clear();
    return result;
  }
  if (inWord) {
    result.Words.push_back(std::move(word));
  }
  return result;
}

std::string QuoteNut(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c >= 0x20 && c < 0x7F) {
      quoted += c;
    } else {
      quoted += '?';
    }
  }
  quoted += '"';
  return quoted;
}

bool IsNutName(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return false;
  }
  for (const char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    if (!fits) {
      return false;
    }
  }
  return true;
}

}  // namespace zornik

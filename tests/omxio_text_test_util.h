// Helpers of the header-text and symbol-list tests: streams holding given
// bytes, readable renderings of control characters, and the line-end
// normalisation that header values undergo.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace omxtext {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// A stream holding exactly the given bytes, positioned at its start.
inline File StreamOf(const std::string &bytes) {
  File f(std::tmpfile(), &std::fclose);
  EXPECT_NE(f.get(), nullptr);
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    std::rewind(f.get());
  }
  return f;
}

// The text with CR, LF and other control or non-ASCII bytes spelled out.
inline std::string Printable(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 32 || c > 126) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Raw line ends (CR LF, lone CR, LF) come back from a header value as one
// line feed each.
inline std::string NormalisedLineEnds(const std::string &raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace omxtext

// Helpers of the header-text and symbol-list tests: streams holding given
// bytes, readable renderings of control characters, the line-end
// normalisation that header values undergo, and a python3 runner.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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

// Runs a python3 program (written to a file in the build directory); its
// standard output, and its exit status in *status.
inline std::string RunPython(const std::string &name, const std::string &program, int *status) {
  const std::string path = std::string(VEXA_TEST_BINARY_DIR) + "/" + name + "_" +
                           std::to_string(::getpid()) + ".py";
  {
    std::ofstream f(path);
    f << program;
  }
  const char *python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::string out;
  *status = -1;
  if (FILE *p = ::popen((std::string(python) + " '" + path + "'").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int st = ::pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::remove(path.c_str());
  return out;
}

}  // namespace omxtext

// An input stream holding given text (answer lines for the console prompts),
// in a temporary file that is removed with the object.
#pragma once

#include <cstdio>
#include <string>

class InputStream {
 public:
  explicit InputStream(const std::string &text) : f_(std::tmpfile()) {
    if (f_) {
      std::fwrite(text.data(), 1, text.size(), f_);
      std::rewind(f_);
    }
  }
  ~InputStream() {
    if (f_) std::fclose(f_);
  }
  InputStream(const InputStream &) = delete;
  InputStream &operator=(const InputStream &) = delete;
  FILE *get() const { return f_; }

 private:
  FILE *f_;
};

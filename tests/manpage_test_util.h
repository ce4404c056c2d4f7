// Reading the manual pages of doc/man as the tests check them: the page
// split into its tagged paragraphs (.TP and .TQ) with their section and
// subsection, the roff markup of the pages taken off (fonts, "\-", "\e",
// the font macros' quoting), so that a tag reads as it is printed.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mantest {

// One tagged paragraph: its tag line and the text lines after it, as printed.
struct ManEntry {
  std::string section;     // .SH title
  std::string subsection;  // .SS title, empty before the first one of a section
  std::string tag;
  std::string body;  // the text lines joined by blanks
};

// One line of an example block (.EX to .EE) with its section.
struct ManExample {
  std::string section;
  std::string text;
};

struct ManPage {
  bool found = false;
  std::vector<ManEntry> entries;
  std::vector<ManExample> examples;
};

// The text of a roff line as printed: font changes dropped, "\-" as "-",
// "\e" as a backslash, the few special characters of the pages by their
// ASCII look.
inline std::string Unroff(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'f' && i + 1 < s.size()) {
      ++i;  // \fB, \fI, \fR, \fP
    } else if (c == '(' && i + 2 < s.size()) {
      const std::string name = s.substr(i + 1, 2);
      i += 2;
      out += name == "ha" ? "^" : name == "mu" ? "x" : name == "en" ? "-" : "?";
    } else if (c == '-') {
      out += '-';
    } else if (c == 'e') {
      out += '\\';
    } else if (c == ' ') {
      out += ' ';
    } else if (c != '&') {
      out += '\\';
      out += c;
    }
  }
  return out;
}

// The arguments of a macro line: words separated by blanks, a double-quoted
// text one word.
inline std::vector<std::string> MacroArgs(const std::string &s) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size()) break;
    std::string arg;
    if (s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) arg += s[i];
      ++i;
    } else {
      for (; i < s.size() && s[i] != ' '; ++i) arg += s[i];
    }
    args.push_back(arg);
  }
  return args;
}

// A text line or font-macro line as printed; requests give "" with *request
// set to their name.
inline std::string PrintedLine(const std::string &line, std::string *request) {
  request->clear();
  if (line.empty() || line[0] != '.') return Unroff(line);
  const size_t blank = line.find(' ');
  const std::string name = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
  const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
  const std::vector<std::string> args = MacroArgs(rest);
  std::string text;
  if (name == "B" || name == "I") {
    for (size_t k = 0; k < args.size(); ++k) text += (k ? " " : "") + args[k];
    return Unroff(text);
  }
  if (name.size() == 2 && std::string("BIR").find(name[0]) != std::string::npos &&
      std::string("BIR").find(name[1]) != std::string::npos) {
    for (const std::string &a : args) text += a;  // alternating fonts: no blanks
    return Unroff(text);
  }
  *request = name;
  return Unroff(rest);
}

// Reads doc/man/<name> of the source tree.
inline ManPage ReadManPage(const std::string &name) {
  ManPage page;
  std::ifstream in(std::string(VEXA_TEST_SOURCE_DIR) + "/../doc/man/" + name);
  if (!in) return page;
  page.found = true;
  std::string section, subsection, line, request;
  bool want_tag = false, in_entry = false, in_example = false;
  while (std::getline(in, line)) {
    if (line.rfind(".\\\"", 0) == 0) continue;  // comment
    if (line == ".EX" || line == ".EE") {
      in_example = line == ".EX";
      in_entry = want_tag = false;
      continue;
    }
    if (in_example) {
      page.examples.push_back({section, Unroff(line)});
      continue;
    }
    const std::string text = PrintedLine(line, &request);
    if (!request.empty()) {
      in_entry = false;
      want_tag = request == "TP" || request == "TQ";
      if (request == "SH") section = text, subsection.clear();
      if (request == "SS") subsection = text;
      if (request == "SH" || request == "SS") {
        // A quoted title is one argument: drop the quotes.
        std::string &title = request == "SH" ? section : subsection;
        const std::vector<std::string> a = MacroArgs(title);
        title.clear();
        for (size_t k = 0; k < a.size(); ++k) title += (k ? " " : "") + a[k];
      }
      continue;
    }
    if (want_tag) {
      page.entries.push_back({section, subsection, text, ""});
      want_tag = false;
      in_entry = true;
    } else if (in_entry) {
      std::string &body = page.entries.back().body;
      body += (body.empty() ? "" : " ") + text;
    }
  }
  return page;
}

// The words of a text split at blanks and commas.
inline std::vector<std::string> Words(const std::string &s) {
  std::vector<std::string> words;
  std::string w;
  for (char c : s) {
    if (c == ' ' || c == ',') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

}  // namespace mantest

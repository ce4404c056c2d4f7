// Reading the manual pages of doc/man as the tests check them: the page
// split into its tagged paragraphs (.TP and .TQ) with their section and
// subsection, the roff markup of the pages taken off (fonts, "\-", "\e",
// the font macros' quoting), so that a tag reads as it is printed; the
// example commands with the output each shows, the listed exit statuses and
// the quoted messages (the texts between \(lq and \(rq).
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdlib>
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

// One line of an example block (.EX to .EE) with its section and the
// number of its block in the page.
struct ManExample {
  std::string section;
  std::string text;
  int block = 0;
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
      out += name == "ha"                   ? "^"
             : name == "mu"                 ? "x"
             : name == "en"                 ? "-"
             : name == "lq" || name == "rq" ? "\""
                                            : "?";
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
  int block = 0;
  while (std::getline(in, line)) {
    if (line.rfind(".\\\"", 0) == 0) continue;  // comment
    if (line == ".EX" || line == ".EE") {
      in_example = line == ".EX";
      block += in_example;
      in_entry = want_tag = false;
      continue;
    }
    if (in_example) {
      page.examples.push_back({section, Unroff(line), block});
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

// One command of the page's EXAMPLES, as typed after "$ " (a line ending
// in a backslash continues on the next one), with the lines the page shows
// after it up to the next command or the end of its block.
struct ManCommand {
  std::string command;
  std::string out;
};

inline std::vector<ManCommand> ExampleCommands(const ManPage &page) {
  std::vector<ManCommand> commands;
  bool continued = false;
  int block = -1;
  for (const ManExample &line : page.examples) {
    if (line.section != "EXAMPLES") continue;
    std::string text = line.text;
    const bool starts = text.rfind("$ ", 0) == 0;
    if (!continued && !starts && (commands.empty() || line.block != block)) continue;
    block = line.block;
    if (continued || starts) {
      if (starts && !continued) commands.push_back({"", ""});
      const bool more = !text.empty() && text.back() == '\\';
      if (more) text.pop_back();
      commands.back().command += starts && !continued ? text.substr(2) : text;
      continued = more;
    } else {
      commands.back().out += text + "\n";
    }
  }
  return commands;
}

// The text of a command's output as the page can show it: every line
// without its carriage return and trailing blanks, each run of blanks and
// tabs (the column spacer) as one blank.
inline std::string AsShown(const std::string &text) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string l;
    for (char c : line) {
      if (c == '\r') continue;
      const bool blank = c == ' ' || c == '\t';
      if (blank && (l.empty() || l.back() == ' ')) {
        if (l.empty()) l += ' ';
        continue;
      }
      l += blank ? ' ' : c;
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  }
  return out;
}

// One paragraph of the page's EXIT STATUS whose tag is a number: the
// status, the name its text begins with ("ScanError" of "ScanError: a
// value ..."; empty when the text begins otherwise) and the text.
struct ManStatus {
  int status;
  std::string name;
  std::string body;
};

inline std::vector<ManStatus> ListedStatuses(const ManPage &page) {
  std::vector<ManStatus> statuses;
  for (const ManEntry &e : page.entries) {
    if (e.section != "EXIT STATUS" || e.tag.empty()) continue;
    bool number = true;
    for (char c : e.tag) number = number && std::isdigit(static_cast<unsigned char>(c));
    if (!number) continue;
    size_t n = 0;
    while (n < e.body.size() && std::isalnum(static_cast<unsigned char>(e.body[n]))) ++n;
    const bool named = n > 0 && n < e.body.size() && (e.body[n] == ':' || e.body[n] == '.') &&
                       std::isupper(static_cast<unsigned char>(e.body[0]));
    statuses.push_back({std::atoi(e.tag.c_str()), named ? e.body.substr(0, n) : "", e.body});
  }
  return statuses;
}

// The messages a page quotes, each between \(lq and \(rq on one line, as
// printed; an opening mark without its closing one on the line gives the
// text "unclosed: " and the line.
inline std::vector<std::string> QuotedMessages(const std::string &name) {
  std::vector<std::string> messages;
  std::ifstream in(std::string(VEXA_TEST_SOURCE_DIR) + "/../doc/man/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(".\\\"", 0) == 0) continue;
    for (size_t open = line.find("\\(lq"); open != std::string::npos;
         open = line.find("\\(lq", open + 1)) {
      const size_t close = line.find("\\(rq", open);
      if (close == std::string::npos) {
        messages.push_back("unclosed: " + line);
        break;
      }
      messages.push_back(Unroff(line.substr(open + 4, close - open - 4)));
    }
  }
  return messages;
}

}  // namespace mantest

/*
 * Quotes single arguments for a Windows command line and splits such a line back into arguments,
 * using plain string work only. Both directions rest on one rule: backslashes are escapes only
 * when a quote follows, so a run of them is counted first and written once the next character is
 * known.
 */
#include "platform/command.h"

namespace zuvo::platform {

std::string QuoteWindowsArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote becomes three: two stand for itself, and the third escapes
      // the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote follows these, so they are doubled; a single one would escape it and the
  // argument would run on.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace zuvo::platform

namespace zuvo::platform {

std::vector<std::string> SplitCommandLineByWindowsRules(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
  // The program name: up to the next quote when quoted, else up to a blank;
  // backslashes are plain characters here.
  std::string first;
  if (i < n && line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') first += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(i)) first += line[i++];
  }
  // Added even when empty, so an empty line gives one empty argument.
  args.push_back(first);
  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      if (line[i] == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote; two give one
          // backslash and leave the quote to open or close a section.
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes is one literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace zuvo::platform

/*
 * Checks command-line words and words the complaints about them. The validators run during CLI11's
 * parse and RefuseExtras after it, on what was left over.
 */
#include "cli/usage.h"

#include <cstdio>

std::string Quoted(const std::string& Word) {
  std::string s = "'";
  for (unsigned char c : Word) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else {
      s += char(c);
    }
  }
  return s + "'";
}

CLI::Validator IntegerIn(int Low, int High) {
  CLI::Validator v(
      [Low, High](std::string& Value) {
        // At most nine digits, so std::stol cannot overflow. Signs and spaces are refused, and so
        // is a ten-character 0000000008.
        bool digits = !Value.empty() && Value.size() <= 9;
        for (char c : Value) digits = digits && c >= '0' && c <= '9';
        const long n = digits ? std::stol(Value) : -1;
        if (digits && n >= Low && n <= High) return std::string();
        return Quoted(Value) + " is not one of " + std::to_string(Low) + ".." + std::to_string(High);
      },
      "");
  return v;
}

CLI::Validator PathValue(const std::string& Kind, bool AllowDash) {
  return CLI::Validator(
      [Kind, AllowDash](std::string& Value) {
        if (Value.empty()) return "an empty " + Kind;
        if (Value[0] == '-' && !(AllowDash && Value == "-"))
          return Quoted(Value) + " looks like an option, not a " + Kind + " (write ./" + Value +
                 " for a file so named)";
        // An empty string tells CLI11 the value is valid; other text is the error message.
        return std::string();
      },
      "");
}

void RefuseExtras(const CLI::App& Command, const std::string& Usage) {
  for (const std::string& word : Command.remaining()) {
    if (word == "--") continue;  // the end of the options, which CLI11 keeps as a leftover
    // The value after "=" is dropped, so --dept=16 is reported as '--dept'. A lone "-" counts as
    // an argument, not an option.
    if (word.size() > 1 && word[0] == '-')
      throw TUsageError("unknown option " + Quoted(word.substr(0, word.find('='))));
    throw TUsageError("unexpected argument " + Quoted(word) + " (" + Usage + ")");
  }
}

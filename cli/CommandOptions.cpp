// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandOptions.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "history/History.h"

namespace velmora::cli {

// The text is handed on without leading zeros, which the conversion would
// take for octal.
CLI::Validator wholeNumberFrom(long min, long max) {
  // An empty string accepts the value, any other is the message that refuses it.
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const std::string problem = "'" + text + "' is not a whole number from " + std::to_string(min) +
                                    " to " + std::to_string(max);
        // None is found in '000', which counts as 0. '007' gives 2, so '7' is converted and handed
        // on.
        const size_t digits = text.find_first_not_of('0');
        // At most nine digits after the leading zeros, so std::stol cannot overflow even where
        // long has 32 bits.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            (digits != std::string::npos && text.size() - digits > 9))
          return problem;
        const long v = digits == std::string::npos ? 0 : std::stol(text.substr(digits));
        if (v < min || v > max) return problem;
        text = std::to_string(v);
        return "";
      },
      "");
}

CLI::Validator serialNumber() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::string problem = "'" + text +
                                    "' is not a serial number: eight byte values from 0 to 255, "
                                    "such as '0 0 0 0 0 0 1 23' (blanks optional)";
        if (text.empty() || text.find_first_not_of("0123456789 ") != std::string::npos) return problem;
        // Without blanks nothing shows where a value ends, so only the length is checked: eight
        // values of one to three digits make 8 to 24.
        if (text.find(' ') == std::string::npos)
          return text.size() >= 8 && text.size() <= 24 ? "" : problem;
        int bytes = 0;
        size_t at = 0;
        while (at < text.size()) {
          const size_t end = text.find(' ', at);
          const std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
          // A leading blank, or two in a row, gives an empty part. The length is checked before
          // std::stoi, which gets three digits at most.
          if (part.empty() || part.size() > 3 || std::stoi(part) > 255) return problem;
          ++bytes;
          if (end == std::string::npos) break;
          at = end + 1;
        }
        // After a trailing blank the loop still ends with eight values, so the last character is
        // checked too.
        return bytes == 8 && text.back() != ' ' ? "" : problem;
      },
      "");
}

CLI::Validator secondsAboveZero() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        // std::strtod sets errno for a value out of range, such as 1e999, but does not clear an
        // older one.
        errno = 0;
        const double s = std::strtod(text.c_str(), &end);
        // Empty text also leaves end at the terminator, hence its own test. 'inf' and 'nan'
        // convert, and std::isfinite refuses them.
        if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0)
          return "'" + text + "' is not a number of seconds above 0";
        return "";
      },
      "");
}

CLI::Validator dateOrTime() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // The text stays as typed; runHistory parses it again.
        return history::parseTime(text) ? "" : "'" + text + "' is not a date or time";
      },
      "");
}

void CommandOptions::file(const char* what) {
  command.add_option("FILE", o.file, what)->required()->type_name("FILE");
}

void CommandOptions::unit() {
  command.add_option("-u,--unit", o.unit, "the unit in slot N (default 0, see list)")
      ->check(wholeNumberFrom(0, 63))
      ->type_name("N");
}

void CommandOptions::json(const char* what) { command.add_flag("--json", o.json, what); }

void CommandOptions::all() {
  // get_option throws when the subcommand has no --unit yet, so unit() must be called before
  // all().
  command.add_flag("--all", o.all, "every unit, all at once; one line per unit in slot order and a summary")
      ->excludes(command.get_option("--unit"));
}

}  // namespace velmora::cli

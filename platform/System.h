// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What else differs between the systems we build for: the console, the
// language of the messages, the user's folders, the host, randomness, local
// time and SHA-256. Only the files in platform/posix and platform/windows
// include a system header.
#include <array>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

namespace velmora::platform {

// The program's arguments as UTF-8 (on Windows from the wide command line,
// whatever the code page), without the program's name.
std::vector<std::string> arguments(int argc, char* argv[]);

// Makes the standard streams carry bytes as they are: UTF-8 text on the
// console, no line-end translation, and a closed pipe ending the output
// rather than the process.
void prepareStandardStreams();

// Standard error goes to a terminal (a console on Windows), where a line may
// be drawn over; and its width in columns, or 0 when it does not say.
bool standardErrorIsTerminal();
int standardErrorColumns();

// True when the user asked for German messages and the system has its own
// German texts for its errors (Linux: LC_ALL, LC_MESSAGES, LANG, LANGUAGE
// and the installed locale; Windows: the user's display language).
bool germanMessages();

// While one lives, Ctrl+C sets the flag (to 1) instead of ending the process.
class InterruptScope {
 public:
  explicit InterruptScope(volatile std::sig_atomic_t& flag);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct Saved;
  Saved* saved_;
};

// The folder of the program's data (Linux: $XDG_DATA_HOME/velmora or
// ~/.local/share/velmora; Windows: %LOCALAPPDATA%\velmora); empty when the
// system names none.
std::string dataFolder();
// The settings file (Linux: $XDG_CONFIG_HOME/velmora/velmora.ini or
// ~/.config/...; Windows: %APPDATA%\velmora\velmora.ini); empty when none.
std::string settingsFile();
// A value of the environment (UTF-8), empty when unset.
std::string environment(const char* name);

std::string hostName();
int processId();
// Bytes from the system's random source.
void randomBytes(uint8_t* data, std::size_t length);

// Minutes east of UTC of the local time at that moment.
int utcOffsetMinutes(std::time_t moment);
// The moment of a civil time in UTC (the fields as std::tm has them).
std::time_t utcSeconds(const std::tm& civil);
// The civil time in UTC of a moment.
std::tm utcCivil(std::time_t moment);

// The SHA-256 of the bytes, from the system's own implementation where it
// has one (Windows: CNG) or from nettle.
std::array<uint8_t, 32> sha256(const std::string& bytes);

}  // namespace velmora::platform

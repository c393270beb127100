// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What else differs between the systems we build for: the console, the
// language of the messages, the user's folders, the host, randomness, local
// time, SHA-256, a timer finer than the event loop's and waiting on a
// socket. Only the files in platform/posix and platform/windows include a
// system header.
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

// A one-shot timer of the system, to wake an event loop at a deadline finer
// than the loop's own sleep. The loop watches handle(): on Linux a timerfd
// that turns readable (QSocketNotifier), on Windows a waitable timer that
// is signalled (QWinEventNotifier). Signalled means expired and not yet
// taken: setting it anew, disarming it or take() ends that.
class WakeTimer {
 public:
  WakeTimer();
  ~WakeTimer();
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;
  // False where the system has no such timer (the loop's own timers must do).
  bool valid() const { return handle_ != -1; }
  std::intptr_t handle() const { return handle_; }
  // Expires once, `ns` nanoseconds from now (at least 1 µs); a negative
  // value disarms it. An expiry not yet taken is dropped either way.
  void set(std::int64_t ns);
  // Whether it expired since it was last set; true once per expiry.
  bool take();

 private:
  std::intptr_t handle_ = -1;
};

// Waits at most timeoutMs for a socket to be ready for reading (or for
// writing); `ready` says whether it is (a failed connection counts as ready,
// for the caller to find out). 0, also when a signal cut the wait short, or
// the system's error number.
int waitForSocket(std::intptr_t socket, bool forWriting, int timeoutMs, bool& ready);

}  // namespace velmora::platform

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/System.h"

#include <limits.h>
#include <locale.h>
#include <nettle/sha2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/timerfd.h>
#endif

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"

namespace velmora::platform {

namespace {

bool isGerman(const std::string& name) {
  return name.rfind("de", 0) == 0 &&
         (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

// $base/velmora, where base is the XDG variable or ~/fallback.
std::string xdgFolder(const char* variable, const char* fallback) {
  std::string base = environment(variable);
  // The XDG rules ignore relative paths.
  if (base.empty() || base[0] != '/') {
    const std::string home = environment("HOME");
    if (home.empty()) return "";
    base = home + "/" + fallback;
  }
  return base + "/velmora";
}

volatile std::sig_atomic_t* interruptFlag = nullptr;

extern "C" void onInterrupt(int) {
  if (interruptFlag) *interruptFlag = 1;
}

}  // namespace

std::vector<std::string> arguments(int argc, char* argv[]) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void prepareStandardStreams() {
  // A closed pipe (watch | head) ends the output quietly instead of the process.
  std::signal(SIGPIPE, SIG_IGN);
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int standardErrorColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool germanMessages() {
  // The locale of the messages, as the C library finds it.
  std::string locale = environment("LC_ALL");
  if (locale.empty()) locale = environment("LC_MESSAGES");
  if (locale.empty()) locale = environment("LANG");
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return false;
  // LANGUAGE, where set, orders the translations of any locale but C.
  const std::string languages = environment("LANGUAGE");
  const std::string first = languages.empty() ? locale : languages.substr(0, languages.find(':'));
  if (!isGerman(first)) return false;
  // Without the locale or the system's German texts the reasons stay English.
  locale_t c = newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(nullptr));
  if (!c) return false;
  const std::string english = strerror_l(ENOENT, c);
  freelocale(c);
  return systemReason(ENOENT) != english;
}

struct InterruptScope::Saved {
  struct sigaction previous {};
  volatile std::sig_atomic_t* previousFlag = nullptr;
};

InterruptScope::InterruptScope(volatile std::sig_atomic_t& flag) : saved_(new Saved) {
  flag = 0;
  saved_->previousFlag = interruptFlag;
  interruptFlag = &flag;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &saved_->previous);
}

InterruptScope::~InterruptScope() {
  sigaction(SIGINT, &saved_->previous, nullptr);
  interruptFlag = saved_->previousFlag;
  delete saved_;
}

std::string dataFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string settingsFile() {
  const std::string folder = xdgFolder("XDG_CONFIG_HOME", ".config");
  return folder.empty() ? "" : folder + "/velmora.ini";
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

int processId() { return static_cast<int>(getpid()); }

void randomBytes(uint8_t* data, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = getrandom(data + got, length - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
}

int utcOffsetMinutes(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::time_t utcSeconds(const std::tm& civil) {
  std::tm t = civil;
  return timegm(&t);
}

std::tm utcCivil(std::time_t moment) {
  std::tm civil{};
  gmtime_r(&moment, &civil);
  return civil;
}

// nettle rather than OpenSSL: a small library whose linking costs a start
// next to nothing.
std::array<uint8_t, 32> sha256(const std::string& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  std::array<uint8_t, 32> digest{};
  sha256_digest(&ctx, digest.size(), digest.data());
  return digest;
}

WakeTimer::WakeTimer() {
#ifdef __linux__
  handle_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
}

WakeTimer::~WakeTimer() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

void WakeTimer::set(std::int64_t ns) {
#ifdef __linux__
  if (handle_ == -1) return;
  itimerspec when{};
  if (ns >= 0) {
    ns = std::max<std::int64_t>(ns, 1000);
    when.it_value = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  }
  // Disarms when it_value is zero; a new setting also drops an expiry not yet read.
  ::timerfd_settime(static_cast<int>(handle_), 0, &when, nullptr);
#else
  (void)ns;
#endif
}

bool WakeTimer::take() {
  if (handle_ == -1) return false;
  uint64_t expirations = 0;
  // Nothing to read: not expired, or set anew after the expiry.
  return ::read(static_cast<int>(handle_), &expirations, sizeof expirations) == sizeof expirations;
}

int waitForSocket(std::intptr_t socket, bool forWriting, int timeoutMs, bool& ready) {
  pollfd p{static_cast<int>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  const int n = ::poll(&p, 1, timeoutMs);
  ready = n > 0;
  return n < 0 && errno != EINTR ? errno : 0;
}

}  // namespace velmora::platform

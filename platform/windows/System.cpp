// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/System.h"

// clang-format off
#include <winsock2.h>
#include "platform/windows/Wide.h"
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace velmora::platform {

namespace {

volatile std::sig_atomic_t* interruptFlag = nullptr;

BOOL WINAPI onConsoleControl(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && interruptFlag) {
    *interruptFlag = 1;
    return TRUE;
  }
  return FALSE;
}

std::string folderIn(const char* variable, const char* tail) {
  const std::string base = environment(variable);
  return base.empty() ? "" : base + "\\velmora" + tail;
}

// Stops a waitable timer and makes it unsignalled: setting it does the
// latter, cancelling it then leaves it so.
void disarm(HANDLE timer) {
  LARGE_INTEGER later;
  later.QuadPart = -864'000'000'000;  // a day, in 100 ns steps
  SetWaitableTimer(timer, &later, 0, nullptr, nullptr, FALSE);
  CancelWaitableTimer(timer);
}

}  // namespace

std::vector<std::string> arguments(int /*argc*/, char* /*argv*/[]) {
  // The ANSI argv would lose every character outside the code page.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void prepareStandardStreams() {
  // The outputs are UTF-8 bytes with LF line ends, as on Linux: no
  // translation of "\n" and no code page in between.
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int standardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool germanMessages() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN; }

struct InterruptScope::Saved {
  volatile std::sig_atomic_t* previousFlag = nullptr;
};

InterruptScope::InterruptScope(volatile std::sig_atomic_t& flag) : saved_(new Saved) {
  flag = 0;
  saved_->previousFlag = interruptFlag;
  interruptFlag = &flag;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

InterruptScope::~InterruptScope() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  interruptFlag = saved_->previousFlag;
  delete saved_;
}

std::string dataFolder() { return folderIn("LOCALAPPDATA", ""); }

std::string settingsFile() { return folderIn("APPDATA", "\\velmora.ini"); }

std::string environment(const char* name) {
  const std::wstring w = wide(name);
  const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(got < n ? got : 0);
  return utf8(value);
}

std::string hostName() {
  wchar_t name[256];
  DWORD n = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &n)) return "";
  return utf8(name, static_cast<int>(n));
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

void randomBytes(uint8_t* data, std::size_t length) {
  BCryptGenRandom(nullptr, data, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

int utcOffsetMinutes(std::time_t moment) {
  std::tm local{};
  if (localtime_s(&local, &moment) != 0) return 0;
  // The local civil time read as if it were UTC, less the moment itself.
  return static_cast<int>((_mkgmtime(&local) - moment) / 60);
}

std::time_t utcSeconds(const std::tm& civil) {
  std::tm t = civil;
  return _mkgmtime(&t);
}

std::tm utcCivil(std::time_t moment) {
  std::tm civil{};
  gmtime_s(&civil, &moment);
  return civil;
}

// The system's own SHA-256 (CNG): nothing of ours to keep up to date.
std::array<uint8_t, 32> sha256(const std::string& bytes) {
  std::array<uint8_t, 32> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return digest;
  BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
             static_cast<ULONG>(bytes.size()), digest.data(), static_cast<ULONG>(digest.size()));
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

WakeTimer::WakeTimer() {
  // Manual reset: it stays signalled until set anew, so that take() can ask
  // it after the loop has seen it. The high resolution (Windows 10 1803 on)
  // where there is one, otherwise the system's timer tick.
  for (const DWORD resolution : {DWORD{CREATE_WAITABLE_TIMER_HIGH_RESOLUTION}, DWORD{0}}) {
    HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET | resolution,
                                      TIMER_ALL_ACCESS);
    if (h) {
      handle_ = reinterpret_cast<std::intptr_t>(h);
      return;
    }
  }
}

WakeTimer::~WakeTimer() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void WakeTimer::set(std::int64_t ns) {
  if (handle_ == -1) return;
  HANDLE timer = reinterpret_cast<HANDLE>(handle_);
  if (ns < 0) {
    disarm(timer);
    return;
  }
  // Negative: relative to now, in 100 ns steps.
  LARGE_INTEGER due;
  due.QuadPart = -(std::max<std::int64_t>(ns, 1000) / 100);
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}

bool WakeTimer::take() {
  if (handle_ == -1) return false;
  HANDLE timer = reinterpret_cast<HANDLE>(handle_);
  if (WaitForSingleObject(timer, 0) != WAIT_OBJECT_0) return false;
  disarm(timer);
  return true;
}

int waitForSocket(std::intptr_t socket, bool forWriting, int timeoutMs, bool& ready) {
  const SOCKET s = static_cast<SOCKET>(socket);
  fd_set wanted, failed;
  FD_ZERO(&wanted);
  FD_ZERO(&failed);
  FD_SET(s, &wanted);
  FD_SET(s, &failed);
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // A connection that failed shows among the failed, not among the writable.
  const int n = select(0, forWriting ? nullptr : &wanted, forWriting ? &wanted : nullptr, &failed, &wait);
  ready = n > 0;
  return n == SOCKET_ERROR ? WSAGetLastError() : 0;
}

}  // namespace velmora::platform

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/System.h"

// clang-format off
#include "platform/windows/Wide.h"
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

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

}  // namespace velmora::platform

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Files.h"

#include "platform/System.h"
#include "platform/windows/Wide.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <filesystem>

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
// Saves, reads, writes and compares files through Win32 calls, with UTF-8 paths made wide on entry
// and most results given as 0 or an error code. A save inspects the target, writes a temporary
// file beside it and moves that over the target. WritableFile::open checks the path, then what the
// handle really opened, and only then empties or keeps the content. OutputFile and WritableFile
// hold their handle as an integer in handle_, where -1 means none.
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L  // not in mingw-w64's winerror.h
#endif

namespace velmora {

namespace {

using platform::OwnedHandle;
using platform::utf8;
using platform::wide;

// Both separators count. A slash that ends the path is kept, so "C:\" stays itself, while
// "C:\a\b.ini" gives "C:\a" and a bare "b.ini" gives ".".
std::wstring folderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"/\\");
  if (slash == std::wstring::npos) return L".";
  return path.substr(0, slash + 1 == path.size() ? slash + 1 : slash);
}

std::wstring nameOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int writeAll(HANDLE h, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit length, so a step is at most 1 GiB: 2.5 GiB go out as 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) return static_cast<int>(GetLastError());
    if (n == 0) return ERROR_WRITE_FAULT;
    done += n;
  }
  return 0;
}

// What stands at a path, not following a reparse point: 0 with its
// attributes and whether it is a file on a disk, or the system's error.
int inspect(const std::wstring& path, DWORD& attributes, bool& onDisk) {
  // No access asked: nothing else is allowed through, and a device or pipe
  // opened this way is never read or waited on.
  OwnedHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return static_cast<int>(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  onDisk = GetFileType(h.h) == FILE_TYPE_DISK;
  if (!onDisk) {
    attributes = 0;
    return 0;
  }
  if (!GetFileInformationByHandle(h.h, &info)) return static_cast<int>(GetLastError());
  attributes = info.dwFileAttributes;
  return 0;
}

// A new file beside the target under a name no file has, created exclusively.
int createTemporary(const std::wstring& target, std::wstring& name, HANDLE& h) {
  static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[6];
    platform::randomBytes(random, sizeof random);
    std::wstring suffix;
    for (uint8_t b : random) suffix += digits[b % 36];
    // The same folder means the same volume, which the later move needs, as it is not allowed to
    // copy. "b.ini" becomes something like ".b.ini.k3x0q9.tmp".
    name = folderOf(target) + L"\\." + nameOf(target) + L"." + suffix + L".tmp";
    // CREATE_NEW fails on an existing name instead of opening it, and share mode 0 keeps other
    // opens out until the handle is closed.
    h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return 0;
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return static_cast<int>(e);
  }
  return ERROR_FILE_EXISTS;
}

}  // namespace

int safeSave(const std::string& path, const std::string& bytes) {
  const std::wstring target = wide(path);
  if (target.empty()) return ERROR_INVALID_NAME;
  DWORD attributes = 0;
  bool onDisk = false;
  const int found = inspect(target, attributes, onDisk);
  const bool exists = found == 0;
  // Only a missing file counts as new. A missing folder has another code and is returned, since no
  // folder is made here.
  if (!exists && found != ERROR_FILE_NOT_FOUND) return found;
  if (exists) {
    // A link or junction is not followed, and only a regular file replaced.
    if (!onDisk) return ERROR_INVALID_PARAMETER;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_ACCESS_DENIED;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_DIRECTORY_NOT_SUPPORTED;
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  }

  std::wstring temporary;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (const int e = createTemporary(target, temporary, h)) return e;
  int error = writeAll(h, bytes);
  // The content must reach the disk before the name does, or a crash after the move could leave
  // the target with incomplete data.
  if (!error && !FlushFileBuffers(h)) error = static_cast<int>(GetLastError());
  // The handle shares nothing, so it has to be closed before the file can be moved or deleted. An
  // earlier error is kept over one from closing.
  if (!CloseHandle(h) && !error) error = static_cast<int>(GetLastError());
  // Replaces a link planted meanwhile rather than following it; back on the
  // disk before it returns.
  if (!error && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = static_cast<int>(GetLastError());
  if (error) DeleteFileW(temporary.c_str());
  return error;
}

std::string systemReason(int errnum) {
  const LANGID language = platform::germanMessages() ? MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)
                                                     : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  wchar_t* text = nullptr;
  DWORD n = 0;
  for (const LANGID l : {language, LANGID{0}}) {
    // With ALLOCATE_BUFFER the system makes the buffer and stores its address in text, hence the
    // cast and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 standing, as no
    // arguments are passed.
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(errnum), l, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n) break;
  }
  if (!n) return "system error " + std::to_string(errnum);
  std::string s = utf8(text, static_cast<int>(n));
  LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

namespace platform {

int readRegularFile(const std::string& path, std::size_t limit, std::string& bytes) {
  const std::wstring name = wide(path);
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  // Backup semantics let a folder be opened, so that it is reported as one rather than as access
  // denied. A reparse point is opened itself and turned down below.
  OwnedHandle h(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!h.valid()) return static_cast<int>(GetLastError());
  // A pipe, a console or a device is not read, so nothing waits on it.
  if (GetFileType(h.h) != FILE_TYPE_DISK) return kNotRegularFile;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return static_cast<int>(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return isDirectoryError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kNotRegularFile;
  // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return kTooLarge;

  // One byte more than allowed tells a file that grew meanwhile.
  bytes.assign(limit + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(h.h, bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n, nullptr)) {
      bytes.clear();
      return static_cast<int>(GetLastError());
    }
    if (n == 0) break;
    got += n;
  }
  // With a limit of 100, a file of 10 bytes fills 10 of 101. Only a full buffer means too large,
  // and its bytes are then left in place.
  bytes.resize(got);
  return got > limit ? kTooLarge : 0;
}

int isDirectoryError() { return ERROR_DIRECTORY_NOT_SUPPORTED; }

bool folderWritable(const std::string& path) {
  const std::wstring folder = wide(path);
  if (folder.empty()) return false;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // No call answers this from the folder's access list as access() does on
  // Linux: a file is made there and removed again.
  std::wstring probe;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (createTemporary(folder + L"\\velmora-writable", probe, h) != 0) return false;
  CloseHandle(h);
  DeleteFileW(probe.c_str());
  return true;
}

OutputFile::~OutputFile() { close(); }

// A file still open is closed first and its closing error dropped, so after a failure the object
// holds no file.
int OutputFile::create(const std::string& path) {
  close();
  const std::wstring name = wide(path);
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return 0;
}

int OutputFile::write(const char* data, std::size_t n, std::size_t& written) {
  DWORD done = 0;
  const BOOL ok = ::WriteFile(reinterpret_cast<HANDLE>(handle_), data,
                            static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &done, nullptr);
  written = done;
  return ok ? 0 : static_cast<int>(GetLastError());
}

int OutputFile::truncate(std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // SetEndOfFile cuts or extends at the file pointer, so that is moved first; it stays there, and
  // the next write goes on from size.
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return static_cast<int>(GetLastError());
  return 0;
}

int OutputFile::close() {
  if (handle_ == -1) return 0;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Cleared before the close, so a close that fails is not tried again and a second call returns
  // 0.
  handle_ = -1;
  return CloseHandle(h) ? 0 : static_cast<int>(GetLastError());
}

int diskFullError() { return ERROR_DISK_FULL; }

bool isMissing(int errnum) { return errnum == ERROR_FILE_NOT_FOUND || errnum == ERROR_PATH_NOT_FOUND; }

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int makeFolderOf(const std::string& file) {
  const std::wstring path = wide(file);
  const auto slash = path.find_last_of(L"/\\");
  if (slash == std::wstring::npos) return 0;
  std::error_code error;
  // The slash is kept because "C:" alone means the current folder of that drive, not its root.
  // Missing levels are made in turn, and a folder that exists is no error.
  std::filesystem::create_directories(std::filesystem::path(path.substr(0, slash + 1)), error);
  return error.value();
}

int findFile(const std::string& path) {
  const std::wstring name = wide(path);
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  return GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES ? static_cast<int>(GetLastError()) : 0;
}

FilePlace placeOf(const std::string& path) {
  FilePlace p;
  const std::wstring name = wide(path);
  if (name.empty()) return p;
  OwnedHandle h(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (h.valid() && GetFileInformationByHandle(h.h, &info)) {
    p.exists = true;
    p.volume = info.dwVolumeSerialNumber;
    // Volume and 64-bit index name the file itself, so two hard links to it are the same place.
    p.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return p;
  }
  // Not there yet: its full name, in one case, as the file system takes names.
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return p;
  // The first call counts the closing null and the second does not: "C:\a" needs 5 and gives 4. A
  // result of n or more means the name no longer fitted.
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return p;
  full.resize(got);
  // Upper case makes "a.txt" and "A.TXT" the same place before either exists.
  CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  p.where = utf8(full);
  return p;
}

bool samePlace(const FilePlace& a, const FilePlace& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.volume == b.volume && a.index == b.index;
  // An empty where means the full name could not be had, and two unknown places never count as
  // equal.
  return !a.where.empty() && a.where == b.where;
}

namespace {

// What stands at an existing path may be written: a regular file, no
// reparse point, no folder.
int writable(DWORD attributes, bool onDisk) {
  // Comes first, because inspect gives 0 as the attributes of anything that is not on a disk.
  if (!onDisk) return kNotRegularFile;
  // Tested before the folder bit, so a junction, which has both, is refused as a link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_ACCESS_DENIED;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return isDirectoryError();
  return 0;
}

}  // namespace

int checkFileName(const std::string& path) {
  const std::wstring name = wide(path);
  if (name.empty()) return ERROR_INVALID_NAME;
  DWORD attributes = 0;
  bool onDisk = false;
  const int found = inspect(name, attributes, onDisk);
  if (found == ERROR_FILE_NOT_FOUND) return 0;
  if (found) return found;
  return writable(attributes, onDisk);
}

WritableFile::~WritableFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int WritableFile::open(const std::string& path, WriteMode mode, const KeptTest& isKept) {
  const std::wstring name = wide(path);
  if (name.empty()) return ERROR_INVALID_NAME;
  DWORD attributes = 0;
  bool onDisk = false;
  const int found = inspect(name, attributes, onDisk);
  if (found == 0) {
    if (const int e = writable(attributes, onDisk)) return e;
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  } else if (found != ERROR_FILE_NOT_FOUND) {
    return found;
  }
  // Has to come before the open, which would create a kept file that does not exist yet; such a
  // file can be told only by its name.
  if (isKept && isKept(placeOf(path))) return kSameFile;

  // Append access only: every write goes to the end, whoever else appends.
  const DWORD access = mode == WriteMode::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  // OPEN_ALWAYS creates a missing file but leaves the content of an existing one, which must
  // survive until the checks on the handle have passed.
  OwnedHandle h(CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return static_cast<int>(GetLastError());
  // What was opened is checked once more, by its handle.
  if (GetFileType(h.h) != FILE_TYPE_DISK) return kNotRegularFile;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return static_cast<int>(GetLastError());
  if (const int e = writable(info.dwFileAttributes, true)) return e;
  if (isKept) {
    FilePlace opened;
    opened.exists = true;
    opened.volume = info.dwVolumeSerialNumber;
    opened.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (isKept(opened)) return kSameFile;
  }
  // The pointer of a new handle is at 0, so setting the end there empties the file.
  if (mode == WriteMode::Replace && !SetEndOfFile(h.h)) return static_cast<int>(GetLastError());
  // The file held before is given up only now, so a failed open leaves it in use.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(h.h);
  // handle_ owns the handle from here; the local owner must not close it as well.
  h.h = INVALID_HANDLE_VALUE;
  mode_ = mode;
  return 0;
}

int WritableFile::write(const std::string& text) {
  DWORD n = 0;
  if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), text.data(), static_cast<DWORD>(text.size()), &n, nullptr))
    return static_cast<int>(GetLastError());
  // The text goes out in one call; a short count is reported as a full disk and the rest is not
  // tried.
  return n == text.size() ? 0 : ERROR_DISK_FULL;
}

std::FILE* WritableFile::takeStream(int& error) {
  const int fd = _open_osfhandle(handle_, _O_BINARY | (mode_ == WriteMode::Append ? _O_APPEND : 0));
  if (fd < 0) {
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  handle_ = -1;  // the descriptor has it now
  std::FILE* f = _fdopen(fd, mode_ == WriteMode::Append ? "ab" : "wb");
  if (!f) {
    // Closes the handle along with the descriptor; this object holds no file any more.
    _close(fd);
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  error = 0;
  return f;
}

}  // namespace platform
}  // namespace velmora

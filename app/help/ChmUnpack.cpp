// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a help file: libmspack lists its objects and unpacks its compressed
// section, reading from memory within the bounds of ChmArchive::Limits.
#include <mspack.h>

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/help/ChmArchive.h"

namespace velmora {

namespace {

// libmspack reads the file from memory through this system: every read is
// counted against a budget, every allocation and every output is bounded.
constexpr size_t kMaxAllocation = 16 << 20;  // libmspack's own buffers: LZX window, one chunk
const char kOutputName[] = "\x01output";

struct MemorySystem : mspack_system {
  const QByteArray* input = nullptr;
  const char* inputName = nullptr;
  QByteArray* output = nullptr;
  qint64 outputLimit = 0;
  qint64 readBudget = 0;
  // libmspack allocates one block per directory entry while it lists them:
  // the count bounds the entries before they are all in memory.
  long allocations = 0;
  long allocationLimit = 0;
};

struct MemoryFile {  // what libmspack knows as mspack_file
  MemorySystem* system;
  bool writing;
  qint64 position = 0;
};

mspack_file* memoryOpen(mspack_system* self, const char* filename, int mode) {
  auto* system = static_cast<MemorySystem*>(self);
  bool writing = false;
  if (mode == MSPACK_SYS_OPEN_READ && filename == system->inputName)
    writing = false;
  else if (mode == MSPACK_SYS_OPEN_WRITE && filename == kOutputName && system->output)
    writing = true;
  else
    return nullptr;
  auto* file = new (std::nothrow) MemoryFile{system, writing};
  return reinterpret_cast<mspack_file*>(file);
}

void memoryClose(mspack_file* file) { delete reinterpret_cast<MemoryFile*>(file); }

int memoryRead(mspack_file* handle, void* buffer, int bytes) {
  auto* file = reinterpret_cast<MemoryFile*>(handle);
  MemorySystem& system = *file->system;
  if (file->writing || bytes < 0) return -1;
  const qint64 size = system.input->size();
  const qint64 count = qMin<qint64>(bytes, qMax<qint64>(0, size - file->position));
  if (count > system.readBudget) return -1;
  system.readBudget -= count;
  if (count > 0) std::memcpy(buffer, system.input->constData() + file->position, size_t(count));
  file->position += count;
  return int(count);
}

int memoryWrite(mspack_file* handle, void* buffer, int bytes) {
  auto* file = reinterpret_cast<MemoryFile*>(handle);
  MemorySystem& system = *file->system;
  if (!file->writing || bytes < 0) return -1;
  if (system.output->size() + bytes > system.outputLimit) return -1;
  system.output->append(static_cast<const char*>(buffer), bytes);
  return bytes;
}

int memorySeek(mspack_file* handle, off_t offset, int mode) {
  auto* file = reinterpret_cast<MemoryFile*>(handle);
  const qint64 size = file->writing ? file->system->output->size() : file->system->input->size();
  qint64 base = 0;
  switch (mode) {
    case MSPACK_SYS_SEEK_START: base = 0; break;
    case MSPACK_SYS_SEEK_CUR: base = file->position; break;
    case MSPACK_SYS_SEEK_END: base = size; break;
    default: return -1;
  }
  if (offset < -base || offset > size - base) return -1;
  file->position = base + offset;
  return 0;
}

off_t memoryTell(mspack_file* handle) { return off_t(reinterpret_cast<MemoryFile*>(handle)->position); }

void memoryMessage(mspack_file*, const char*, ...) {}  // warnings about a damaged file: the result says enough

// The decompressor hands its own copy of the system to alloc, so the
// counters are found through the archive being unpacked on this thread.
thread_local MemorySystem* unpacking = nullptr;

void* memoryAlloc(mspack_system*, size_t bytes) {
  MemorySystem* system = unpacking;
  if (!system || bytes > kMaxAllocation || ++system->allocations > system->allocationLimit)
    return nullptr;
  return std::malloc(bytes);
}

void memoryFree(void* pointer) { std::free(pointer); }

void memoryCopy(void* source, void* destination, size_t bytes) { std::memcpy(destination, source, bytes); }

// A decompressor over one system, destroyed with it.
struct Decompressor {
  explicit Decompressor(MemorySystem& system)
      : d(mspack_create_chm_decompressor(&system)) {}
  ~Decompressor() {
    if (d && header) d->close(d, header);
    if (d) mspack_destroy_chm_decompressor(d);
  }
  mschm_decompressor* d;
  mschmd_header* header = nullptr;
};

bool isNormalObject(const QString& path) {
  return path.size() > 1 && path.startsWith(u'/') && path[1] != u'#' && path[1] != u'$' &&
         !path.endsWith(u'/');
}

constexpr long kOwnAllocations = 64;  // header, chunk, decompression state

// chmcmd, the one compiler on Linux, writes the first header GUID twice
// ({7C01FD10-...}); the format's second one is {7C01FD11-...}.
QByteArray withSecondGuid(const QByteArray& bytes) {
  QByteArray input = bytes;
  constexpr qsizetype kGuid1 = 0x18, kGuid2 = 0x28, kGuidSize = 16;
  if (input.size() >= kGuid2 + kGuidSize && input.at(kGuid2) == '\x10' &&
      std::memcmp(input.constData() + kGuid1, input.constData() + kGuid2, kGuidSize) == 0)
    input[kGuid2] = '\x11';
  return input;
}

// The system reads input; listing it may allocate one block per object.
void setUpSystem(MemorySystem& system, const QByteArray* input, const char* inputName,
                 const ChmArchive::Limits& limits) {
  static_cast<mspack_system&>(system) = mspack_system{
      memoryOpen, memoryClose, memoryRead, memoryWrite, memorySeek, memoryTell,
      memoryMessage, memoryAlloc, memoryFree, memoryCopy, nullptr};
  system.input = input;
  system.readBudget = 4 * limits.fileBytes;
  system.allocationLimit = limits.objects + kOwnAllocations;
  system.inputName = inputName;
}

}  // namespace

// Lists the objects through libmspack, checks each against the bounds and
// unpacks the compressed section in one go.
bool ChmArchive::unpack(const QByteArray& bytes) {
  const QString damaged = QStringLiteral("Die Datei ist beschädigt oder keine Hilfedatei.");
  const QString tooMany = QStringLiteral("Die Datei enthält zu viele Objekte.");
  const QString tooLarge = QStringLiteral("Die Datei enthält zu große Objekte.");
  int selftest = MSPACK_ERR_OK;
  MSPACK_SYS_SELFTEST(selftest);
  if (selftest != MSPACK_ERR_OK) return fail(damaged);

  QByteArray input = withSecondGuid(bytes);
  const QByteArray inputName = QFile::encodeName(path_.isEmpty() ? QStringLiteral("help") : path_);
  MemorySystem system;
  setUpSystem(system, &input, inputName.constData(), limits_);
  unpacking = &system;
  struct Done {
    ~Done() { unpacking = nullptr; }
  } done;
  Decompressor chm(system);
  if (!chm.d) return fail(damaged);
  chm.header = chm.d->open(chm.d, inputName.constData());
  if (!chm.header) return fail(system.allocations > system.allocationLimit ? tooMany : damaged);

  const mschmd_header& header = *chm.header;
  int count = 0;
  for (const mschmd_file* f = header.sysfiles; f; f = f->next)
    if (++count > limits_.objects) return fail(tooMany);
  qint64 total = 0;
  qint64 compressedEnd = 0;
  for (const mschmd_file* f = header.files; f; f = f->next) {
    if (++count > limits_.objects) return fail(tooMany);
    if (!f->section || f->section->id > 1 || f->offset < 0 || f->length < 0) return fail(damaged);
    if (f->length > limits_.objectBytes || f->offset > limits_.totalBytes) return fail(tooLarge);
    total += f->length;
    if (total > limits_.totalBytes) return fail(tooLarge);
    const Object object{f->section->id, qint64(f->offset), qint64(f->length)};
    if (object.section == 0) {
      if (header.sec0.offset < 0 || header.sec0.offset > input.size() ||
          object.offset + object.length > input.size() - header.sec0.offset)
        return fail(damaged);
    } else {
      compressedEnd = qMax(compressedEnd, object.offset + object.length);
      if (compressedEnd > limits_.totalBytes) return fail(tooLarge);
    }
    const QString name = QString::fromUtf8(f->filename);
    const QString key = name.toLower();
    if (objects_.contains(key)) continue;
    objects_.insert(key, object);
    if (isNormalObject(name)) normal_.append(name);
  }

  if (compressedEnd > 0) {
    // The whole compressed section up to its last object, as one object of
    // our own: each later read is a copy, and nothing is unpacked twice.
    mschmd_file whole{};
    whole.section = const_cast<mschmd_section*>(&header.sec1.base);
    whole.offset = 0;
    whole.length = off_t(compressedEnd);
    whole.filename = const_cast<char*>("");
    system.output = &content_;
    system.outputLimit = compressedEnd;
    system.allocations = 0;
    system.allocationLimit = kOwnAllocations;
    if (chm.d->extract(chm.d, &whole, kOutputName) != MSPACK_ERR_OK ||
        content_.size() != compressedEnd)
      return fail(damaged);
  }
  stored_ = input;
  storedBase_ = qint64(header.sec0.offset);
  return true;
}

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/help/ChmArchive.h"

#include <mspack.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringDecoder>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/Windows1252.h"

namespace velmora {

namespace {

// Gives one UTF-16 unit for each byte, so the result is as long as the input and no input is
// refused. That makes it the last resort of decodeText and the decoder for the strings in
// readSystem.
QString fromCp1252(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE4 would be negative; the cast keeps it in 0 to 255
    // before it is looked up.
    const auto b = static_cast<unsigned char>(c);
    out.append(QChar(static_cast<char16_t>(windows1252::codePoint(b))));
  }
  return out;
}

// Returns nothing at all when a single sequence is malformed, unlike QString::fromUtf8, which puts
// replacement characters in its place. decodeText relies on this to tell UTF-8 from windows-1252.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder runs when its result is turned into a QString, so hasError() has an answer only
  // after this line.
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Finds the value of the first attribute called name, ignoring case. The value lands in group 2
// (double quotes), 3 (single quotes) or 4 (bare); an absent attribute and an empty one both come
// back as an empty string.
QString attribute(const QString& attributes, const QString& name) {
  static const QRegularExpression re(
      QStringLiteral(R"re((\w+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re"));
  for (auto it = re.globalMatch(attributes); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(1).compare(name, Qt::CaseInsensitive) != 0) continue;
    // A group that took no part in the match starts at -1. Testing the start rather than the text
    // lets value="" count as found.
    for (int i = 2; i <= 4; ++i)
      if (m.capturedStart(i) >= 0) return m.captured(i);
  }
  return {};
}

bool isPage(const QString& objectPath) {
  return objectPath.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
         objectPath.endsWith(QLatin1String(".html"), Qt::CaseInsensitive);
}

// libmspack reads the file from memory through this system: every read is
// counted against a budget, every allocation and every output is bounded.
constexpr size_t kMaxAllocation = 16 << 20;  // libmspack's own buffers: LZX window, one chunk
// memoryOpen recognises this name by its address, not by its characters, so the same array must be
// handed to extract().
const char kOutputName[] = "\x01output";

// Deriving from mspack_system lets the callbacks cast the pointer libmspack passes back and reach
// these fields. The pointers are borrowed: the input, its name and the output must outlive every
// call made through the system.
struct MemorySystem : mspack_system {
  const QByteArray* input = nullptr;
  const char* inputName = nullptr;
  QByteArray* output = nullptr;
  qint64 outputLimit = 0;
  // Bytes that may still be read. It counts down across all handles, so reading the same part
  // again costs again.
  qint64 readBudget = 0;
  // libmspack allocates one block per directory entry while it lists them:
  // the count bounds the entries before they are all in memory.
  long allocations = 0;
  // With the initial 0 every allocation is refused, so this must be set before libmspack is first
  // called.
  long allocationLimit = 0;
};

// One open handle on the shared buffers. It owns nothing but its position, and two read handles on
// the same input move independently.
struct MemoryFile {  // what libmspack knows as mspack_file
  MemorySystem* system;
  bool writing;
  qint64 position = 0;
};

// Nothing on disk is opened. The names are compared as pointers, which works because libmspack
// passes on the very pointer given to open() or extract(). Writing is refused until unpack has set
// an output, so listing the directory cannot produce any.
mspack_file* memoryOpen(mspack_system* self, const char* filename, int mode) {
  auto* system = static_cast<MemorySystem*>(self);
  bool writing = false;
  if (mode == MSPACK_SYS_OPEN_READ && filename == system->inputName)
    writing = false;
  else if (mode == MSPACK_SYS_OPEN_WRITE && filename == kOutputName && system->output)
    writing = true;
  else
    return nullptr;
  // An exception must not travel through the C frames of libmspack; a null handle is the failure
  // it understands.
  auto* file = new (std::nothrow) MemoryFile{system, writing};
  return reinterpret_cast<mspack_file*>(file);
}

void memoryClose(mspack_file* file) { delete reinterpret_cast<MemoryFile*>(file); }

// Returns the bytes copied, fewer near the end and 0 at the end, or -1 for an error. With 100
// bytes of input and position 90, a request for 32 copies 10.
int memoryRead(mspack_file* handle, void* buffer, int bytes) {
  auto* file = reinterpret_cast<MemoryFile*>(handle);
  MemorySystem& system = *file->system;
  if (file->writing || bytes < 0) return -1;
  const qint64 size = system.input->size();
  const qint64 count = qMin<qint64>(bytes, qMax<qint64>(0, size - file->position));
  // Tested before anything is copied or charged: a read that does not fit the remaining budget
  // fails as a whole and leaves position and budget as they were.
  if (count > system.readBudget) return -1;
  system.readBudget -= count;
  if (count > 0) std::memcpy(buffer, system.input->constData() + file->position, size_t(count));
  file->position += count;
  return int(count);
}

// Appends the whole block or nothing. Going past outputLimit returns -1, which libmspack takes as
// a write error, so extract() fails instead of the buffer growing on.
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
  // Accepts targets from 0 up to and including the size. The offset is compared with the distances
  // to both ends, so no sum is formed before it is known to fit. At position 90 of 100, a relative
  // 10 reaches the end and 11 fails.
  if (offset < -base || offset > size - base) return -1;
  file->position = base + offset;
  return 0;
}

off_t memoryTell(mspack_file* handle) { return off_t(reinterpret_cast<MemoryFile*>(handle)->position); }

void memoryMessage(mspack_file*, const char*, ...) {}  // warnings about a damaged file: the result says enough

// The decompressor hands its own copy of the system to alloc, so the
// counters are found through the archive being unpacked on this thread.
thread_local MemorySystem* unpacking = nullptr;

// Called by libmspack for each of its buffers; null makes the running call fail with an error.
// Freeing does not lower the count, so the limit applies to allocations made, not to blocks still
// alive.
void* memoryAlloc(mspack_system*, size_t bytes) {
  MemorySystem* system = unpacking;
  // The size is tested before the increment, so an oversized request is not counted. One refused
  // for its number leaves the counter above the limit, and unpack reads that as "too many
  // objects".
  if (!system || bytes > kMaxAllocation || ++system->allocations > system->allocationLimit)
    return nullptr;
  return std::malloc(bytes);
}

void memoryFree(void* pointer) { std::free(pointer); }

// libmspack passes the source first, memcpy takes the destination first.
void memoryCopy(void* source, void* destination, size_t bytes) { std::memcpy(destination, source, bytes); }

// A decompressor over one system, destroyed with it.
struct Decompressor {
  // d is null when the decompressor could not be created, so it must be tested before use.
  explicit Decompressor(MemorySystem& system)
      : d(mspack_create_chm_decompressor(&system)) {}
  ~Decompressor() {
    // The header goes first, since closing it needs the decompressor. Both calls go through the
    // callbacks, so the MemorySystem has to be still alive here.
    if (d && header) d->close(d, header);
    if (d) mspack_destroy_chm_decompressor(d);
  }
  mschm_decompressor* d;
  mschmd_header* header = nullptr;
};

// Keeps "/page.htm" but drops "/" alone, directories such as "/img/", names like "/#SYSTEM" and
// "/$OBJINST", and anything without a leading '/'. The size test comes first because path[1] is
// read after it.
bool isNormalObject(const QString& path) {
  return path.size() > 1 && path.startsWith(u'/') && path[1] != u'#' && path[1] != u'$' &&
         !path.endsWith(u'/');
}

}  // namespace

ChmArchive::ChmArchive() = default;
ChmArchive::~ChmArchive() { close(); }

// Drops everything loaded so far and records why. close() also clears the path and the error text,
// so the path is saved before it and the reason set after it. The constant false lets callers
// write "return fail(...)".
bool ChmArchive::fail(const QString& reason) {
  const QString path = path_;
  close();
  path_ = path;
  error_ = reason;
  return false;
}

bool ChmArchive::open(const QString& path) {
  close();
  path_ = path;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return fail(QStringLiteral("Die Datei kann nicht gelesen werden."));
  if (file.size() > limits_.fileBytes) return fail(QStringLiteral("Die Datei ist zu groß."));
  // One byte more than allowed: a file that grows meanwhile is still caught.
  const QByteArray bytes = file.read(limits_.fileBytes + 1);
  if (bytes.size() > limits_.fileBytes) return fail(QStringLiteral("Die Datei ist zu groß."));
  return openData(bytes, path);
}

// Runs in a fixed order: unpack fills the object table, checkPages reads through it, readSystem
// names the contents and index files, and only then are those parsed. A failure at any step goes
// through fail(), so no half-loaded archive remains.
bool ChmArchive::openData(const QByteArray& bytes, const QString& path) {
  close();
  path_ = path;
  if (bytes.size() > limits_.fileBytes) return fail(QStringLiteral("Die Datei ist zu groß."));
  if (!unpack(bytes)) return false;
  // find() answers nothing while this is false, so it must be set before checkPages and readSystem
  // read their objects. A later failure resets it through close().
  open_ = true;
  if (!checkPages()) return false;
  readSystem();
  // Stands in when #SYSTEM names no contents or index file: the first object in directory order
  // with the suffix is taken.
  auto firstWithSuffix = [this](const char* suffix) {
    for (const QString& o : normal_)
      if (o.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return o;
    return QString();
  };
  if (contentsFile_.isEmpty()) contentsFile_ = firstWithSuffix(".hhc");
  if (indexFile_.isEmpty()) indexFile_ = firstWithSuffix(".hhk");
  // The lists are filled into widgets: bounded in size, entries and depth.
  for (auto [file, entries] : {std::pair{&contentsFile_, &contents_}, std::pair{&indexFile_, &index_}}) {
    // A file without contents or index is accepted: read() then returns nothing and the list stays
    // empty.
    const auto data = read(*file);
    if (!data) continue;
    // Checked before decoding and parsing, so that the work on the text is bounded too.
    if (data->size() > pageLimits_.sitemapBytes)
      return fail(QStringLiteral("Die Datei enthält ein zu großes Inhaltsverzeichnis."));
    bool tooMany = false;
    *entries = parseSitemap(decodeText(*data), pageLimits_, tooMany);
    if (tooMany) return fail(QStringLiteral("Die Datei enthält ein zu großes Inhaltsverzeichnis."));
  }
  // Must follow the parsing above. The first entry may be a heading without a target, in which
  // case the default topic stays empty.
  if (defaultTopic_.isEmpty() && !contents_.isEmpty()) defaultTopic_ = contents_.first().local;
  return true;
}

// Every page and stylesheet the file names as such is checked once, so that
// a file whose pages cannot all be shown is refused as a whole. Whatever
// else a link leads to is checked when it is shown (HelpViewer).
bool ChmArchive::checkPages() {
  for (const QString& o : normal_) {
    const bool stylesheet = o.endsWith(QLatin1String(".css"), Qt::CaseInsensitive);
    if (!isPage(o) && !stylesheet) continue;
    const auto data = read(o);
    if (!data) continue;
    const QString trouble = stylesheet ? stylesheetTrouble(*data, pageLimits_) : pageTrouble(*data, pageLimits_);
    if (!trouble.isEmpty()) return fail(trouble);
  }
  return true;
}

// Lists the objects through libmspack, checks each against the bounds and
// unpacks the compressed section in one go.
bool ChmArchive::unpack(const QByteArray& bytes) {
  const QString damaged = QStringLiteral("Die Datei ist beschädigt oder keine Hilfedatei.");
  const QString tooMany = QStringLiteral("Die Datei enthält zu viele Objekte.");
  const QString tooLarge = QStringLiteral("Die Datei enthält zu große Objekte.");
  int selftest = MSPACK_ERR_OK;
  // Checks that libmspack was built with the same off_t size as this program. Otherwise the
  // offsets in its structures and callbacks would be misread.
  MSPACK_SYS_SELFTEST(selftest);
  if (selftest != MSPACK_ERR_OK) return fail(damaged);

  // chmcmd, the one compiler on Linux, writes the first header GUID twice
  // ({7C01FD10-...}); the format's second one is {7C01FD11-...}.
  QByteArray input = bytes;
  // Only a file whose two GUIDs are byte for byte equal is changed. The first field is stored
  // little-endian, so the 10 of 7C01FD10 is its first byte and one byte turns it into 7C01FD11.
  // Writing to input detaches it, so the caller's bytes stay as they are.
  constexpr qsizetype kGuid1 = 0x18, kGuid2 = 0x28, kGuidSize = 16;
  if (input.size() >= kGuid2 + kGuidSize && input.at(kGuid2) == '\x10' &&
      std::memcmp(input.constData() + kGuid1, input.constData() + kGuid2, kGuidSize) == 0)
    input[kGuid2] = '\x11';

  // Serves only as an identity for memoryOpen. The array is declared before the decompressor
  // because its pointer must stay valid until that is destroyed.
  const QByteArray inputName = QFile::encodeName(path_.isEmpty() ? QStringLiteral("help") : path_);
  MemorySystem system;
  // Fills the base part by position, so the callbacks must follow the order in which mspack_system
  // declares its fields. libmspack requires the last one to be null.
  static_cast<mspack_system&>(system) = mspack_system{
      memoryOpen, memoryClose, memoryRead, memoryWrite, memorySeek, memoryTell,
      memoryMessage, memoryAlloc, memoryFree, memoryCopy, nullptr};
  system.input = &input;
  // 256 MiB with the default limits. The budget is not renewed for the extraction further down:
  // listing and unpacking share it.
  system.readBudget = 4 * limits_.fileBytes;
  constexpr long kOwnAllocations = 64;  // header, chunk, decompression state
  system.allocationLimit = limits_.objects + kOwnAllocations;
  system.inputName = inputName.constData();
  // Must be set before the decompressor is created, since creating it already calls memoryAlloc.
  unpacking = &system;
  // Clears the pointer on every return path, as it would otherwise point to a dead local. It is
  // declared before chm and so runs after it: the decompressor is gone by then.
  struct Done {
    ~Done() { unpacking = nullptr; }
  } done;
  Decompressor chm(system);
  if (!chm.d) return fail(damaged);
  chm.header = chm.d->open(chm.d, inputName.constData());
  // A counter above the limit means that the number of directory entries, not their form, stopped
  // the listing.
  if (!chm.header) return fail(system.allocations > system.allocationLimit ? tooMany : damaged);

  const mschmd_header& header = *chm.header;
  int count = 0;
  // The system files count against the object limit as well, but are not entered in objects_.
  for (const mschmd_file* f = header.sysfiles; f; f = f->next)
    if (++count > limits_.objects) return fail(tooMany);
  qint64 total = 0;
  qint64 compressedEnd = 0;
  for (const mschmd_file* f = header.files; f; f = f->next) {
    if (++count > limits_.objects) return fail(tooMany);
    if (!f->section || f->section->id > 1 || f->offset < 0 || f->length < 0) return fail(damaged);
    // Bounding the offset before it is used keeps offset + length small, so the sums below cannot
    // overflow.
    if (f->length > limits_.objectBytes || f->offset > limits_.totalBytes) return fail(tooLarge);
    // Adds up the stated lengths, even of entries dropped below as duplicates. By default four
    // objects of 16 MiB just fit the 64 MiB, and a fifth with any content is refused.
    total += f->length;
    if (total > limits_.totalBytes) return fail(tooLarge);
    const Object object{f->section->id, qint64(f->offset), qint64(f->length)};
    if (object.section == 0) {
      // Every stored object must lie inside the file once the section start is added. read()
      // relies on this and does not check again.
      if (header.sec0.offset < 0 || header.sec0.offset > input.size() ||
          object.offset + object.length > input.size() - header.sec0.offset)
        return fail(damaged);
    } else {
      // Remembers the furthest end, whatever the order of the entries: objects at 0 with length
      // 300 and at 500 with length 100 give 600. The gap between them is unpacked too.
      compressedEnd = qMax(compressedEnd, object.offset + object.length);
      if (compressedEnd > limits_.totalBytes) return fail(tooLarge);
    }
    const QString name = QString::fromUtf8(f->filename);
    const QString key = name.toLower();
    // Names differing only in case share one key. The first entry wins, and a later one appears
    // neither in the table nor in the list.
    if (objects_.contains(key)) continue;
    objects_.insert(key, object);
    if (isNormalObject(name)) normal_.append(name);
  }

  if (compressedEnd > 0) {
    // The whole compressed section up to its last object, as one object of
    // our own: each later read is a copy, and nothing is unpacked twice.
    mschmd_file whole{};
    // The section leads libmspack back to the header it belongs to. The cast is needed because its
    // structure holds a plain pointer, while header is const here.
    whole.section = const_cast<mschmd_section*>(&header.sec1.base);
    whole.offset = 0;
    whole.length = off_t(compressedEnd);
    whole.filename = const_cast<char*>("");
    // From here on memoryOpen accepts the output name, and the unpacked bytes go straight into the
    // member that read() copies from.
    system.output = &content_;
    system.outputLimit = compressedEnd;
    // Listing may have used up nearly the whole count, one block per entry. Extraction starts
    // afresh with the small allowance alone.
    system.allocations = 0;
    system.allocationLimit = kOwnAllocations;
    // The size is compared as well as the result, because the offsets in objects_ are valid only
    // if all of the section is there.
    if (chm.d->extract(chm.d, &whole, kOutputName) != MSPACK_ERR_OK ||
        content_.size() != compressedEnd)
      return fail(damaged);
  }
  // Keeps the copy with the adjusted GUID. Stored objects are cut out of it on each read, at
  // storedBase_ plus their own offset.
  stored_ = input;
  storedBase_ = qint64(header.sec0.offset);
  return true;
}

// Returns every field to its empty state except the two sets of limits, which last for the next
// file. A new member that describes the loaded file must be cleared here, or it would carry over.
void ChmArchive::close() {
  open_ = false;
  error_.clear();
  stored_.clear();
  content_.clear();
  storedBase_ = 0;
  objects_.clear();
  normal_.clear();
  path_.clear();
  title_.clear();
  defaultTopic_.clear();
  contentsFile_.clear();
  indexFile_.clear();
  contents_.clear();
  index_.clear();
}

// #SYSTEM: a version word, then records of code, length and data.
void ChmArchive::readSystem() {
  // Needs open_ to be set. When the object is missing or too short, all fields stay empty and
  // openData turns to its fallbacks.
  const auto data = read(QStringLiteral("/#SYSTEM"));
  if (!data || data->size() < 4) return;
  const auto* p = reinterpret_cast<const unsigned char*>(data->constData());
  const qsizetype size = data->size();
  for (qsizetype at = 4; at + 4 <= size;) {
    // Both numbers are little-endian 16-bit values: the bytes 03 00 05 00 announce a record of
    // code 3 with 5 bytes of data.
    const int code = p[at] | (p[at + 1] << 8);
    const int length = p[at + 2] | (p[at + 3] << 8);
    at += 4;
    // A record reaching past the end stops the reading; what earlier records set is kept.
    if (at + length > size) break;
    QByteArray value(reinterpret_cast<const char*>(p + at), length);
    // The text ends at the first zero byte, so "Help" with its terminator, stored with length 5,
    // gives 4 characters. Without a zero byte the whole record is used.
    value.truncate(value.indexOf('\0') >= 0 ? value.indexOf('\0') : value.size());
    const QString text = fromCp1252(value);
    switch (code) {
      case 0: contentsFile_ = normalisePath(text); break;
      case 1: indexFile_ = normalisePath(text); break;
      case 2: defaultTopic_ = normalisePath(text); break;
      case 3: title_ = text; break;
      default: break;
    }
    at += length;
  }
}

// A name may hold a '#' of its own ("/_#_README_#_"); otherwise what follows
// the '#' is an anchor.
const ChmArchive::Object* ChmArchive::find(const QString& objectPath) const {
  // The pointer returned leads into objects_ and lasts only until the archive is closed or opened
  // again.
  if (!open_ || objectPath.isEmpty()) return nullptr;
  const QString path = normalisePath(objectPath).toLower();
  auto found = objects_.constFind(path);
  // The full name goes first, so a '#' that belongs to a name is honoured. "/a.htm#x" is not found
  // as it stands and is then looked up as "/a.htm".
  if (found == objects_.cend()) found = objects_.constFind(path.section(u'#', 0, 0));
  return found == objects_.cend() ? nullptr : &*found;
}

bool ChmArchive::contains(const QString& objectPath) const { return find(objectPath) != nullptr; }

// Nothing means that no such object exists; an object of length 0 gives an empty array. An anchor
// in the path is ignored, as find() drops it.
std::optional<QByteArray> ChmArchive::read(const QString& objectPath) const {
  const Object* found = find(objectPath);
  if (!found) return std::nullopt;
  const Object& o = *found;
  // Bounds were checked when the file was opened.
  if (o.section == 0) return stored_.mid(storedBase_ + o.offset, o.length);
  return content_.mid(o.offset, o.length);
}

QStringList ChmArchive::objects() const { return normal_; }

QString ChmArchive::findTopic(const QString& topic) const {
  const QString wanted = topic.trimmed();
  if (!open_ || wanted.isEmpty()) return {};
  const QString asPath = normalisePath(wanted);
  // contains() looks past an anchor, but the path is returned with it, so the viewer can still
  // jump there.
  if (contains(asPath)) return asPath;
  for (const Entry& e : contents_)
    if (!e.local.isEmpty() && e.name.compare(wanted, Qt::CaseInsensitive) == 0) return e.local;
  // The costly step: each page is read and decoded for its title until one fits. It therefore
  // comes after the lookups in tables already loaded.
  const QStringList all = objects();
  for (const QString& o : all)
    if (isPage(o) && pageTitle(o).compare(wanted, Qt::CaseInsensitive) == 0) return o;
  for (const char* suffix : {".htm", ".html"})
    if (contains(asPath + QLatin1String(suffix))) return asPath + QLatin1String(suffix);
  return {};
}

// Needs no test of open_, because the index is empty while nothing is open. Entries without a
// target are passed over, so a later one of the same name can still match.
QString ChmArchive::findKeyword(const QString& keyword) const {
  const QString wanted = keyword.trimmed();
  if (wanted.isEmpty()) return {};
  for (const Entry& e : index_)
    if (!e.local.isEmpty() && e.name.compare(wanted, Qt::CaseInsensitive) == 0) return e.local;
  return {};
}

QString ChmArchive::pageTitle(const QString& objectPath) const {
  const auto data = read(objectPath);
  if (!data) return {};
  // One pass: the first <title> and the first end tag after it.
  const QString page = decodeText(*data);
  // Each search starts where the last one ended, and -1 is passed along when one fails. For
  // "<title>A &amp; B</title>" the tag ends at 6 and the end tag starts at 16, so 9 characters
  // from 7 on are decoded to "A & B".
  const qsizetype open = page.indexOf(QLatin1String("<title"), 0, Qt::CaseInsensitive);
  const qsizetype text = open < 0 ? -1 : page.indexOf(u'>', open);
  const qsizetype close = text < 0 ? -1 : page.indexOf(QLatin1String("</title"), text, Qt::CaseInsensitive);
  if (close < 0) return {};
  return decodeEntities(page.mid(text + 1, close - text - 1)).simplified();
}

namespace {

const QString kTooLargePage = QStringLiteral("Die Datei enthält eine zu große Seite.");

// A length beyond `limit` pixels in an attribute (width=...) or a style
// (margin-left: ...): stated sizes and distances, in any unit.
bool statesHugeLength(const QByteArray& text, int limit) {
  // Group 1 holds the whole digits, group 2 the unit; a fraction is matched but dropped. The
  // search covers all the text it is given, not only tags.
  static const QRegularExpression re(
      QStringLiteral(R"re((?:width|height|size|margin|padding|indent|spacing|border|cellpadding|cellspacing)[\w-]*)re"
                     R"re(\s*[:=]\s*["']?\s*(\d+)(?:\.\d*)?\s*(px|em|ex|pt|pc|cm|mm|in|%)?)re"),
      QRegularExpression::CaseInsensitiveOption);
  // Pixels per unit. A percentage counts as 0, since it depends on the space around it and states
  // no size of its own.
  static const QHash<QString, double> pixels = {
      {QString(), 1},  {QStringLiteral("px"), 1},  {QStringLiteral("em"), 16},   {QStringLiteral("ex"), 8},
      {QStringLiteral("pt"), 1.34}, {QStringLiteral("pc"), 16}, {QStringLiteral("cm"), 38},
      {QStringLiteral("mm"), 3.8},  {QStringLiteral("in"), 96}, {QStringLiteral("%"), 0}};
  const QString latin1 = QString::fromLatin1(text);
  for (auto it = re.globalMatch(latin1); it.hasNext();) {
    const auto m = it.next();
    const QStringView digits = m.capturedView(1);
    // More than nine digits exceed the limit without being converted, so toLongLong below cannot
    // overflow.
    if (digits.size() > 9) return true;
    // With the default limit of 4096, 256em comes to exactly 4096 and passes, while 300em comes to
    // 4800 and does not.
    if (digits.toLongLong() * pixels.value(m.captured(2).toLower(), 1) > limit) return true;
  }
  return false;
}

}  // namespace

QString ChmArchive::stylesheetTrouble(const QByteArray& css, const PageLimits& limits) {
  // Tested first, so the pattern search below only runs over text of bounded size.
  if (css.size() > limits.pageBytes) return kTooLargePage;
  if (statesHugeLength(css, limits.length)) return QStringLiteral("Die Datei enthält eine zu verschachtelte Seite.");
  return {};
}

// Walks the tags once and keeps a stack of open elements, closing some implicitly as a browser
// would. The counts are compared with the limits as they grow, so a page beyond them is left
// early.
QString ChmArchive::pageTrouble(const QByteArray& page, const PageLimits& limits) {
  if (page.size() > limits.pageBytes) return kTooLargePage;
  // Elements without content, and those a sibling of the same name ends.
  static const QSet<QByteArray> empty = {"area", "base", "basefont", "br", "col", "embed", "frame",
                                         "hr", "img", "input", "isindex", "link", "meta", "param",
                                         "source", "track", "wbr"};
  // Of these, which open element a start tag ends, and which elements hold it.
  using Kinds = QSet<QByteArray>;
  // Maps a start tag to the open elements it ends and to the elements where the search for them
  // stops. A new "td" ends an open "td" or "th", but never one outside the nearest "tr" or
  // "table".
  static const QHash<QByteArray, std::pair<Kinds, Kinds>> endedBySibling = {
      {"p", {{"p"}, {"div", "td", "th", "li", "table", "body", "blockquote"}}},
      {"li", {{"li"}, {"ul", "ol"}}},
      {"dt", {{"dt", "dd"}, {"dl"}}},
      {"dd", {{"dt", "dd"}, {"dl"}}},
      {"tr", {{"tr"}, {"table"}}},
      {"td", {{"td", "th"}, {"tr", "table"}}},
      {"th", {{"td", "th"}, {"tr", "table"}}},
      {"option", {{"option"}, {"select"}}}};
  const QString tooComplex = QStringLiteral("Die Datei enthält eine zu verschachtelte Seite.");
  QList<QByteArray> open;  // the elements around the current place
  // Always the number of "table" entries in open, so each place that shortens or extends the list
  // must adjust it.
  int tables = 0;
  int elements = 0, cells = 0, listItems = 0, images = 0;
  const qsizetype size = page.size();
  for (qsizetype at = page.indexOf('<'); at >= 0 && at < size; at = page.indexOf('<', at)) {
    if (page.mid(at, 4) == "<!--") {
      const qsizetype end = page.indexOf("-->", at + 4);
      // Without an end the comment swallows the rest of the page. Only the tag walk stops here;
      // the check of stated lengths still follows.
      if (end < 0) break;
      at = end + 3;
      continue;
    }
    qsizetype p = at + 1;
    const bool closing = p < size && page[p] == '/';
    if (closing) ++p;
    const qsizetype nameStart = p;
    while (p < size && (std::isalnum(static_cast<unsigned char>(page[p])) != 0)) ++p;
    const QByteArray name = page.mid(nameStart, p - nameStart).toLower();
    const qsizetype end = page.indexOf('>', p);
    // Moved on before any continue below, so each round makes progress. A tag without '>' ends the
    // walk.
    at = end < 0 ? size : end + 1;
    // Declarations such as "<!DOCTYPE" and a '<' before a space yield no name and are skipped.
    if (name.isEmpty()) continue;
    // Must come before the test for elements without content, which would skip the image
    // uncounted.
    if (!closing && name == "img" && ++images > limits.images) return tooComplex;
    if (empty.contains(name)) continue;
    if (closing) {
      // An end tag closes the nearest open element of its name with everything inside it; one that
      // matches nothing is ignored. With div, table, tr, td open, "</table>" leaves div and lowers
      // tables by one.
      const qsizetype found = open.lastIndexOf(name);
      if (found < 0) continue;
      for (qsizetype i = found; i < open.size(); ++i) tables -= open[i] == "table";
      open.resize(found);
      continue;
    }
    if (++elements > limits.elements) return tooComplex;
    cells += name == "td" || name == "th";
    listItems += name == "li";
    if (cells > limits.cells || listItems > limits.listItems) return tooComplex;
    // An open element of the same kind ends here, up to the element holding it.
    if (const auto kind = endedBySibling.constFind(name); kind != endedBySibling.cend()) {
      // Searches from the innermost element outwards. With ul, li, b open, a new li ends the old
      // li and the b in it. With ul, li, ul open, the inner ul stops the search at once and the
      // outer li stays open.
      for (qsizetype i = open.size() - 1; i >= 0 && !kind->second.contains(open[i]); --i) {
        if (!kind->first.contains(open[i])) continue;
        for (qsizetype j = i; j < open.size(); ++j) tables -= open[j] == "table";
        open.resize(i);
        break;
      }
    }
    open.append(name);
    tables += name == "table";
    // Checked after the element is added: by default 64 open elements pass and the 65th is
    // refused, as is a third table inside two others.
    if (open.size() > limits.depth || tables > limits.tableDepth) return tooComplex;
  }
  if (statesHugeLength(page, limits.length)) return tooComplex;
  return {};
}

// Uses the built-in defaults, not limits set on an archive through setPageLimits.
QString ChmArchive::pageTrouble(const QByteArray& page) { return pageTrouble(page, PageLimits()); }

// Copies the page piece by piece and counts the characters since the last white space. Tags pass
// through without resetting the count, because a word split by "<b>" is still laid out as one.
QString ChmArchive::breakLongWords(const QString& html) {
  constexpr char16_t kBreak = 0x200B;  // zero width space
  QString out;
  out.reserve(html.size() + html.size() / kLongestWord + 1);
  const qsizetype size = html.size();
  int run = 0;    // characters since the last white space
  int marks = 0;  // combining marks in a row
  for (qsizetype at = 0; at < size;) {
    const QChar c = html[at];
    if (c == u'<') {
      // A tag, a comment, or a script or stylesheet with its content: copied
      // as they are; a tag does not end a word.
      const bool comment = QStringView(html).mid(at, 4) == QLatin1String("<!--");
      qsizetype end = comment ? html.indexOf(QLatin1String("-->"), at + 4) : html.indexOf(u'>', at);
      end = end < 0 ? size : end + (comment ? 3 : 1);
      // For a script or stylesheet the copied piece reaches up to its end tag, which the next
      // round then copies as an ordinary tag. If it is never closed, the rest of the page is
      // copied unchanged.
      for (const QLatin1String raw : {QLatin1String("script"), QLatin1String("style")}) {
        if (QStringView(html).mid(at + 1, raw.size()).compare(raw, Qt::CaseInsensitive) != 0) continue;
        const qsizetype close = html.indexOf(QLatin1String("</") + raw, end, Qt::CaseInsensitive);
        end = close < 0 ? size : close;
      }
      out += QStringView(html).mid(at, end - at);
      at = end;
      continue;
    }
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == QChar(kBreak)) {
      run = 0;
      marks = 0;
      out += c;
      ++at;
      continue;
    }
    if (c.isMark()) {
      // Marks beyond the allowed number are left out of the result and do not count towards the
      // run.
      if (++marks > kMostMarks) {
        ++at;
        continue;
      }
    } else if (!c.isLowSurrogate()) {
      marks = 0;
    }
    // A break in front of a low surrogate would split a character, and one in front of a mark
    // would part it from its letter, so it waits for the next character. A word of 130 letters
    // gets breaks after 64 and after 128.
    if (run >= kLongestWord && !c.isLowSurrogate() && !c.isMark()) {
      out += QChar(kBreak);
      run = 0;
    }
    qsizetype length = 1;
    if (c == u'&') {  // an entity stays whole
      // The look ahead is limited, so a '&' before a long word costs little. "&amp;" is copied as
      // five characters and counts as one; without the ';' only the '&' is copied here.
      qsizetype p = at + 1;
      while (p < size && p - at <= 32 && (html[p].isLetterOrNumber() || html[p] == u'#')) ++p;
      if (p < size && html[p] == u';') length = p + 1 - at;
    }
    out += QStringView(html).mid(at, length);
    at += length;
    ++run;
  }
  return out;
}

// Takes what follows the first "::", so "ms-its:file.chm::\a\b.htm" becomes "/a/b.htm". Case is
// kept, as find() lowers it itself. Blank input gives "/", so callers that must recognise an empty
// link test for it beforehand.
QString ChmArchive::normalisePath(const QString& link) {
  QString path = link.trimmed();
  const qsizetype store = path.indexOf(QLatin1String("::"));
  if (store >= 0) path = path.mid(store + 2);
  path.replace(u'\\', u'/');
  if (!path.startsWith(u'/')) path.prepend(u'/');
  return path;
}

QString ChmArchive::decodeText(const QByteArray& bytes) {
  // A byte order mark outranks any declared charset, and it selects UTF-16 or UTF-32 as well as
  // UTF-8.
  if (auto bom = QStringConverter::encodingForData(bytes)) {
    QStringDecoder decoder(*bom);
    return decoder.decode(bytes);
  }
  static const QRegularExpression charsetRe(
      QStringLiteral(R"re(charset\s*=\s*["']?\s*([A-Za-z0-9_.:-]+))re"),
      QRegularExpression::CaseInsensitiveOption);
  // Only the first 2048 bytes are searched. Latin-1 turns each byte into one character, so the
  // search works before the real encoding is known.
  const auto m = charsetRe.match(QString::fromLatin1(bytes.left(2048)));
  if (m.hasMatch()) {
    const QString name = m.captured(1).toLower();
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
      return QString::fromUtf8(bytes);
    // Every other declared charset is read as windows-1252, whatever its name.
    return fromCp1252(bytes);
  }
  // Without a declaration the bytes decide. An 0xE4 followed by a plain letter is not valid UTF-8,
  // so such a text falls through to windows-1252, where it is "ä".
  if (auto text = strictUtf8(bytes)) return *text;
  return fromCp1252(bytes);
}

// Works in a single pass and never looks at its own output, so "&amp;lt;" becomes "&lt;" and not
// "<".
QString ChmArchive::decodeEntities(const QString& text) {
  // Looked up with case, since "auml" and "Auml" are different letters.
  static const QHash<QString, char16_t> named = {
      {QStringLiteral("amp"), u'&'},     {QStringLiteral("lt"), u'<'},
      {QStringLiteral("gt"), u'>'},      {QStringLiteral("quot"), u'"'},
      {QStringLiteral("apos"), u'\''},   {QStringLiteral("nbsp"), 0x00A0},
      {QStringLiteral("auml"), 0x00E4},  {QStringLiteral("ouml"), 0x00F6},
      {QStringLiteral("uuml"), 0x00FC},  {QStringLiteral("Auml"), 0x00C4},
      {QStringLiteral("Ouml"), 0x00D6},  {QStringLiteral("Uuml"), 0x00DC},
      {QStringLiteral("szlig"), 0x00DF}, {QStringLiteral("micro"), 0x00B5},
      {QStringLiteral("middot"), 0x00B7}, {QStringLiteral("deg"), 0x00B0},
      {QStringLiteral("euro"), 0x20AC},  {QStringLiteral("copy"), 0x00A9}};
  static const QRegularExpression re(QStringLiteral("&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z]+);"));
  QString out;
  qsizetype last = 0;
  for (auto it = re.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    const QString ref = m.captured(1);
    bool ok = false;
    char32_t code = 0;
    // Tested before the plain '#', which would match hexadecimal references too. toUInt clears ok
    // when the number does not fit, and the reference then stays as text.
    if (ref.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)) {
      code = ref.mid(2).toUInt(&ok, 16);
    } else if (ref.startsWith(u'#')) {
      code = ref.mid(1).toUInt(&ok, 10);
    } else if (auto found = named.constFind(ref); found != named.cend()) {
      code = *found;
      ok = true;
    }
    // Unknown names, zero and values beyond the last Unicode code point are copied as written
    // instead of being dropped.
    if (ok && code > 0 && code <= 0x10FFFF)
      out += QString::fromUcs4(&code, 1);
    else
      out += m.captured(0);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

// Sitemap files (.hhc, .hhk): nested <UL> lists of <OBJECT type="text/sitemap">
// with <param name="Name"> and <param name="Local">; the first of each counts.
QList<ChmArchive::Entry> ChmArchive::parseSitemap(const QString& html, const PageLimits& limits,
                                                  bool& tooMany) {
  static const QRegularExpression tagRe(
      QStringLiteral(R"re(<\s*(/?)\s*(ul|object|param)\b([^>]*)>)re"),
      QRegularExpression::CaseInsensitiveOption);
  QList<Entry> entries;
  // The number of lists open at this place. An object in the outermost list gets level 0, one in a
  // list inside it level 1; qMax below keeps the level at 0 when lists are missing or closed too
  // often.
  int depth = 0;
  std::optional<Entry> current;
  for (auto it = tagRe.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    const bool closing = !m.captured(1).isEmpty();
    const QString tag = m.captured(2).toLower();
    const QString attributes = m.captured(3);
    if (tag == QLatin1String("ul")) {
      depth += closing ? -1 : 1;
    } else if (tag == QLatin1String("object")) {
      // An object of another type does not start an entry, so the parameters in it are ignored
      // unless an entry is already open.
      if (!closing && attribute(attributes, QStringLiteral("type"))
                          .compare(QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0) {
        current = Entry{{}, {}, qMax(0, depth - 1)};
      } else if (closing && current) {
        // Tested when an entry ends. By default levels 0 to 63 and 10000 entries are accepted; the
        // next one sets tooMany, and openData then refuses the file.
        if (current->depth >= limits.sitemapDepth || entries.size() >= limits.sitemapEntries) {
          tooMany = true;
          return {};
        }
        // An entry without a name is dropped because there would be nothing to show. One without a
        // target stays as a heading, and the lookups by name skip it.
        if (!current->name.isEmpty()) entries.append(*current);
        current.reset();
      }
    } else if (current && !closing) {
      const QString name = attribute(attributes, QStringLiteral("name"));
      const QString value = decodeEntities(attribute(attributes, QStringLiteral("value")));
      if (name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 && current->name.isEmpty())
        current->name = value.trimmed();
      else if (name.compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0 &&
               current->local.isEmpty() && !value.trimmed().isEmpty())
        current->local = normalisePath(value);
    }
  }
  return entries;
}

}  // namespace velmora

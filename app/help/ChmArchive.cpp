// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/help/ChmArchive.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringDecoder>

#include "common/Windows1252.h"

namespace velmora {

namespace {

QString fromCp1252(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.append(QChar(static_cast<char16_t>(windows1252::codePoint(b))));
  }
  return out;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

bool isPage(const QString& objectPath) {
  return objectPath.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
         objectPath.endsWith(QLatin1String(".html"), Qt::CaseInsensitive);
}

}  // namespace

ChmArchive::ChmArchive() = default;
ChmArchive::~ChmArchive() { close(); }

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

bool ChmArchive::openData(const QByteArray& bytes, const QString& path) {
  close();
  path_ = path;
  if (bytes.size() > limits_.fileBytes) return fail(QStringLiteral("Die Datei ist zu groß."));
  if (!unpack(bytes)) return false;
  open_ = true;
  if (!checkPages()) return false;
  readSystem();
  auto firstWithSuffix = [this](const char* suffix) {
    for (const QString& o : normal_)
      if (o.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return o;
    return QString();
  };
  if (contentsFile_.isEmpty()) contentsFile_ = firstWithSuffix(".hhc");
  if (indexFile_.isEmpty()) indexFile_ = firstWithSuffix(".hhk");
  // The lists are filled into widgets: bounded in size, entries and depth.
  for (auto [file, entries] : {std::pair{&contentsFile_, &contents_}, std::pair{&indexFile_, &index_}}) {
    const auto data = read(*file);
    if (!data) continue;
    if (data->size() > pageLimits_.sitemapBytes)
      return fail(QStringLiteral("Die Datei enthält ein zu großes Inhaltsverzeichnis."));
    bool tooMany = false;
    *entries = parseSitemap(decodeText(*data), pageLimits_, tooMany);
    if (tooMany) return fail(QStringLiteral("Die Datei enthält ein zu großes Inhaltsverzeichnis."));
  }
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
  const auto data = read(QStringLiteral("/#SYSTEM"));
  if (!data || data->size() < 4) return;
  const auto* p = reinterpret_cast<const unsigned char*>(data->constData());
  const qsizetype size = data->size();
  for (qsizetype at = 4; at + 4 <= size;) {
    const int code = p[at] | (p[at + 1] << 8);
    const int length = p[at + 2] | (p[at + 3] << 8);
    at += 4;
    if (at + length > size) break;
    QByteArray value(reinterpret_cast<const char*>(p + at), length);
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
  if (!open_ || objectPath.isEmpty()) return nullptr;
  const QString path = normalisePath(objectPath).toLower();
  auto found = objects_.constFind(path);
  if (found == objects_.cend()) found = objects_.constFind(path.section(u'#', 0, 0));
  return found == objects_.cend() ? nullptr : &*found;
}

bool ChmArchive::contains(const QString& objectPath) const { return find(objectPath) != nullptr; }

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
  if (contains(asPath)) return asPath;
  for (const Entry& e : contents_)
    if (!e.local.isEmpty() && e.name.compare(wanted, Qt::CaseInsensitive) == 0) return e.local;
  const QStringList all = objects();
  for (const QString& o : all)
    if (isPage(o) && pageTitle(o).compare(wanted, Qt::CaseInsensitive) == 0) return o;
  for (const char* suffix : {".htm", ".html"})
    if (contains(asPath + QLatin1String(suffix))) return asPath + QLatin1String(suffix);
  return {};
}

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
  const qsizetype open = page.indexOf(QLatin1String("<title"), 0, Qt::CaseInsensitive);
  const qsizetype text = open < 0 ? -1 : page.indexOf(u'>', open);
  const qsizetype close = text < 0 ? -1 : page.indexOf(QLatin1String("</title"), text, Qt::CaseInsensitive);
  if (close < 0) return {};
  return decodeEntities(page.mid(text + 1, close - text - 1)).simplified();
}

QString ChmArchive::normalisePath(const QString& link) {
  QString path = link.trimmed();
  const qsizetype store = path.indexOf(QLatin1String("::"));
  if (store >= 0) path = path.mid(store + 2);
  path.replace(u'\\', u'/');
  if (!path.startsWith(u'/')) path.prepend(u'/');
  return path;
}

QString ChmArchive::decodeText(const QByteArray& bytes) {
  if (auto bom = QStringConverter::encodingForData(bytes)) {
    QStringDecoder decoder(*bom);
    return decoder.decode(bytes);
  }
  static const QRegularExpression charsetRe(
      QStringLiteral(R"re(charset\s*=\s*["']?\s*([A-Za-z0-9_.:-]+))re"),
      QRegularExpression::CaseInsensitiveOption);
  const auto m = charsetRe.match(QString::fromLatin1(bytes.left(2048)));
  if (m.hasMatch()) {
    const QString name = m.captured(1).toLower();
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
      return QString::fromUtf8(bytes);
    return fromCp1252(bytes);
  }
  if (auto text = strictUtf8(bytes)) return *text;
  return fromCp1252(bytes);
}

QString ChmArchive::decodeEntities(const QString& text) {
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
    if (ref.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)) {
      code = ref.mid(2).toUInt(&ok, 16);
    } else if (ref.startsWith(u'#')) {
      code = ref.mid(1).toUInt(&ok, 10);
    } else if (auto found = named.constFind(ref); found != named.cend()) {
      code = *found;
      ok = true;
    }
    if (ok && code > 0 && code <= 0x10FFFF)
      out += QString::fromUcs4(&code, 1);
    else
      out += m.captured(0);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

}  // namespace velmora

#include "app/help/ChmArchive.h"

#include <chm_lib.h>

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringDecoder>

namespace velmora {

namespace {

// The code points of windows-1252 bytes 0x80..0x9F; the rest equals Latin-1.
// Unassigned bytes map to the control character of the same value, as Windows does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromCp1252(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.append(b >= 0x80 && b <= 0x9F ? QChar(kCp1252High[b - 0x80]) : QChar(b));
  }
  return out;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QString attribute(const QString& attributes, const QString& name) {
  static const QRegularExpression re(
      QStringLiteral(R"re((\w+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re"));
  for (auto it = re.globalMatch(attributes); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(1).compare(name, Qt::CaseInsensitive) != 0) continue;
    for (int i = 2; i <= 4; ++i)
      if (m.capturedStart(i) >= 0) return m.captured(i);
  }
  return {};
}

bool isPage(const QString& objectPath) {
  return objectPath.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
         objectPath.endsWith(QLatin1String(".html"), Qt::CaseInsensitive);
}

int collectObject(chmFile*, chmUnitInfo* ui, void* context) {
  static_cast<QStringList*>(context)->append(QString::fromUtf8(ui->path));
  return CHM_ENUMERATOR_CONTINUE;
}

}  // namespace

ChmArchive::ChmArchive() = default;
ChmArchive::~ChmArchive() { close(); }

bool ChmArchive::open(const QString& path) {
  close();
  file_ = chm_open(QFile::encodeName(path).constData());
  if (!file_) return false;
  path_ = path;
  readSystem();
  const QStringList all = objects();
  auto firstWithSuffix = [&all](const char* suffix) {
    for (const QString& o : all)
      if (o.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return o;
    return QString();
  };
  if (contentsFile_.isEmpty()) contentsFile_ = firstWithSuffix(".hhc");
  if (indexFile_.isEmpty()) indexFile_ = firstWithSuffix(".hhk");
  if (auto data = read(contentsFile_)) contents_ = parseSitemap(decodeText(*data));
  if (auto data = read(indexFile_)) index_ = parseSitemap(decodeText(*data));
  if (defaultTopic_.isEmpty() && !contents_.isEmpty()) defaultTopic_ = contents_.first().local;
  return true;
}

void ChmArchive::close() {
  if (file_) chm_close(file_);
  file_ = nullptr;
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

bool ChmArchive::contains(const QString& objectPath) const {
  if (!file_ || objectPath.isEmpty()) return false;
  const QByteArray name = normalisePath(objectPath).section(u'#', 0, 0).toUtf8();
  chmUnitInfo ui;
  return chm_resolve_object(file_, name.constData(), &ui) == CHM_RESOLVE_SUCCESS;
}

std::optional<QByteArray> ChmArchive::read(const QString& objectPath) const {
  if (!file_ || objectPath.isEmpty()) return std::nullopt;
  const QByteArray name = normalisePath(objectPath).section(u'#', 0, 0).toUtf8();
  chmUnitInfo ui;
  if (chm_resolve_object(file_, name.constData(), &ui) != CHM_RESOLVE_SUCCESS)
    return std::nullopt;
  QByteArray bytes(static_cast<qsizetype>(ui.length), Qt::Uninitialized);
  const LONGINT64 got = chm_retrieve_object(
      file_, &ui, reinterpret_cast<unsigned char*>(bytes.data()), 0, ui.length);
  if (got != static_cast<LONGINT64>(ui.length)) return std::nullopt;
  return bytes;
}

QStringList ChmArchive::objects() const {
  QStringList all;
  if (file_)
    chm_enumerate(file_, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, collectObject, &all);
  return all;
}

QString ChmArchive::findTopic(const QString& topic) const {
  const QString wanted = topic.trimmed();
  if (!file_ || wanted.isEmpty()) return {};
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
  static const QRegularExpression re(
      QStringLiteral("<title[^>]*>(.*?)</title\\s*>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  const auto data = read(objectPath);
  if (!data) return {};
  const auto m = re.match(decodeText(*data));
  return m.hasMatch() ? decodeEntities(m.captured(1)).simplified() : QString();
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

// Sitemap files (.hhc, .hhk): nested <UL> lists of <OBJECT type="text/sitemap">
// with <param name="Name"> and <param name="Local">; the first of each counts.
QList<ChmArchive::Entry> ChmArchive::parseSitemap(const QString& html) {
  static const QRegularExpression tagRe(
      QStringLiteral(R"re(<\s*(/?)\s*(ul|object|param)\b([^>]*)>)re"),
      QRegularExpression::CaseInsensitiveOption);
  QList<Entry> entries;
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
      if (!closing && attribute(attributes, QStringLiteral("type"))
                          .compare(QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0) {
        current = Entry{{}, {}, qMax(0, depth - 1)};
      } else if (closing && current) {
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

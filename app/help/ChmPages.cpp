// SPDX-License-Identifier: GPL-3.0-or-later
// What the help viewer is given to lay out: pages and stylesheets checked
// against PageLimits, long words broken, and the contents and index read.
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cctype>

#include "app/help/ChmArchive.h"

namespace velmora {

namespace {

// Treats HTML and CSS as flat text, searched from front to back without building a tree. The two
// checks, for pages and for stylesheets, return the message to show, or an empty string when the
// input is within its limits, and both leave stated sizes to statesHugeLength. Word breaking
// rewrites only the text between tags. The sitemap reader turns nested lists into a flat list of
// entries that carry their depth, taking its values through attribute. These steps share no state:
// each works on its arguments and its own counters.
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

const QString kTooLargePage = QStringLiteral("Die Datei enthält eine zu große Seite.");

// A length beyond `limit` pixels in an attribute (width=...) or a style
// (margin-left: ...): stated sizes and distances, in any unit.
bool statesHugeLength(const QByteArray& text, int limit) {
  // The names are not anchored at the front, so font-size and max-width match through size and
  // width, while the tail takes the rest of margin-left. Group 1 is the whole part of the number
  // and group 2 the unit; a fraction is passed over, so 1.9in counts as 96.
  static const QRegularExpression re(
      QStringLiteral(R"re((?:width|height|size|margin|padding|indent|spacing|border|cellpadding|cellspacing)[\w-]*)re"
                     R"re(\s*[:=]\s*["']?\s*(\d+)(?:\.\d*)?\s*(px|em|ex|pt|pc|cm|mm|in|%)?)re"),
      QRegularExpression::CaseInsensitiveOption);
  // A number without a unit counts as pixels. A percentage weighs 0, so width=100% comes to 0 and
  // stays within a limit of 0 or more.
  static const QHash<QString, double> pixels = {
      {QString(), 1},  {QStringLiteral("px"), 1},  {QStringLiteral("em"), 16},   {QStringLiteral("ex"), 8},
      {QStringLiteral("pt"), 1.34}, {QStringLiteral("pc"), 16}, {QStringLiteral("cm"), 38},
      {QStringLiteral("mm"), 3.8},  {QStringLiteral("in"), 96}, {QStringLiteral("%"), 0}};
  const QString latin1 = QString::fromLatin1(text);
  for (auto it = re.globalMatch(latin1); it.hasNext();) {
    const auto m = it.next();
    const QStringView digits = m.capturedView(1);
    // Ten digits or more count as huge whatever the unit, so toLongLong below sees at most nine
    // and cannot overflow. With a limit of 900, 10in gives 10 * 96 = 960 and is refused.
    if (digits.size() > 9) return true;
    if (digits.toLongLong() * pixels.value(m.captured(2).toLower(), 1) > limit) return true;
  }
  return false;
}

}  // namespace

QString ChmArchive::stylesheetTrouble(const QByteArray& css, const PageLimits& limits) {
  if (css.size() > limits.pageBytes) return kTooLargePage;
  if (statesHugeLength(css, limits.length)) return QStringLiteral("Die Datei enthält eine zu verschachtelte Seite.");
  return {};
}

QString ChmArchive::pageTrouble(const QByteArray& page, const PageLimits& limits) {
  if (page.size() > limits.pageBytes) return kTooLargePage;
  // Elements without content, and those a sibling of the same name ends.
  static const QSet<QByteArray> empty = {"area", "base", "basefont", "br", "col", "embed", "frame",
                                         "hr", "img", "input", "isindex", "link", "meta", "param",
                                         "source", "track", "wbr"};
  // Of these, which open element a start tag ends, and which elements hold it.
  using Kinds = QSet<QByteArray>;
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
  // Equals the number of "table" entries in `open`. Whatever shortens the stack must first
  // subtract the tables it drops, or later tables would seem nested too deeply.
  int tables = 0;
  int elements = 0, cells = 0, listItems = 0, images = 0;
  const qsizetype size = page.size();
  for (qsizetype at = page.indexOf('<'); at >= 0 && at < size; at = page.indexOf('<', at)) {
    if (page.mid(at, 4) == "<!--") {
      const qsizetype end = page.indexOf("-->", at + 4);
      // An unclosed comment ends the tag scan, but the length check after the loop still runs over
      // the whole page.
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
    // Moved on before the tag is judged, so that every `continue` below resumes behind it. A tag
    // without '>' is the last one judged.
    at = end < 0 ? size : end + 1;
    if (name.isEmpty()) continue;
    // Counted ahead of the next test, which skips elements without content: these neither enter
    // the stack nor count towards limits.elements.
    if (!closing && name == "img" && ++images > limits.images) return tooComplex;
    if (empty.contains(name)) continue;
    if (closing) {
      // An end tag closes the innermost element of its name and all that was opened inside it:
      // with div, b, i open, </b> leaves div. One that matches nothing is ignored.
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
      // With ul, li open, a new li cuts the stack back to ul, so a long list without end tags
      // stays at depth 2. With ul, li, ul open, the search stops at the inner ul and the outer li
      // stays open, which is real nesting.
      for (qsizetype i = open.size() - 1; i >= 0 && !kind->second.contains(open[i]); --i) {
        if (!kind->first.contains(open[i])) continue;
        for (qsizetype j = i; j < open.size(); ++j) tables -= open[j] == "table";
        open.resize(i);
        break;
      }
    }
    open.append(name);
    tables += name == "table";
    // Tested after the element is added, so a depth equal to the limit still passes.
    if (open.size() > limits.depth || tables > limits.tableDepth) return tooComplex;
  }
  if (statesHugeLength(page, limits.length)) return tooComplex;
  return {};
}

QString ChmArchive::pageTrouble(const QByteArray& page) { return pageTrouble(page, PageLimits()); }

// Copies the text and puts a break before a character once `run` has reached kLongestWord: a plain
// word of 2 * kLongestWord + 1 letters gets two.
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
      for (const QLatin1String raw : {QLatin1String("script"), QLatin1String("style")}) {
        if (QStringView(html).mid(at + 1, raw.size()).compare(raw, Qt::CaseInsensitive) != 0) continue;
        // Content is skipped up to the end tag, which the next round copies as an ordinary tag. A
        // zero width space inside a script or stylesheet would change its meaning. Without an end
        // tag the rest of the page is copied as it is.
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
      // Marks beyond kMostMarks on one character are left out of the result and do not add to
      // `run`.
      if (++marks > kMostMarks) {
        ++at;
        continue;
      }
    } else if (!c.isLowSurrogate()) {
      marks = 0;
    }
    // No break goes between the halves of a surrogate pair or between a character and its
    // combining marks; the run then grows past the limit until the next place that allows one.
    if (run >= kLongestWord && !c.isLowSurrogate() && !c.isMark()) {
      out += QChar(kBreak);
      run = 0;
    }
    qsizetype length = 1;
    if (c == u'&') {  // an entity stays whole
      qsizetype p = at + 1;
      while (p < size && p - at <= 32 && (html[p].isLetterOrNumber() || html[p] == u'#')) ++p;
      // For "&amp;" p stops at the semicolon, 4 places on, so length is 5 and the entity adds one
      // to `run`. Without a semicolon the '&' is copied alone, as an ordinary character.
      if (p < size && html[p] == u';') length = p + 1 - at;
    }
    out += QStringView(html).mid(at, length);
    at += length;
    ++run;
  }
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
        // Inside one ul, depth is 1 and the entry gets 0; inside a nested one it gets 1. qMax
        // keeps objects outside any list at 0, also after surplus end tags. A new start tag
        // replaces an entry not yet ended.
        current = Entry{{}, {}, qMax(0, depth - 1)};
      } else if (closing && current) {
        // Going over a limit discards the entries read so far as well. tooMany is set here but not
        // cleared, so the caller has to start it at false.
        if (current->depth >= limits.sitemapDepth || entries.size() >= limits.sitemapEntries) {
          tooMany = true;
          return {};
        }
        if (!current->name.isEmpty()) entries.append(*current);
        current.reset();
      }
    } else if (current && !closing) {
      const QString name = attribute(attributes, QStringLiteral("name"));
      const QString value = decodeEntities(attribute(attributes, QStringLiteral("value")));
      // An empty name does not take the place, so a later param can still fill it; an entry still
      // without one is dropped at its end tag.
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

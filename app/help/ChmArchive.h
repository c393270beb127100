// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Read access to a compiled HTML help file (.chm) through libmspack, plus the
// lookups the help viewer needs: default topic, title, table of contents,
// keyword index and page titles.
//
// A help file is outside input: whatever it states, opening it reads a
// bounded number of bytes, accepts a bounded number of objects of bounded
// size (see Limits), and unpacks the compressed section once, in memory. A
// file that breaks a bound or does not decode is refused as a whole.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace velmora {

class ChmArchive {
 public:
  // One line of the table of contents or of the keyword index.
  struct Entry {
    QString name;   // shown text; the keyword in the index
    QString local;  // object path with a leading '/', may carry "#anchor"
    int depth = 0;  // nesting level, 0 at the top
  };

  // The bounds; the program's own help file (28 KB, 27 objects, its
  // biggest page 4 KB) stays far below each.
  struct Limits {
    qint64 fileBytes = 64 << 20;    // the file; libmspack may read 4 times that
    int objects = 10000;            // directory entries
    qint64 objectBytes = 16 << 20;  // one object
    qint64 totalBytes = 64 << 20;   // all objects together, and the unpacked section
  };

  // What the text view can lay out in well under a second. Laying out grows
  // with the page, with the square of the elements nested or of the items of
  // a list, about threefold with every table inside a table, and with the
  // square of the length of an unbroken word (see breakLongWords); pictures
  // of a huge stated size take ages to place.
  struct PageLimits {
    qint64 pageBytes = 64 << 10;  // a page or stylesheet; the biggest of our own help is 4 KB
    int elements = 8000;          // start tags in one page
    int depth = 64;               // elements inside elements
    int tableDepth = 2;           // tables inside tables
    int cells = 1000;             // table cells in one page
    int listItems = 1000;         // list items in one page
    int images = 250;             // image tags in one page
    int length = 4096;            // a size, a distance, in pixels
    qint64 sitemapBytes = 2 << 20;  // the contents or the index
    int sitemapEntries = 10000;
    int sitemapDepth = 64;
  };

  ChmArchive();
  ~ChmArchive();
  ChmArchive(const ChmArchive&) = delete;
  ChmArchive& operator=(const ChmArchive&) = delete;

  // Opens the file and reads its system data, contents and index. Closes a
  // previously opened file first. False when the file is missing, no CHM,
  // damaged or beyond the bounds; errorString() then says why, in German.
  bool open(const QString& path);
  // The same for a file already in memory; path is only remembered.
  bool openData(const QByteArray& bytes, const QString& path);
  void close();
  void setLimits(const Limits& limits) { limits_ = limits; }
  void setPageLimits(const PageLimits& limits) { pageLimits_ = limits; }
  bool isOpen() const { return open_; }
  QString path() const { return path_; }
  QString errorString() const { return error_; }

  // Object paths are case-insensitive; a missing leading '/' is added.
  bool contains(const QString& objectPath) const;
  std::optional<QByteArray> read(const QString& objectPath) const;
  QStringList objects() const;  // every normal file, with leading '/'

  QString title() const { return title_; }
  QString defaultTopic() const { return defaultTopic_; }
  const QList<Entry>& contents() const { return contents_; }
  const QList<Entry>& index() const { return index_; }

  // Topic name → object path (with anchor, if any), or empty when unknown.
  // Tried in turn: an existing object path, a contents entry of that name,
  // a page whose <title> is that name, an object named topic + ".htm(l)".
  // Names compare case-insensitively.
  QString findTopic(const QString& topic) const;
  // Keyword → object path of its first target in the index, or empty.
  QString findKeyword(const QString& keyword) const;
  // The <title> of a page, entities decoded; empty when it has none.
  QString pageTitle(const QString& objectPath) const;

  // "x.htm", "/x.htm", "ms-its:file.chm::/x.htm" → "/x.htm" (anchor kept).
  static QString normalisePath(const QString& link);
  // Why a page cannot be shown in bounded time, or empty when it can: its
  // size, its elements, their nesting (counted from its tags), the lengths
  // its attributes and styles state. stylesheetTrouble: size and lengths.
  static QString pageTrouble(const QByteArray& page, const PageLimits& limits);
  static QString pageTrouble(const QByteArray& page);  // with the default limits
  static QString stylesheetTrouble(const QByteArray& css, const PageLimits& limits);
  // The page with an invisible break opportunity (U+200B) after every
  // kLongestWord characters of a run without white space, outside tags,
  // entities, scripts and stylesheets: laying out one unbroken word grows
  // with the square of its length. Of a run of combining marks on one
  // letter, which grows the same way, only the first kMostMarks stay.
  static constexpr int kLongestWord = 64;
  static constexpr int kMostMarks = 8;
  static QString breakLongWords(const QString& html);
  // Decodes a page or sitemap: a BOM or meta charset of UTF-8 gives UTF-8,
  // anything else is read as windows-1252.
  static QString decodeText(const QByteArray& bytes);
  static QString decodeEntities(const QString& text);

 private:
  struct Object {
    unsigned section = 0;  // 0 stored, 1 compressed
    qint64 offset = 0;
    qint64 length = 0;
  };

  static QList<Entry> parseSitemap(const QString& html, const PageLimits& limits, bool& tooMany);
  const Object* find(const QString& objectPath) const;
  bool unpack(const QByteArray& bytes);
  bool checkPages();
  void readSystem();
  bool fail(const QString& reason);

  Limits limits_;
  PageLimits pageLimits_;
  bool open_ = false;
  QString error_;
  QByteArray stored_;   // the file itself: section 0 lies in it
  QByteArray content_;  // section 1, unpacked
  qint64 storedBase_ = 0;
  QHash<QString, Object> objects_;  // by lower-case path
  QStringList normal_;  // normal files in directory order
  QString path_;
  QString title_;
  QString defaultTopic_;
  QString contentsFile_;
  QString indexFile_;
  QList<Entry> contents_;
  QList<Entry> index_;
};

}  // namespace velmora

#pragma once
// Read access to a compiled HTML help file (.chm) through chmlib, plus the
// lookups the help viewer needs: default topic, title, table of contents,
// keyword index and page titles.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct chmFile;

namespace velmora {

class ChmArchive {
 public:
  // One line of the table of contents or of the keyword index.
  struct Entry {
    QString name;   // shown text; the keyword in the index
    QString local;  // object path with a leading '/', may carry "#anchor"
    int depth = 0;  // nesting level, 0 at the top
  };

  ChmArchive();
  ~ChmArchive();
  ChmArchive(const ChmArchive&) = delete;
  ChmArchive& operator=(const ChmArchive&) = delete;

  // Opens the file and reads its system data, contents and index. Closes a
  // previously opened file first. False when the file is missing or no CHM.
  bool open(const QString& path);
  void close();
  bool isOpen() const { return file_ != nullptr; }
  QString path() const { return path_; }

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
  // Decodes a page or sitemap: a BOM or meta charset of UTF-8 gives UTF-8,
  // anything else is read as windows-1252.
  static QString decodeText(const QByteArray& bytes);
  static QString decodeEntities(const QString& text);

 private:
  static QList<Entry> parseSitemap(const QString& html);
  void readSystem();

  chmFile* file_ = nullptr;
  QString path_;
  QString title_;
  QString defaultTopic_;
  QString contentsFile_;
  QString indexFile_;
  QList<Entry> contents_;
  QList<Entry> index_;
};

}  // namespace velmora

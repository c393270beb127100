// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The in-program help viewer: a top-level window that shows a compiled HTML
// help file (.chm) with a table of contents, a keyword index, links and a
// back button. Pages are served to a QTextBrowser under the "chm:" scheme,
// so it shows an HTML4/CSS subset without scripts.
//
// Topic and keyword lookups (see ChmArchive::findTopic / findKeyword):
//   showTopic("Willkommen")   contents entry or page <title> "Willkommen",
//                             or a page path such as "willkommen.htm"
//   showKeyword("Wilkommen")  first target of that keyword in the index
#include <QImage>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include "app/help/ChmArchive.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora {

// Serves the pages, stylesheets and images of one ChmArchive as "chm:/path".
class ChmBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit ChmBrowser(const ChmArchive& archive, QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
  static QImage boundedImage(const QByteArray& data);

 private:
  const ChmArchive& archive_;
  QUrl page_;  // the page last loaded
};

class HelpViewer : public QWidget {
  Q_OBJECT
 public:
  explicit HelpViewer(QWidget* parent = nullptr);
  ~HelpViewer() override;

  // Opens a help file and fills contents and index; shows no page yet and
  // does not show the window. False (and nothing open) when unreadable.
  bool openFile(const QString& chmPath);
  bool isFileOpen() const { return archive_.isOpen(); }
  QString filePath() const { return archive_.path(); }

  // Navigate and bring the window to the front. False, with nothing
  // changed, when no file is open or the topic/keyword is unknown.
  bool showTopic(const QString& topic);
  bool showKeyword(const QString& keyword);
  bool showDefaultTopic();

  // What a click on a link does: "chm:" and relative links navigate inside
  // the file, other schemes go to the desktop. False when the target is missing.
  bool followLink(const QUrl& link);
  bool back();
  bool canGoBack() const;

  QString currentTitle() const;  // <title> of the shown page
  QString currentPage() const;   // object path of the shown page, e.g. "/willkommen.htm"
  ChmBrowser* browser() const { return browser_; }
  const ChmArchive& archive() const { return archive_; }

  // Closes the window and the file (the help system's quit command).
  void quit();

 signals:
  void pageChanged(const QString& title);
  // A page that cannot be shown in bounded time; reason as in
  // ChmArchive::pageTrouble.
  void pageRefused(const QString& reason);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void placeOnScreen();
  // Names for screen readers; the buttons and tabs are named by their captions.
  void nameForScreenReaders();
  void connectControls();
  bool showPage(const QString& objectPath);
  void present();
  void fillContents();
  void fillIndex();
  void filterIndex(const QString& text);
  void onSourceChanged(const QUrl& url);
  static QUrl pageUrl(const QString& objectPath);

  ChmArchive archive_;
  ChmBrowser* browser_ = nullptr;
  QToolButton* backButton_ = nullptr;
  QToolButton* forwardButton_ = nullptr;
  QToolButton* homeButton_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QTreeWidget* contentsTree_ = nullptr;
  QLineEdit* indexFilter_ = nullptr;
  QListWidget* indexList_ = nullptr;
};

}  // namespace velmora

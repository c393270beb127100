// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/help/HelpViewer.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QMargins>
#include <QScreen>
#include <QScrollBar>
#include <QListWidget>
#include <QSignalBlocker>
#include <QKeyEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace velmora {

namespace {
// Item data role under which tree and list items carry their target object path. The target may
// include a "#anchor", which onSourceChanged strips before comparing.
constexpr int kLocalRole = Qt::UserRole + 1;
// Room for the frame and title bar the window manager adds around the window.
constexpr QMargins kFrameAllowance(8, 32, 8, 8);
// Kept in lower case because QUrl::scheme() returns lower case and is compared with it directly.
const QString kScheme = QStringLiteral("chm");

// A path without '#' comes back whole, so callers need not test for an anchor first.
QString withoutAnchor(const QString& objectPath) { return objectPath.section(u'#', 0, 0); }
}  // namespace

ChmBrowser::ChmBrowser(const ChmArchive& archive, QWidget* parent)
    : QTextBrowser(parent), archive_(archive) {
  // Links are followed by HelpViewer::followLink, which knows the archive.
  setOpenLinks(false);
  setOpenExternalLinks(false);
}

// QTextBrowser calls this for the page itself and then for what the page names. A relative name is
// resolved against the page being loaded: "style.css" on chm:/a/b.htm becomes chm:/a/style.css. An
// invalid QVariant means the resource is missing.
QVariant ChmBrowser::loadResource(int type, const QUrl& name) {
  // A page's stylesheets load while it is parsed, before source() names it.
  const QUrl url = name.isRelative() ? (page_.isValid() ? page_ : source()).resolved(name) : name;
  if (url.scheme() != kScheme) return {};  // never read local or remote files
  // Decoded fully, so that a link written with "%20" finds an object whose name holds a space.
  const auto data = archive_.read(url.path(QUrl::FullyDecoded));
  if (!data) return {};
  switch (type) {
    case QTextDocument::HtmlResource:
      // Must be set before the text is returned: parsing starts afterwards, and the stylesheets it
      // asks for are resolved against this URL.
      page_ = url;
      return ChmArchive::breakLongWords(ChmArchive::decodeText(*data));
    case QTextDocument::StyleSheetResource:
      // A refused stylesheet is only left out; the page still shows, without that styling.
      if (!ChmArchive::stylesheetTrouble(*data, ChmArchive::PageLimits()).isEmpty()) return {};
      return ChmArchive::decodeText(*data);
    case QTextDocument::ImageResource:
      return boundedImage(*data);
    default:
      return {};
  }
}

// An image is decoded here, in a format without scripts or vectors, and
// only when its size is one a page shows: a few bytes can state a picture of
// gigabytes. Anything else shows as a missing image.
QImage ChmBrowser::boundedImage(const QByteArray& data) {
  constexpr int kLargestSide = 8192;
  // 16 << 20 is 16,777,216 pixels. An 8192 x 2048 picture just fits; 8192 x 8192 passes the side
  // limit but is refused here.
  constexpr qint64 kMostPixels = 16 << 20;
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  static const QList<QByteArray> formats = {"png", "jpeg", "gif", "bmp"};
  // Content that no image plugin recognises gives an empty format name, which is not in the list
  // either.
  if (!formats.contains(reader.format())) return {};
  // Asked before read(), so an oversized picture is refused without its pixels being decoded. A
  // format handler that cannot tell the size yields an invalid one, and that is refused too.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kLargestSide || size.height() > kLargestSide ||
      qint64(size.width()) * size.height() > kMostPixels)
    return {};
  return reader.read();
}

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("HelpViewer"));
  setWindowTitle(QStringLiteral("Hilfe"));
  placeOnScreen();

  // The browser keeps a reference to the member archive_, so a file opened later is served without
  // connecting the two again.
  browser_ = new ChmBrowser(archive_, this);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));

  backButton_ = new QToolButton(this);
  backButton_->setText(QStringLiteral("Zurück"));
  backButton_->setObjectName(QStringLiteral("HelpBack"));
  forwardButton_ = new QToolButton(this);
  forwardButton_->setText(QStringLiteral("Vorwärts"));
  forwardButton_->setObjectName(QStringLiteral("HelpForward"));
  homeButton_ = new QToolButton(this);
  homeButton_->setText(QStringLiteral("Startseite"));
  homeButton_->setObjectName(QStringLiteral("HelpHome"));
  // There is no history yet. The availability signals wired in connectControls switch both buttons
  // from here on.
  backButton_->setEnabled(false);
  forwardButton_->setEnabled(false);

  contentsTree_ = new QTreeWidget(this);
  contentsTree_->setHeaderHidden(true);
  indexFilter_ = new QLineEdit(this);
  indexList_ = new QListWidget(this);
  auto* indexPage = new QWidget(this);
  auto* indexLayout = new QVBoxLayout(indexPage);
  indexLayout->setContentsMargins(0, 0, 0, 0);
  indexLayout->addWidget(indexFilter_);
  indexLayout->addWidget(indexList_);
  tabs_ = new QTabWidget(this);
  tabs_->addTab(contentsTree_, QStringLiteral("Inhalt"));
  tabs_->addTab(indexPage, QStringLiteral("Index"));

  auto* splitter = new QSplitter(this);
  splitter->setObjectName(QStringLiteral("HelpSplitter"));
  splitter->addWidget(tabs_);
  splitter->addWidget(browser_);
  // Index 1 is the browser: it takes the extra width when the window grows, while the tabs keep
  // theirs.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({240, 660});

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(backButton_);
  buttons->addWidget(forwardButton_);
  buttons->addWidget(homeButton_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(splitter, 1);

  // Both calls dereference the widgets made above, so they have to come last.
  nameForScreenReaders();
  connectControls();
}

// At most the screen's free area, in its middle.
void HelpViewer::placeOnScreen() {
  // 900 x 640 does not fit a 1024 x 600 screen.
  QSize size(900, 640);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect free = screen->availableGeometry();
    const QSize frame(kFrameAllowance.left() + kFrameAllowance.right(),
                      kFrameAllowance.top() + kFrameAllowance.bottom());
    // On a 1024 x 600 screen that is wholly free, the frame takes 16 x 40, leaving 1008 x 560. The
    // window becomes 900 x 560 and its frame's corner goes to (54, 0).
    size = size.boundedTo(free.size() - frame);
    // move() places the frame's corner.
    move(free.topLeft() + QPoint((free.width() - size.width() - frame.width()) / 2,
                                 (free.height() - size.height() - frame.height()) / 2));
  }
  // Without a primary screen the size stays 900 x 640 and the window system picks the position.
  resize(size);
}

void HelpViewer::nameForScreenReaders() {
  browser_->setAccessibleName(QStringLiteral("Hilfeseite"));
  contentsTree_->setObjectName(QStringLiteral("HelpContents"));
  contentsTree_->setAccessibleName(QStringLiteral("Inhalt"));
  indexFilter_->setObjectName(QStringLiteral("HelpIndexFilter"));
  indexFilter_->setAccessibleName(QStringLiteral("Stichwort suchen"));
  indexList_->setObjectName(QStringLiteral("HelpIndex"));
  indexList_->setAccessibleName(QStringLiteral("Index"));
  tabs_->setObjectName(QStringLiteral("HelpTabs"));
  tabs_->setAccessibleName(QStringLiteral("Inhalt und Index"));
  browser_->verticalScrollBar()->setAccessibleName(QStringLiteral("Bildlauf senkrecht"));
  browser_->horizontalScrollBar()->setAccessibleName(QStringLiteral("Bildlauf waagrecht"));
}

void HelpViewer::connectControls() {
  connect(backButton_, &QToolButton::clicked, this, [this] { back(); });
  connect(forwardButton_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
  connect(homeButton_, &QToolButton::clicked, this, [this] { showDefaultTopic(); });
  // The browser does not navigate by itself, since its constructor turned setOpenLinks off; this
  // connection is what makes a click on a link work.
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { followLink(url); });
  connect(browser_, &QTextBrowser::sourceChanged, this, &HelpViewer::onSourceChanged);
  // sourceChanged comes before the history is updated, so the buttons follow these.
  connect(browser_, &QTextBrowser::backwardAvailable, backButton_, &QToolButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forwardButton_, &QToolButton::setEnabled);
  connect(contentsTree_, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item) { showPage(item->data(0, kLocalRole).toString()); });
  // Activation may need a double click or Enter, depending on the platform; this makes a single
  // click enough.
  connect(contentsTree_, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item) { showPage(item->data(0, kLocalRole).toString()); });
  connect(indexList_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { showPage(item->data(kLocalRole).toString()); });
  // textEdited reports typing only, so the clear() in fillIndex does not start a search.
  connect(indexFilter_, &QLineEdit::textEdited, this, &HelpViewer::filterIndex);
  connect(indexFilter_, &QLineEdit::returnPressed, this, [this] {
    if (auto* item = indexList_->currentItem()) showPage(item->data(kLocalRole).toString());
  });
}

HelpViewer::~HelpViewer() = default;

bool HelpViewer::openFile(const QString& chmPath) {
  // Text and history go before the archive changes, so Back cannot lead to a page of the previous
  // file.
  browser_->clear();
  browser_->clearHistory();
  const bool ok = archive_.open(chmPath);
  setWindowTitle(ok && !archive_.title().isEmpty() ? archive_.title() : QStringLiteral("Hilfe"));
  // Both lists are refilled after a failed open as well; otherwise they would keep offering the
  // previous file's entries.
  fillContents();
  fillIndex();
  return ok;
}

bool HelpViewer::showTopic(const QString& topic) {
  // An empty path means not found. The window is then neither navigated nor raised.
  const QString path = archive_.findTopic(topic);
  return !path.isEmpty() && showPage(path);
}

bool HelpViewer::showKeyword(const QString& keyword) {
  const QString path = archive_.findKeyword(keyword);
  return !path.isEmpty() && showPage(path);
}

bool HelpViewer::showDefaultTopic() {
  return showPage(archive_.defaultTopic());
}

bool HelpViewer::followLink(const QUrl& link) {
  // Resolved against the shown page: from chm:/a/b.htm, "c.htm#x" becomes chm:/a/c.htm#x, and a
  // bare "#x" stays on the same page.
  QUrl url = link.isRelative() ? browser_->source().resolved(link) : link;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("ms-its") || scheme == QLatin1String("mk") ||
      scheme == QLatin1String("its")) {
    // Links into "file.chm::/page.htm" are taken to mean this file.
    url = pageUrl(ChmArchive::normalisePath(link.toString()));
  } else if (scheme != kScheme) {
    // The result is the desktop's answer to the request; the shown page stays as it is.
    return QDesktopServices::openUrl(url);
  }
  QString path = url.path(QUrl::FullyDecoded);
  // showPage takes path and anchor as one string, so the two parts are joined again here; pageUrl
  // splits them later.
  if (url.hasFragment()) path += u'#' + url.fragment(QUrl::FullyDecoded);
  return showPage(path);
}

bool HelpViewer::back() {
  if (!browser_->isBackwardAvailable()) return false;
  browser_->backward();
  return true;
}

bool HelpViewer::canGoBack() const { return browser_->isBackwardAvailable(); }

QString HelpViewer::currentTitle() const {
  // Empty until a first page has been set as the source.
  return browser_->source().isValid() ? browser_->documentTitle() : QString();
}

QString HelpViewer::currentPage() const {
  const QUrl source = browser_->source();
  return source.scheme() == kScheme ? source.path(QUrl::FullyDecoded) : QString();
}

// The window object survives this, and openFile can be called on it again. The lists are filled
// after the archive is closed, so that they reflect the closed state.
void HelpViewer::quit() {
  close();
  browser_->clear();
  browser_->clearHistory();
  archive_.close();
  fillContents();
  fillIndex();
}

bool HelpViewer::showPage(const QString& objectPath) {
  // The anchor is cut off for the lookup because it names a place within a page and not an object
  // in the archive.
  if (!archive_.isOpen() || !archive_.contains(withoutAnchor(objectPath))) return false;
  // The file's pages were checked when it was opened; a link may lead to
  // any other object.
  const QString trouble = ChmArchive::pageTrouble(archive_.read(withoutAnchor(objectPath)).value_or(QByteArray()));
  // A non-empty text is the reason for refusal. It goes out as a signal, and the page shown so far
  // stays.
  if (!trouble.isEmpty()) {
    emit pageRefused(trouble);
    return false;
  }
  // The explicit type keeps QTextBrowser from guessing one by the file suffix, so loadResource
  // takes its HTML branch. This also leads to onSourceChanged, which selects the contents entry.
  browser_->setSource(pageUrl(objectPath), QTextDocument::HtmlResource);
  // Reached only after a successful navigation, so a failed lookup does not bring up the window.
  present();
  return true;
}

void HelpViewer::present() {
  show();
  raise();
  activateWindow();
}

void HelpViewer::fillContents() {
  contentsTree_->clear();
  QList<QTreeWidgetItem*> parents;
  // The flat list becomes a tree by way of a stack of open ancestors. With depths 0, 1, 2, 1 the
  // fourth entry finds three items on the stack, drops two and goes under the first. An entry that
  // skips a level hangs under the one before it.
  for (const ChmArchive::Entry& e : archive_.contents()) {
    while (parents.size() > e.depth) parents.removeLast();
    auto* item = parents.isEmpty() ? new QTreeWidgetItem(contentsTree_)
                                   : new QTreeWidgetItem(parents.last());
    item->setText(0, e.name);
    item->setData(0, kLocalRole, e.local);
    parents.append(item);
  }
  bool nested = false;
  for (const ChmArchive::Entry& e : archive_.contents()) nested = nested || e.depth > 0;
  // A flat table of contents needs no expand controls, so the space for them is dropped.
  contentsTree_->setRootIsDecorated(nested);
  contentsTree_->expandAll();
}

void HelpViewer::fillIndex() {
  indexList_->clear();
  indexFilter_->clear();
  for (const ChmArchive::Entry& e : archive_.index()) {
    // Passing the list as parent appends the item, so rows keep the archive's index order.
    auto* item = new QListWidgetItem(e.name, indexList_);
    item->setData(kLocalRole, e.local);
  }
}

void HelpViewer::filterIndex(const QString& text) {
  // Nothing is hidden: the first row that starts with the text becomes current, whatever its case,
  // and Enter in the field then opens it. Empty text matches row 0; without a match the earlier
  // row stays current.
  for (int i = 0; i < indexList_->count(); ++i) {
    if (indexList_->item(i)->text().startsWith(text, Qt::CaseInsensitive)) {
      indexList_->setCurrentRow(i);
      indexList_->scrollToItem(indexList_->item(i), QAbstractItemView::PositionAtTop);
      return;
    }
  }
}

void HelpViewer::onSourceChanged(const QUrl& url) {
  const QString page = withoutAnchor(url.path(QUrl::FullyDecoded));
  QTreeWidgetItemIterator it(contentsTree_);
  // Walks the tree from top to bottom, so the first of several entries for one page is selected. A
  // page without an entry leaves the selection alone.
  for (; *it; ++it) {
    if (withoutAnchor((*it)->data(0, kLocalRole).toString()).compare(page, Qt::CaseInsensitive) == 0) {
      const QSignalBlocker block(contentsTree_);
      contentsTree_->setCurrentItem(*it);
      // Leaves only the loop; pageChanged is emitted whether or not an entry matched.
      break;
    }
  }
  emit pageChanged(currentTitle());
}

QUrl HelpViewer::pageUrl(const QString& objectPath) {
  QUrl url;
  url.setScheme(kScheme);
  // Decoded mode takes the path literally, so a '%' in an object name stays a '%'. It is the
  // counterpart of the FullyDecoded reads elsewhere.
  url.setPath(withoutAnchor(objectPath), QUrl::DecodedMode);
  // In "/willkommen.htm#oben" the mark is at 15, so the fragment starts at 16 and is "oben".
  const qsizetype hash = objectPath.indexOf(u'#');
  if (hash >= 0) url.setFragment(objectPath.mid(hash + 1), QUrl::DecodedMode);
  return url;
}

void HelpViewer::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window, as in most viewers; a control that uses the
  // key (an open drop-down) has taken it before.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  // Other keys, and Escape with a modifier, get the default handling.
  QWidget::keyPressEvent(event);
}

}  // namespace velmora

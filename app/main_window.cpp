/*
 * Builds the main window's widgets, forwards what the user does to the controller, and paints what
 * the controller sends back. The constructor assembles a header and two panes (code entry and
 * footage work), connects the signals and attaches the window last; from then on the controller
 * drives the display through the Show and Set methods. ShowView applies a whole view at once,
 * while rows, meter, status, speed and notes arrive through calls of their own. The upload figures
 * and the job's progress share one bar, and jobBar_ decides which of them it shows. The controller
 * has to outlive the window, because the destructor still calls Detach on it.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/about.h"
#include "app/controller.h"
#include "app/texts.h"
#include "app/upload_limit_link.h"

namespace torvan::app {
namespace {

QColor ToQColor(Rgb c) { return QColor(c.R, c.G, c.B); }

// Where the fonts of the window are missing (anywhere but Windows), the
// nearest installed faces stand in.
void AddFontSubstitutes() {
  // A static local is initialised once, so the substitutes are registered a single time however
  // many windows are built. The lambda's return value exists just to give the static something to
  // hold.
  static const bool done = [] {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Liberation Sans")});
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                QStringLiteral("Noto Sans Mono")});
    return true;
  }();
  (void)done;
}

// Hands back the pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <class W>
W* Named(W* widget, const char* objectName, const QString& accessibleName) {
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setAccessibleName(accessibleName);
  return widget;
}

// Plain text format keeps markup literal: text such as "<b>x</b>" appears as typed instead of
// being rendered. Word wrap is on by default here, and the labels that must stay on one line
// switch it off after the call.
QLabel* Label(const char* objectName, const QString& text, const QString& accessibleName = {}) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  // A label with a fixed name shows changing text: the name says what it is.
  if (!accessibleName.isEmpty()) label->setAccessibleDescription(accessibleName);
  return Named(label, objectName, accessibleName.isEmpty() ? text : accessibleName);
}

// Changes one role in a copy of the widget's palette and sets it back, so its other colours stay
// as they were. WindowText is the role a QLabel draws its text with.
void Colour(QWidget* w, Rgb c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, ToQColor(c));
  w->setPalette(p);
}

// A label whose text changes: a screen reader hears what it shows as its
// name (`what` while it shows nothing), and `what` as its description.
void ShowText(QLabel* label, const QString& text, const QString& what) {
  label->setText(text);
  label->setAccessibleName(text.isEmpty() ? what : text);
  label->setAccessibleDescription(what);
}

// The accessible name is a copy of the text made now. Code that changes the text later has to set
// the name again, as ShowView does for makeBtn_.
QPushButton* Button(const char* objectName, const QString& text) {
  return Named(new QPushButton(text), objectName, text);
}

// A row or column with no outer margins.
template <class Layout>
Layout* Bare(Layout* layout) {
  // Qt gives a widget's top-level layout margins from the style. Zeroing them lines the panes up
  // with the header, inside the outer column's 16 pixel margins.
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

}  // namespace

// Widgets are created without a parent in most places: adding them to a layout that is installed
// on a widget hands them to that widget, so the window ends up owning them and nothing here is
// deleted by hand.
MainWindow::MainWindow(Controller& controller) : app_(controller) {
  // Comes before the first QFont below, so the substitutes are registered when those fonts are
  // resolved.
  AddFontSubstitutes();
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(kAppTitle);
  setAccessibleName(kAppTitle);
  resize(980, 680);
  setMinimumSize(760, 520);
  // Without this Qt delivers no drag or drop events, and dragEnterEvent and dropEvent would not
  // run.
  setAcceptDrops(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(8);

  // Header: product name, order reference, "Use another code".
  auto* header = Bare(new QHBoxLayout);
  auto* brand = Label("brand", QStringLiteral("TORVAN DEDUD CUT"));
  brand->setWordWrap(false);
  brand->setFont(QFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
  Colour(brand, kAccent);
  header->addWidget(brand);
  // Doubles as the demo switch: a non-empty code adds the title suffix, the header mark and the
  // hint in the code pane.
  const std::string& demoCode = controller.Options().DemoCode;
  if (!demoCode.empty()) {
    setWindowTitle(QString(kAppTitle) + QStringLiteral(" (demo)"));
    auto* demo = Label("demoMark", QString::fromUtf8("Demo \xE2\x80\x94 nothing leaves this computer"));
    demo->setWordWrap(false);
    Colour(demo, kAccent);
    header->addSpacing(12);
    header->addWidget(demo);
  }
  header->addStretch(1);
  ref_ = Label("ref", QString(), QStringLiteral("Order reference"));
  ref_->setWordWrap(false);
  Colour(ref_, kMuted);
  header->addWidget(ref_);
  changeBtn_ = Button("changeBtn", QStringLiteral("Use another code"));
  changeBtn_->hide();
  header->addWidget(changeBtn_);
  auto* aboutLink = NewAboutLink(this);
  header->addSpacing(8);
  header->addWidget(aboutLink);
  column->addLayout(header);

  step_ = Label("step", QString(), QStringLiteral("Step"));
  step_->setFont(QFont(QStringLiteral("Segoe UI"), 14, QFont::Bold));
  column->addWidget(step_);
  detail_ = Label("detail", QString(), QStringLiteral("Details"));
  Colour(detail_, kMuted);
  column->addWidget(detail_);

  // The code pane.
  codePane_ = Named(new QWidget, "codePane", QStringLiteral("Order code"));
  auto* code = Bare(new QVBoxLayout(codePane_));
  code->addWidget(Label("codePrompt", QStringLiteral("Enter the code from your email or the payment page:")));
  auto* codeRow = Bare(new QHBoxLayout);
  codeEdit_ = Named(new QLineEdit, "codeEdit", QStringLiteral("Order code"));
  codeEdit_->setFont(QFont(QStringLiteral("Consolas"), 13));
  // The placeholder's form is 23 characters long (four groups of five and three hyphens), so 40
  // leaves 17 to spare for stray characters. QLineEdit cuts off longer input.
  codeEdit_->setMaxLength(40);
  codeEdit_->setPlaceholderText(QStringLiteral("ABCDE-FGHJK-LMNPQ-RSTUV"));
  codeRow->addWidget(codeEdit_);
  codeBtn_ = Button("codeBtn", QStringLiteral("Start"));
  codeRow->addWidget(codeBtn_);
  code->addLayout(codeRow);
  // The status line where the code pane shows it: "Checking your code…",
  // or why the code is asked for again.
  codeStatus_ = Label("codeStatus", QString(), QStringLiteral("Status"));
  Colour(codeStatus_, kMuted);
  codeStatus_->hide();
  code->addWidget(codeStatus_);
  if (!demoCode.empty()) {
    codeEdit_->setPlaceholderText(QString::fromStdString(demoCode));
    auto* hint = Label("demoCode", QStringLiteral("This is the demo: its code is ") + QString::fromStdString(demoCode) +
                                       QStringLiteral(". Type or paste it, then press Start."));
    // Label text can't be selected by default; this lets the user copy the code with the mouse, as
    // the hint suggests.
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Colour(hint, kAccent);
    code->addWidget(hint);
  }
  auto* buyRow = Bare(new QHBoxLayout);
  // The literal is split after \xA3 because a hex escape takes in the digits that follow it:
  // written together, "\xA325" would be read as one escape and not as the pound sign's last byte
  // and "25".
  auto* noCode = Label("noCode", QString::fromUtf8("No code yet? A rough cut is \xC2\xA3" "25, with no account needed."));
  noCode->setWordWrap(false);
  Colour(noCode, kMuted);
  buyRow->addWidget(noCode);
  auto* buyBtn = Button("buyBtn", QString::fromUtf8("Buy a rough cut\xE2\x80\xA6"));
  buyRow->addWidget(buyBtn);
  auto* lostBtn = Button("lostBtn", QStringLiteral("Lost your code?"));
  buyRow->addWidget(lostBtn);
  buyRow->addStretch(1);
  code->addLayout(buyRow);
  code->addStretch(1);
  // Both panes get the same stretch, and a hidden widget takes no room in a layout, so whichever
  // pane is visible fills the height left over.
  column->addWidget(codePane_, 1);

  // The work pane.
  workPane_ = Named(new QWidget, "workPane", QStringLiteral("Footage"));
  workPane_->hide();
  auto* work = Bare(new QVBoxLayout(workPane_));
  work->setSpacing(8);
  // The footage check's line, over the make button, with the button that
  // opens what each note means.
  auto* notesRow = Bare(new QHBoxLayout);
  // Made directly and not with Label, since it shows a picture and has no text to set up.
  notesMark_ = new QLabel;
  notesMark_->setObjectName(QStringLiteral("notesMark"));
  notesMark_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  notesMark_->setAccessibleName(QStringLiteral("Footage check"));
  notesRow->addWidget(notesMark_);
  notesLine_ = Label("notesLine", QString(), QStringLiteral("Footage check"));
  Colour(notesLine_, kAccent);
  notesRow->addWidget(notesLine_, 1);
  notesBtn_ = Button("notesBtn", QString::fromUtf8("What these notes mean\xE2\x80\xA6"));
  notesBtn_->setToolTip(QStringLiteral("What each note means and what you can do"));
  notesRow->addWidget(notesBtn_);
  // The casts give the braced list one element type; QLabel and QPushButton pointers together
  // would not let the loop deduce it.
  for (QWidget* w : {static_cast<QWidget*>(notesMark_), static_cast<QWidget*>(notesLine_),
                     static_cast<QWidget*>(notesBtn_)}) {
    w->hide();
  }
  work->addLayout(notesRow);
  auto* addRow = Bare(new QHBoxLayout);
  addDirBtn_ = Button("addDirBtn", QString::fromUtf8("Add a footage folder\xE2\x80\xA6"));
  addRow->addWidget(addDirBtn_);
  addFiles_ = Button("addFiles", QString::fromUtf8("Add video files\xE2\x80\xA6"));
  addRow->addWidget(addFiles_);
  meter_ = Label("meter", QString(), QStringLiteral("Footage"));
  meter_->setWordWrap(false);
  addRow->addWidget(meter_);
  addRow->addStretch(1);
  makeBtn_ = Button("makeBtn", QString::fromUtf8("Next: describe your film \xE2\x86\x92"));
  addRow->addWidget(makeBtn_);
  work->addLayout(addRow);

  table_ = Named(new QTableView, "table", QStringLiteral("Clips"));
  // The view does not take ownership of the model. It is a member of the window, and ShowRows
  // replaces its contents in place, so the view never needs another model.
  table_->setModel(&model_);
  table_->setAlternatingRowColors(true);
  table_->setSortingEnabled(false);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setHighlightSections(false);
  // The last column takes the remaining width, which overrides the width the loop below sets for
  // it.
  table_->horizontalHeader()->setStretchLastSection(true);
  for (int c = 0; c < kColumns; ++c) table_->setColumnWidth(c, ColumnWidth(c));
  work->addWidget(table_, 1);

  bar_ = Named(new QProgressBar, "bar", QStringLiteral("Upload progress"));
  // Figures for the bar are in thousandths: 425 fills 42.5 percent of it. QProgressBar ignores a
  // value outside the range and keeps the one before.
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  auto* barRow = Bare(new QHBoxLayout);
  barRow->addWidget(bar_, 1);
  speed_ = Label("speed", QString(), QStringLiteral("Speed and time left"));
  speed_->setWordWrap(false);
  Colour(speed_, kMuted);
  speed_->hide();
  barRow->addWidget(speed_);
  limitLink_ = NewUploadLimitLink(this);
  limitLink_->hide();
  barRow->addWidget(limitLink_);
  work->addLayout(barRow);
  status_ = Label("status", QString(), QStringLiteral("Status"));
  Colour(status_, kMuted);
  work->addWidget(status_);

  auto* resultRow = Bare(new QHBoxLayout);
  saveBtn_ = Button("saveBtn", QString::fromUtf8("Save my rough cut\xE2\x80\xA6"));
  openBtn_ = Button("openBtn", QStringLiteral("Open the folder"));
  claimBtn_ = Button("claimBtn", QString::fromUtf8("Save to a Torvan account\xE2\x80\xA6"));
  reportBtn_ = Button("reportBtn", QStringLiteral("Send report to Torvan"));
  namesBtn_ = Button("namesBtn", QString::fromUtf8("Check the names\xE2\x80\xA6"));
  for (QPushButton* b : {namesBtn_, saveBtn_, openBtn_, claimBtn_, reportBtn_}) {
    b->hide();
    resultRow->addWidget(b);
  }
  resultRow->addStretch(1);
  auto* dropHint = Label("dropHint", QStringLiteral("Drop folders or video files anywhere in this window."));
  dropHint->setWordWrap(false);
  Colour(dropHint, kMuted);
  resultRow->addWidget(dropHint);
  work->addLayout(resultRow);
  column->addWidget(workPane_, 1);

  // Keyboard order: the window top to bottom.
  QWidget* order[] = {changeBtn_, codeEdit_, codeBtn_,  buyBtn,   lostBtn,   addDirBtn_, addFiles_, notesBtn_,
                      makeBtn_,   table_,    namesBtn_, saveBtn_, openBtn_, claimBtn_, reportBtn_};
  // setTabOrder links two widgets at a time, so the 15 entries need 14 calls, the first linking
  // changeBtn_ to codeEdit_. Both widgets must already be in the same window, which is why this
  // follows the adding of the panes. A new control that takes the focus belongs in the array at
  // its place.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // Passing the window as the context object makes Qt drop these connections when it is destroyed,
  // so no lambda runs with a dead window.
  connect(changeBtn_, &QPushButton::clicked, this, [this] { app_.forget(); });
  connect(codeBtn_, &QPushButton::clicked, this, [this] { app_.activate(); });
  connect(codeEdit_, &QLineEdit::returnPressed, this, [this] { app_.activate(); });
  connect(buyBtn, &QPushButton::clicked, this, [this] { app_.openBuyPage(); });
  connect(lostBtn, &QPushButton::clicked, this, [this] { app_.openLostCodePage(); });
  connect(addDirBtn_, &QPushButton::clicked, this, [this] { app_.chooseFolder(); });
  connect(addFiles_, &QPushButton::clicked, this, [this] { app_.chooseFiles(); });
  connect(makeBtn_, &QPushButton::clicked, this, [this] { app_.makeDedudCut(); });
  connect(notesBtn_, &QPushButton::clicked, this, [this] { app_.showNotes(); });
  connect(saveBtn_, &QPushButton::clicked, this, [this] { app_.saveResult(); });
  connect(openBtn_, &QPushButton::clicked, this, [this] { app_.openSaved(); });
  connect(claimBtn_, &QPushButton::clicked, this, [this] { app_.claim(); });
  connect(reportBtn_, &QPushButton::clicked, this, [this] { app_.report(); });
  connect(limitLink_, &QLabel::linkActivated, this, [this] {
    // The rows are refreshed only when the dialog function returns true; otherwise the display
    // stays as it is.
    if (AskUploadLimit(this, app_.Dir(), app_.Proc())) app_.refreshRows();
  });
  connect(namesBtn_, &QPushButton::clicked, this, [this] { app_.reopenConfirm(); });
  connect(aboutLink, &QLabel::linkActivated, this, [this] { ShowAbout(this); });

  // Has to stay last: once attached, the controller may call the Show and Set methods, which use
  // the widgets made above. The window is passed twice, as the port to update and as the object
  // sync() posts to.
  app_.Attach(this, this);
}

// The destructor's body runs before the members and child widgets are destroyed, so the controller
// lets go of the window while it is still whole.
MainWindow::~MainWindow() { app_.Detach(); }

// Applies a complete view, so a button's visibility follows from the view alone and not from
// earlier calls. Labels go through ShowText to keep their accessible names in step.
void MainWindow::ShowView(const View& view) {
  codePane_->setVisible(view.CodePane);
  workPane_->setVisible(view.WorkPane);
  changeBtn_->setVisible(view.ChangeButton);
  changeBtn_->setEnabled(view.ChangeEnabled);
  changeBtn_->setToolTip(view.ChangeEnabled ? QString()
                                            : QStringLiteral("Available once your footage has been read."));
  // A view without a reference leaves the label as it was. A reference that is present but empty
  // clears it, and the accessible name falls back to "Order reference".
  if (view.Ref) ShowText(ref_, QText(*view.Ref), QStringLiteral("Order reference"));
  ShowText(step_, QText(view.StepText), QStringLiteral("Step"));
  ShowText(detail_, QText(view.Detail), QStringLiteral("Details"));
  ShowJobBar(view.JobBar);
  // With the pane hidden these controls keep their last state, which can't be seen; the next view
  // that shows the pane sets them again.
  if (view.WorkPane) {
    addDirBtn_->setEnabled(view.AddEnabled);
    addFiles_->setEnabled(view.AddEnabled);
    makeBtn_->setVisible(view.MakeShown);
    makeBtn_->setEnabled(view.MakeEnabled);
    makeBtn_->setToolTip(view.MakeEnabled ? QString() : QStringLiteral("Available once your footage has been read."));
    // The label varies with the view, so the accessible name that Button copied at creation is
    // renewed with it.
    makeBtn_->setText(QText(view.MakeLabel));
    makeBtn_->setAccessibleName(QText(view.MakeLabel));
  }
  namesBtn_->setVisible(view.NamesShown);
  saveBtn_->setVisible(view.SaveShown);
  openBtn_->setVisible(view.OpenShown);
  claimBtn_->setVisible(view.ClaimShown);
  reportBtn_->setVisible(view.ReportShown);
}

// The table is replaced on each call, but the bar moves only when no job figure is held. With
// jobBar_ at 300, a progress of 1000 leaves the bar at 300.
void MainWindow::ShowRows(std::vector<Item> rows, int progress) {
  model_.Reset(std::move(rows));
  if (!jobBar_) bar_->setValue(progress);
}

// Remembers the figure so that later ShowRows calls leave the bar alone. An empty figure gives the
// bar back to the uploads without moving it: the last job value stays until the next ShowRows.
void MainWindow::ShowJobBar(std::optional<int> figure) {
  jobBar_ = figure;
  if (figure) bar_->setValue(*figure);
  bar_->setAccessibleName(figure ? QStringLiteral("Rough cut progress") : QStringLiteral("Upload progress"));
}

void MainWindow::ShowMeter(const std::string& text) { ShowText(meter_, QText(text), QStringLiteral("Footage")); }

// Signed out, the work pane is hidden: the code pane shows the same line.
void MainWindow::SetStatus(const std::string& text) {
  for (QLabel* label : {status_, codeStatus_}) ShowText(label, QText(text), QStringLiteral("Status"));
  codeStatus_->setVisible(!text.empty());
}


// Returns the field's content as UTF-8, just as typed: spaces and letter case are not touched
// here.
std::string MainWindow::CodeText() const { return codeEdit_->text().toStdString(); }
void MainWindow::SetCodeText(const std::string& text) { codeEdit_->setText(QText(text)); }
void MainWindow::SetCodeEnabled(bool enabled) { codeBtn_->setEnabled(enabled); }
void MainWindow::SetSaveEnabled(bool enabled) { saveBtn_->setEnabled(enabled); }
void MainWindow::SetClaimEnabled(bool enabled) { claimBtn_->setEnabled(enabled); }

// The decision is the controller's, which may first ask the user. Ignoring the event keeps the
// window open.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (app_.CloseRequested()) {
    event->accept();
  } else {
    event->ignore();
  }
}

// Qt sends a drop only if the drag was accepted on entry. Any URL gets in at this point; dropEvent
// sorts out which of them are local.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    // Web links are passed over: a drop of two files and one link yields two paths. Folders count
    // as local files too and go through as they are.
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  event->acceptProposedAction();
  if (!paths.empty()) app_.addPaths(std::move(paths));
}

// An empty text hides the limit link as well, so the link is offered just while there is a speed
// to show.
void MainWindow::ShowSpeed(const std::string& text) {
  ShowText(speed_, QText(text), QStringLiteral("Speed and time left"));
  speed_->setVisible(!text.empty());
  limitLink_->setVisible(!text.empty());
}

// An empty line hides the mark, the line and the button together, which closes up the row above
// the add buttons.
void MainWindow::ShowNotes(const std::string& line) {
  ShowText(notesLine_, QText(line), QStringLiteral("Footage check"));
  for (QWidget* w : {static_cast<QWidget*>(notesMark_), static_cast<QWidget*>(notesLine_),
                     static_cast<QWidget*>(notesBtn_)}) {
    w->setVisible(!line.empty());
  }
}

void MainWindow::ShowTaskbar(const Taskbar& taskbar) {
  // Repeated calls with an unchanged state end here, so the platform is not called again for the
  // same picture. taskbar_ holds the last state passed on.
  if (taskbar == taskbar_) return;
  taskbar_ = taskbar;
  platform::ShowTaskbarProgress(static_cast<std::uintptr_t>(winId()), taskbar.Mark, taskbar.Figure);
}

// Draws the user back when something needs them, and does nothing while the window is active and
// not minimised. The text is recorded in calledBack_ before the tray is looked at, so it is kept
// even where no tray message can be shown.
void MainWindow::CallBack(const std::string& text) {
  if (isActiveWindow() && !isMinimized()) return;
  calledBack_.push_back(text);
  QApplication::alert(this);
  if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return;
  // The tray icon is made on first need and then reused; the window is its parent and deletes it.
  // It has to be visible before it can show a message, hence show() first.
  if (!tray_) {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(kAppTitle);
  }
  tray_->show();
  tray_->showMessage(kAppTitle, QString::fromStdString(text), windowIcon());
}

}  // namespace torvan::app

/*
 * Supplies the dialogs the widgets ask for through one replaceable object. GetDialogs hands out
 * the implementation installed with SetDialogs, or the Qt one when none is installed. The Qt
 * implementation opens modal boxes over the active window and translates pipe-separated filters
 * and default extensions into Qt's forms. The scripted one opens nothing: it records each request
 * and takes its answers from queues. In both, a cancelled request returns false and leaves the
 * caller's output string as it was.
 */
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "platform/rtl/Text.h"

namespace widgets {
namespace {

// Owns the installed dialogs; null means the Qt ones are in use. Being a local static, it is built
// on first use, whatever the order of static initialization elsewhere.
std::unique_ptr<IDialogs>& Replacement() {
  static std::unique_ptr<IDialogs> dialogs;
  return dialogs;
}

QString QDialogo(const std::string& text) {
  return QString::fromStdString(text);
}

// Looked up anew for each dialog; it is null when no window of the application is active, and the
// dialog then has no parent.
QWidget* Parent() {
  return QApplication::activeWindow();
}

std::string Title() {
  return QApplication::applicationName().toStdString();
}

// Splits "a|b|c|d" at the pipes (or at another separator).
std::vector<std::string> Pieces(const std::string& text, char separator = '|') {
  // The result has at least one piece, and empty pieces are kept: "a||b" gives "a", "" and "b",
  // and an empty text gives one empty piece. QtFilter relies on this to keep descriptions and
  // patterns paired.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(separator, start);
    out.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

bool FileDialog(const FileDialogOptions& o, bool save, std::string& chosen) {
  QFileDialog dialog(Parent(), QDialogo(o.Title), QDialogo(o.InitialDir));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!o.Filter.empty()) dialog.setNameFilter(QDialogo(QtFilter(o.Filter)));
  if (const std::string suffix = QtDefaultSuffix(o.DefaultExt); !suffix.empty())
    dialog.setDefaultSuffix(QDialogo(suffix));
  if (!o.FileName.empty()) dialog.selectFile(QDialogo(o.FileName));
  // Returns before chosen is assigned, so a cancelled dialog keeps the caller's value.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().front().toStdString();
  return true;
}

}  // namespace

// Callers should fetch the reference for each use, since SetDialogs may replace the object behind
// it.
IDialogs& GetDialogs() {
  static QtDialogs qt;
  if (Replacement()) return *Replacement();
  return qt;
}

std::unique_ptr<IDialogs> SetDialogs(std::unique_ptr<IDialogs> dialogs) {
  // Moved out first, because the assignment below would otherwise destroy the old dialogs. The
  // caller can hand the result back later to restore them; a null result restores the Qt ones.
  auto previous = std::move(Replacement());
  Replacement() = std::move(dialogs);
  return previous;
}

std::string QtFilter(const std::string& filter) {
  const auto parts = Pieces(filter);
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string& desc = parts[i];
    // "*.*" means every file, as it does where these filters come from; Qt's "*.*" would leave
    // out the names without a dot.
    std::string patterns;
    for (const std::string& p : Pieces(parts[i + 1], ';')) {
      const std::string pattern = rtl::Trim(p);
      if (pattern.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += pattern == "*.*" ? "*" : pattern;
    }
    // Adds the lower-case forms, so that "*.XML" also finds "a.xml" where file names are
    // case-sensitive.
    const std::string lower = rtl::AnsiLowerCase(patterns);
    if (lower != patterns) patterns += " " + lower;
    if (!out.empty()) out += ";;";
    // The description usually names the pattern already; Qt reads the patterns from the
    // parentheses, so they are put there whole.
    const size_t paren = desc.find('(');
    out += (paren == std::string::npos ? desc + " " : desc.substr(0, paren)) + "(" + patterns + ")";
  }
  return out;
}

std::string QtDefaultSuffix(const std::string& defaultExt) {
  // A pattern such as "*-cte.xml" gives its extension; what is left of a wildcard would become
  // part of the file's name.
  std::string ext = defaultExt;
  // Keeps what follows the last dot: "*-cte.xml" gives "xml", while "*.*" leaves "*", which the
  // next test turns into no suffix.
  if (const size_t dot = ext.rfind('.'); dot != std::string::npos) ext.erase(0, dot + 1);
  if (ext.find_first_of("*?/") != std::string::npos) return {};
  return QDialogo(ext).toLower().toStdString();
}

void QtDialogs::ShowInformation(const std::string& text) {
  QMessageBox::information(Parent(), QDialogo(Title()), QDialogo(text));
}

void QtDialogs::ShowError(const std::string& text) {
  QMessageBox::critical(Parent(), QDialogo(Title()), QDialogo(text));
}

// No is the default button, so pressing Enter at once refuses; closing the box also counts as No.
bool QtDialogs::AskYesNo(const std::string& text) {
  return QMessageBox::question(Parent(), QDialogo(Title()), QDialogo(text),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool QtDialogs::InputBox(const std::string& title, const std::string& prompt, std::string& value) {
  bool ok = false;
  const QString text = QInputDialog::getText(Parent(), QDialogo(title), QDialogo(prompt),
                                             QLineEdit::Normal, QDialogo(value), &ok);
  // An empty text confirmed with OK is an answer too: value becomes empty and the result is true.
  if (ok) value = text.toStdString();
  return ok;
}

bool QtDialogs::OpenFile(const FileDialogOptions& options, std::string& chosen) {
  return FileDialog(options, false, chosen);
}

bool QtDialogs::SaveFile(const FileDialogOptions& options, std::string& chosen) {
  return FileDialog(options, true, chosen);
}

bool QtDialogs::SelectFolder(const std::string& title, const std::string& start,
                             std::string& chosen) {
  // Qt's own folder dialog offers "Create New Folder", which asks before it makes one.
  const QString folder =
      QFileDialog::getExistingDirectory(Parent(), QDialogo(title), QDialogo(start));
  if (folder.isEmpty()) return false;
  chosen = folder.toStdString();
  return true;
}

void ScriptedDialogs::ShowInformation(const std::string& text) {
  Shown.push_back({"information", text});
}

void ScriptedDialogs::ShowError(const std::string& text) {
  Shown.push_back({"error", text});
}

bool ScriptedDialogs::AskYesNo(const std::string& text) {
  Shown.push_back({"yesno", text});
  // A script that has run out answers no, so an unexpected question never confirms anything.
  if (YesNoAnswers.empty()) return false;
  const bool yes = YesNoAnswers.front();
  YesNoAnswers.pop_front();
  return yes;
}

// An empty optional in the queue stands for a cancelled dialog. It is used up like any answer but
// leaves value alone; an exhausted queue also reads as cancelled.
bool ScriptedDialogs::Answer(std::deque<std::optional<std::string>>& queue, std::string& value) {
  if (queue.empty()) return false;
  auto answer = std::move(queue.front());
  queue.pop_front();
  if (!answer) return false;
  value = std::move(*answer);
  return true;
}

bool ScriptedDialogs::InputBox(const std::string& title, const std::string& prompt,
                               std::string& value) {
  Shown.push_back({"input", prompt});
  return Answer(InputAnswers, value);
}

bool ScriptedDialogs::OpenFile(const FileDialogOptions& options, std::string& chosen) {
  Shown.push_back({"open", options.Title});
  LastFileOptions = options;
  // Open, save and folder requests share this one queue, so the answers must be queued in the
  // order the dialogs will appear.
  return Answer(FileAnswers, chosen);
}

bool ScriptedDialogs::SaveFile(const FileDialogOptions& options, std::string& chosen) {
  Shown.push_back({"save", options.Title});
  LastFileOptions = options;
  return Answer(FileAnswers, chosen);
}

bool ScriptedDialogs::SelectFolder(const std::string& title, const std::string& start,
                                   std::string& chosen) {
  Shown.push_back({"folder", title});
  return Answer(FileAnswers, chosen);
}

// Asks GetDialogs at each call, so dialogs installed after this object was made are still the ones
// used.
void DialogPrompter::MostrarMensagem(const std::string& texto) {
  GetDialogs().ShowInformation(texto);
}

bool DialogPrompter::PerguntarSimNao(const std::string& texto) {
  return GetDialogs().AskYesNo(texto);
}

}  // namespace widgets

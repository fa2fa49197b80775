// The one seam through which the program asks and tells the user something: information and
// error boxes, Yes/No questions, input boxes and the file and folder dialogs. The Qt version
// shows real dialogs; the scripted one records what was shown and answers from a script, so
// tests never wait for a person. Texts are UTF-8. GUI thread only.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Prompter.h"

namespace widgets {

// Settings of an open or save dialog. Filter is the pipe-separated list of description and
// pattern pairs ("Arquivos XML (*.XML)|*.XML|Todos os Arquivos (*.*)|*.*"); DefaultExt may
// be written "*.XML", "XML" or as a pattern ("*-cte.xml"), whose extension is taken.
struct FileDialogOptions {
  std::string Title;
  std::string DefaultExt;
  std::string Filter;
  std::string InitialDir;
  std::string FileName;
};

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  virtual void ShowInformation(const std::string& text) = 0;
  virtual void ShowError(const std::string& text) = 0;
  // A confirmation with the buttons Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // An input box starting with `value`; on OK `value` takes the text typed and the result is
  // true, on Cancel `value` is left alone.
  virtual bool InputBox(const std::string& title, const std::string& prompt,
                        std::string& value) = 0;
  // On OK the chosen path goes into `chosen` and the result is true; on Cancel nothing changes.
  virtual bool OpenFile(const FileDialogOptions& options, std::string& chosen) = 0;
  virtual bool SaveFile(const FileDialogOptions& options, std::string& chosen) = 0;
  virtual bool SelectFolder(const std::string& title, const std::string& start,
                            std::string& chosen) = 0;
};

// The process's dialogs. SetDialogs installs a replacement (nullptr restores the Qt dialogs,
// which need a QApplication) and returns the previous replacement.
IDialogs& GetDialogs();
std::unique_ptr<IDialogs> SetDialogs(std::unique_ptr<IDialogs> dialogs);

// Real dialogs, parented to the active window.
class QtDialogs : public IDialogs {
 public:
  void ShowInformation(const std::string& text) override;
  void ShowError(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  bool InputBox(const std::string& title, const std::string& prompt, std::string& value) override;
  bool OpenFile(const FileDialogOptions& options, std::string& chosen) override;
  bool SaveFile(const FileDialogOptions& options, std::string& chosen) override;
  bool SelectFolder(const std::string& title, const std::string& start,
                    std::string& chosen) override;
};

// Records every dialog in Shown and answers from the queues, front first. A question without a
// scripted answer is answered No, and a dialog without one is cancelled.
class ScriptedDialogs : public IDialogs {
 public:
  struct Entry {
    std::string kind;  // "information", "error", "yesno", "input", "open", "save", "folder"
    std::string text;  // the message, prompt or title
    bool operator==(const Entry&) const = default;
  };

  std::vector<Entry> Shown;
  std::deque<bool> YesNoAnswers;
  // nullopt cancels.
  std::deque<std::optional<std::string>> InputAnswers;
  std::deque<std::optional<std::string>> FileAnswers;  // open, save and folder dialogs
  // The options of the last open or save dialog.
  FileDialogOptions LastFileOptions;

  void ShowInformation(const std::string& text) override;
  void ShowError(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  bool InputBox(const std::string& title, const std::string& prompt, std::string& value) override;
  bool OpenFile(const FileDialogOptions& options, std::string& chosen) override;
  bool SaveFile(const FileDialogOptions& options, std::string& chosen) override;
  bool SelectFolder(const std::string& title, const std::string& start,
                    std::string& chosen) override;

 private:
  bool Answer(std::deque<std::optional<std::string>>& queue, std::string& value);
};

// The system's notices (rtl::GetPrompter(), the web-service summaries among them) as
// information boxes of the current dialogs, and its Yes/No questions (the database's repair
// question) as their confirmations.
class DialogPrompter : public rtl::IPrompter {
 public:
  void MostrarMensagem(const std::string& texto) override;
  bool PerguntarSimNao(const std::string& texto) override;
};

// "Desc|pat|Desc2|pat2" in Qt's form "Desc (pat);;Desc2 (pat2)"; a pattern is offered in upper
// and lower case, since file names here are case-sensitive, and "*.*" becomes "*" (every file,
// also those without a dot).
std::string QtFilter(const std::string& filter);

// The suffix a dialog adds to a name typed without one: DefaultExt ("XML"), or what follows the
// last dot of it ("*.XML", "*-cte.xml"), in lower case; nothing when that is a wildcard ("*").
std::string QtDefaultSuffix(const std::string& defaultExt);

}  // namespace widgets

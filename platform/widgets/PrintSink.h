// The workstation's print sink: the report layer's preview, print dialog, printing and progress
// in Qt windows. The preview is a modal window of the prepared pages, from which the operator
// may print; printing draws each page at the printer's resolution and sends it through Qt's
// printer, to the printer chosen (empty: the system's default) or, when the print dialog chose
// "print to file" or OutputFileName is set, to a PDF file (whose texts also lie unseen over the
// drawn pages, so that they can be searched and copied). Progress shows in a small window
// while pages are made and printed; it goes away when control returns to the event loop.
// Install it with report::SetPrintSink once a QApplication exists, and take it out again before
// the QApplication goes. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/report/Printer.h"

class QPrinter;

namespace widgets {

class QtPrintSink : public report::IPrintSink {
 public:
  QtPrintSink();
  ~QtPrintSink() override;

  // Shows the pages in a modal window until the operator closes it. Its "Imprimir" button
  // prints through the print dialog (when the report asks for one) with report::Printer()'s
  // choice, which the dialog updates.
  void Preview(const report::TReport& report) override;
  // Raises rtl::Exception when the printer does not exist or cannot be started, when the copies
  // are more than the print dialog offers (999), or when no page of the document lies in the
  // pages the print dialog chose; a copy count below 1 prints one copy. A print that follows
  // the print dialog keeps what the dialog chose besides the printer and the copies: the pages,
  // collation, the last page first, and the printer's own settings.
  void Print(const report::TReport& report, const std::string& printer, int copies) override;
  bool PrintDialog(std::string& printer, int& copies) override;
  void Progress(const std::string& title, int page) override;

  // When not empty, prints go to this PDF file instead of a printer.
  std::string OutputFileName;
  // Dots per inch of printed pages; 0 takes the printer's own, and 300 for a file.
  int Resolution = 0;

 private:
  class ProgressWindow;
  void ShowProgress(const std::string& title, const std::string& text);
  void HideProgress();

  std::unique_ptr<ProgressWindow> progress_;
  // The file that the print dialog's "print to file" chose, and the printer as the dialog left
  // it, for the print that follows it.
  std::string dialogFile_;
  std::unique_ptr<QPrinter> dialogPrinter_;
};

}  // namespace widgets

// Seams between reports and whatever shows or prints them. The workstation installs a sink that
// opens its preview window, print dialog and progress window and talks to the printers; the
// default sink is headless and only records each job, so reports run in tests and services.
// Everything here is used from the GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace report {

class TReport;

// The process-wide printer choice: it outlives every report, so a printer picked for one print
// stays chosen for the next.
struct TPrinterChoice {
  std::string PrinterName;  // empty: the system's default printer
  int Copies = 1;
};
TPrinterChoice& Printer();

class IPrintSink {
 public:
  virtual ~IPrintSink() = default;
  // Shows the prepared report modally; returns when the operator closes it.
  virtual void Preview(const TReport& report) = 0;
  // Sends the prepared report to a printer.
  virtual void Print(const TReport& report, const std::string& printer, int copies) = 0;
  // Lets the operator change the printer and copies; false when the print is cancelled.
  virtual bool PrintDialog(std::string& printer, int& copies) = 0;
  // Progress while a report is prepared or exported, once per finished page.
  virtual void Progress(const std::string& title, int page) = 0;
};

// One job as the headless sink saw it.
struct TPrintJob {
  enum class Kind { Preview, Print } JobKind = Kind::Print;
  std::string Title;
  int Pages = 0;
  std::string PrinterName;
  int Copies = 0;
};

class TRecordingSink : public IPrintSink {
 public:
  void Preview(const TReport& report) override;
  void Print(const TReport& report, const std::string& printer, int copies) override;
  bool PrintDialog(std::string& printer, int& copies) override;
  void Progress(const std::string& title, int page) override { ++ProgressCalls; }

  std::vector<TPrintJob> Jobs;
  bool DialogAccepts = true;  // what the dialog answers
  int DialogCalls = 0;
  int ProgressCalls = 0;
};

// The process's sink. SetPrintSink installs a replacement (nullptr restores the headless one)
// and returns the previous replacement, if any.
IPrintSink& GetPrintSink();
std::unique_ptr<IPrintSink> SetPrintSink(std::unique_ptr<IPrintSink> sink);

}  // namespace report

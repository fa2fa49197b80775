/*
 * Holds the printer choice and the current print sink in function-local statics, and records
 * previews and prints as jobs when no replacement is installed.
 */
#include "platform/report/Printer.h"

#include "platform/report/Report.h"

namespace report {
namespace {

// Outlives any replacement, so its recorded jobs and counts are still there once it is restored.
TRecordingSink& Headless() {
  static TRecordingSink sink;
  return sink;
}
std::unique_ptr<IPrintSink>& Installed() {
  static std::unique_ptr<IPrintSink> sink;
  return sink;
}

// Copies stays 0 for a preview; only Print sets it.
TPrintJob Job(TPrintJob::Kind kind, const TReport& report) {
  TPrintJob job;
  job.JobKind = kind;
  job.Title = report.Title;
  job.Pages = static_cast<int>(report.Pages().size());
  return job;
}

}  // namespace

TPrinterChoice& Printer() {
  static TPrinterChoice choice;
  return choice;
}

void TRecordingSink::Preview(const TReport& report) {
  Jobs.push_back(Job(TPrintJob::Kind::Preview, report));
}

void TRecordingSink::Print(const TReport& report, const std::string& printer, int copies) {
  TPrintJob job = Job(TPrintJob::Kind::Print, report);
  job.PrinterName = printer;
  job.Copies = copies;
  Jobs.push_back(std::move(job));
}

bool TRecordingSink::PrintDialog(std::string&, int&) {
  ++DialogCalls;
  return DialogAccepts;
}

IPrintSink& GetPrintSink() {
  if (Installed()) return *Installed();
  return Headless();
}

std::unique_ptr<IPrintSink> SetPrintSink(std::unique_ptr<IPrintSink> sink) {
  // The swap leaves the old sink in the parameter, so destroying the returned pointer invalidates
  // references GetPrintSink gave to it.
  std::swap(Installed(), sink);
  return sink;
}

}  // namespace report

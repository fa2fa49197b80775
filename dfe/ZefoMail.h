// The mail component: composes one message (sender, To, CC, BCC and Reply-To lists, subject,
// plain and HTML bodies, attachments), builds it as MIME and sends it over SMTP, reporting each
// step through its events; or saves the built message to a file or stream.
//
// Threads: a component is used on the thread that owns it. Send(true) sends a clone on a worker
// thread; the workers' sends run one after another under one process-wide lock, and their event
// handlers run on the main thread through the installed dispatcher (see SetMainThreadDispatcher).
// The end of the program waits for running sends.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/Component.h"
#include "platform/mail/Charset.h"
#include "platform/mail/MimeMess.h"
#include "platform/mail/SmtpSend.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/StringList.h"

namespace dfe {

using mail::TMessPriority;
using mail::TMimeChar;

enum class TMailStatus {
  pmsStartProcess,
  pmsConfigHeaders,
  pmsAddingMimeParts,
  pmsLoginSMTP,
  pmsStartSends,
  pmsSendTo,
  pmsSendCC,
  pmsSendBCC,
  pmsSendReplyTo,  // never reported: Reply-To entries are not recipients
  pmsSendData,
  pmsLogoutSMTP,
  pmsDone,
  pmsError
};

class TZefoMail;
using TZefoMailNotify = std::function<void(TZefoMail& Sender)>;
using TZefoOnMailProcess = std::function<void(const TZefoMail& AMail, TMailStatus aStatus)>;
using TZefoOnMailException =
    std::function<void(const TZefoMail& AMail, const std::exception& E, bool& ThrowIt)>;

class TMailAttachment {
 public:
  std::string FileName;
  std::string Description;
  std::string Stream;  // byte string: the whole content

  void Clear();
  void Assign(const TMailAttachment& Source);
};

// Owns its attachments.
class TMailAttachments {
 public:
  TMailAttachment& New();
  int Add(std::unique_ptr<TMailAttachment> Obj);
  int Count() const { return static_cast<int>(items_.size()); }
  // Index checks raise rtl::EListError.
  TMailAttachment& operator[](int Index);
  const TMailAttachment& operator[](int Index) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TMailAttachment>> items_;
};

class TZefoMail : public fiscal::TZefoComponent {
 public:
  TZefoMail();
  ~TZefoMail() override;

  // Server settings, copied into the SMTP client at each send.
  std::string Host = "127.0.0.1";
  std::string Port = "25";
  std::string Username;  // no authentication when empty
  std::string Password;
  bool SetSSL = false;  // TLS from the first byte
  bool SetTLS = false;  // STARTTLS when the server offers it; without it no login is sent
  int32_t TimeOut = 0;  // milliseconds; 0 or less keeps the SMTP client's own (60 s)
  // Tries per SMTP step; 0 counts as 1. The tries of a step share one deadline of TimeOut. A
  // login the server refuses for good (5xx) is not tried again.
  uint8_t Attempts = 3;

  TMessPriority Priority = TMessPriority::MP_normal;  // Clear sets MP_unknown
  bool ReadingConfirmation = false;
  bool IsHTML = false;     // Body is HTML and is sent; without it Body is not sent
  bool UseThread = false;  // what Send() does
  // The sender address. Left empty, the login's Username stands in for it when that is an
  // e-mail address (a message without a sender is refused or bounced); else none is sent.
  std::string From;
  std::string FromName;
  std::string Subject;
  TMimeChar DefaultCharset = TMimeChar::UTF_8;  // charset of the message
  // Charset the texts were given in on the original platform. Texts are UTF-8 here, so they
  // are converted from UTF-8 to DefaultCharset whatever this says; kept for configuration.
  TMimeChar IDECharset = TMimeChar::CP1252;
  int Tag = 0;

  TZefoMailNotify OnBeforeMailProcess;
  TZefoOnMailProcess OnMailProcess;
  TZefoMailNotify OnAfterMailProcess;
  TZefoOnMailException OnMailException;

  mail::TSMTPSend& SMTP() { return *smtp_; }
  mail::TMimeMess& MIMEMess() { return *mime_; }  // its header holds the To and CC lists
  const mail::TMimeMess& MIMEMess() const { return *mime_; }
  TMailAttachments& Attachments() { return attachments_; }
  const TMailAttachments& Attachments() const { return attachments_; }
  rtl::TStringList& Body() { return body_; }
  rtl::TStringList& AltBody() { return altBody_; }
  rtl::TStringList& ReplyTo() { return replyTo_; }
  rtl::TStringList& BCC() { return bcc_; }
  const rtl::TStringList& Body() const { return body_; }
  const rtl::TStringList& AltBody() const { return altBody_; }
  const rtl::TStringList& ReplyTo() const { return replyTo_; }
  const rtl::TStringList& BCC() const { return bcc_; }
  // Text of the last SMTP failure; empty until one happens, never cleared.
  const std::string& GetLastSmtpError() const { return lastSmtpError_; }

  // With a name: one entry `"aName" <aEmail>`; without: aEmail split as AddAddressesToList.
  void AddAddress(const std::string& aEmail, const std::string& aName = "");
  void AddCC(const std::string& aEmail, const std::string& aName = "");
  void AddReplyTo(const std::string& aEmail, const std::string& aName = "");
  void AddBCC(const std::string& aEmail);
  // Cut at the first of ";", "," and "|" found in the text (one entry when none). Delimiters
  // inside a quoted display name, a comment or angle brackets do not cut ("Silva, João"
  // <joao@x> is one entry), unless one of them is left open.
  static void AddAddressesToList(const std::string& aText, rtl::TStringList& aList);

  // Bytes a file attachment may hold; mail servers refuse far less, and a larger file would only
  // exhaust the memory it is built in several times over.
  static constexpr size_t MaxAttachmentBytes = size_t{100} * 1024 * 1024;
  // Failures go through RaiseMailException; a file beyond MaxAttachmentBytes is refused.
  void AddAttachment(const std::string& aFileName, const std::string& aDescription = "");
  // The stream is copied whole from its start; nullptr is refused.
  void AddAttachment(std::istream* aStream, const std::string& aDescription = "");
  void ClearAttachments() { attachments_.Clear(); }

  // Empties the composed message (lists, subject, bodies, attachments, header; Priority
  // becomes MP_unknown). Server settings, sender, flags, charsets, the last SMTP error and the
  // last built message stay.
  void Clear();

  // true: a clone is sent on a worker thread and this returns at once; false: sent here.
  // Failures are raised (see RaiseMailException); the composed message is cleared after a send
  // and after a failed SMTP step. Once the server has accepted the message the send counts as
  // done, whatever the logout meets.
  void Send(bool UseThreadNow);
  void Send() { Send(UseThread); }
  void SendViaSMTP();
  // Builds the message and writes it to the file (when named), then clears.
  void SaveToFile(const std::string& AFileName);
  // Writes the last built message (not rebuilt); false on any failure.
  bool SaveToStream(std::ostream& AStream) const;
  // Byte string: the last built message, lines ended by CR LF.
  const std::string& LastMessage() const { return lastMessage_; }

  // A line break in a header text, or a message the MIME writer refuses, fails through
  // RaiseMailException.
  void BuildMimeMess();
  void MailProcess(TMailStatus aStatus);
  // Source must be a TZefoMail ("Source must be TZefoMail"). The composed message is copied,
  // attachments appended.
  void Assign(const fiscal::TZefoComponent& Source);

  // Without an OnMailException handler, E is raised; with one, the handler decides through
  // ThrowIt (starting true) between E and the silent rtl::EAbort.
  [[noreturn]] void RaiseMailException(const rtl::Exception& E);

 private:
  [[noreturn]] void RaiseSmtpError(const std::string& aText);
  // From, or the Username standing in for an empty From (see From).
  std::string Remetente() const;
  void CheckHeaderTexts();

  std::unique_ptr<mail::TSMTPSend> smtp_;
  std::unique_ptr<mail::TMimeMess> mime_;
  rtl::TStringList body_, altBody_, replyTo_, bcc_;
  TMailAttachments attachments_;
  std::string lastMessage_;
  std::string lastSmtpError_;
};

// Runs `work` on the main thread and returns once it has run there.
using TMainThreadDispatcher = std::function<void(const std::function<void()>& work)>;
// Installs the dispatcher through which worker sends run their event handlers (the workstation
// installs its event loop's); an empty one makes them run on the worker itself. Returns the
// previous one. Once the program is ending, handlers of sends still running are not called.
TMainThreadDispatcher SetMainThreadDispatcher(TMainThreadDispatcher dispatcher);

// A worker thread sending one clone; it owns the clone and itself, and ends on its own.
class TZefoMailThread {
 public:
  // Starts the thread at once.
  static void Start(std::unique_ptr<TZefoMail> clone);

  ~TZefoMailThread();
  TZefoMailThread(const TZefoMailThread&) = delete;
  TZefoMailThread& operator=(const TZefoMailThread&) = delete;

 private:
  explicit TZefoMailThread(std::unique_ptr<TZefoMail> clone);
  void Execute();
  void Synchronize(const std::function<void()>& work);

  std::unique_ptr<TZefoMail> mail_;
  TZefoMailNotify onBefore_, onAfter_;
  TZefoOnMailProcess onProcess_;
  TZefoOnMailException onException_;
  TMailStatus status_ = TMailStatus::pmsStartProcess;
  std::exception_ptr exception_;
  bool throwIt_ = false;
};

// Sends a clone of the component on a new worker thread; the component is left as it was.
// nullptr raises "MailToClone not specified".
void SendMailInThread(TZefoMail* MailToClone);

// Waits until no worker send is running (the program's end does this too).
void WaitForMailThreads();

}  // namespace dfe

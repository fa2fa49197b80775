#include "dfe/ZefoMail.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <istream>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "fiscal/TextUtil.h"
#include "platform/files/FileUtil.h"
#include "platform/mail/MimeTypes.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"

namespace dfe {

namespace {

// The unit's state: the lock that serialises worker sends, the count of running workers and
// the dispatcher. The end of the program waits here for running workers, so none of them
// outlives the lock or the libraries it uses.
class MailUnit {
 public:
  MailUnit() {
    // Initialised before this object is complete, OpenSSL's own clean-up is registered first
    // and therefore runs after the wait below.
    OPENSSL_init_ssl(0, nullptr);
  }
  ~MailUnit() { WaitIdle(true); }

  std::mutex SendLock;  // held by a worker for its whole send

  void Started() {
    std::lock_guard lock(state_);
    ++running_;
  }
  void Finished() {
    std::lock_guard lock(state_);
    --running_;
    idle_.notify_all();
  }
  void WaitIdle(bool ending) {
    std::unique_lock lock(state_);
    if (ending) ending_ = true;
    idle_.wait(lock, [&] { return running_ == 0; });
  }
  TMainThreadDispatcher Dispatcher(bool& ending) {
    std::lock_guard lock(state_);
    ending = ending_;
    return dispatcher_;
  }
  TMainThreadDispatcher SetDispatcher(TMainThreadDispatcher d) {
    std::lock_guard lock(state_);
    std::swap(d, dispatcher_);
    return d;
  }

 private:
  std::mutex state_;
  std::condition_variable idle_;
  int running_ = 0;
  bool ending_ = false;
  TMainThreadDispatcher dispatcher_;
};

MailUnit& Unit() {
  static MailUnit unit;
  return unit;
}

std::string FileNameOnly(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// A composed message is cleared (and a half-done dialogue dropped) however a send ends.
class ClearOnExit {
 public:
  explicit ClearOnExit(TZefoMail& mail) : mail_(mail) {}
  ~ClearOnExit() {
    mail_.SMTP().Abort();
    mail_.Clear();
  }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  TZefoMail& mail_;
};

// The charset a text attachment declares. Its bytes go as they are, so the declaration follows
// them: ASCII fits the message's charset, valid UTF-8 is UTF-8, and other 8-bit text is in the
// message's 8-bit charset or else in the system's code page (files of older systems). Bytes
// 0x80 to 0x9F are controls in the ISO charsets and letters (the euro sign) in the system's
// code page: text holding them is in the code page whatever the message's charset.
TMimeChar CharsetDoAnexo(std::string_view bytes, TMimeChar mensagem) {
  const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return mensagem;
  if (rtl::IsValidUtf8(bytes)) return TMimeChar::UTF_8;
  const bool controlesIso = std::any_of(bytes.begin(), bytes.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 && b <= 0x9F;
  });
  const bool iso = mensagem == TMimeChar::ISO_8859_1 || mensagem == TMimeChar::ISO_8859_15;
  return iso && !controlesIso ? mensagem : TMimeChar::CP1252;
}

}  // namespace

// Attachments ------------------------------------------------------------------------------------

void TMailAttachment::Clear() {
  FileName.clear();
  Description.clear();
  Stream.clear();
}

void TMailAttachment::Assign(const TMailAttachment& Source) {
  if (&Source == this) return;
  Clear();
  FileName = Source.FileName;
  Description = Source.Description;
  Stream = Source.Stream;
}

TMailAttachment& TMailAttachments::New() {
  items_.push_back(std::make_unique<TMailAttachment>());
  return *items_.back();
}

int TMailAttachments::Add(std::unique_ptr<TMailAttachment> Obj) {
  items_.push_back(std::move(Obj));
  return Count() - 1;
}

TMailAttachment& TMailAttachments::operator[](int Index) {
  if (Index < 0 || Index >= Count()) rtl::ThrowListIndexError(Index);
  return *items_[static_cast<size_t>(Index)];
}

const TMailAttachment& TMailAttachments::operator[](int Index) const {
  if (Index < 0 || Index >= Count()) rtl::ThrowListIndexError(Index);
  return *items_[static_cast<size_t>(Index)];
}

// Component --------------------------------------------------------------------------------------

TZefoMail::TZefoMail()
    : smtp_(std::make_unique<mail::TSMTPSend>()), mime_(std::make_unique<mail::TMimeMess>()) {
  replyTo_.Delimiter = ';';
  bcc_.Delimiter = ';';
}

TZefoMail::~TZefoMail() {
  attachments_.Clear();
}

namespace {

// The address-list text with every character inside a quoted name ("Silva, João"), a comment
// ((Silva, João)) or angle brackets blanked out, so that a delimiter left in it stands between
// two entries. A quote, comment or bracket left open gives the text as it is: it is then split
// plainly.
std::string ForaDeAspas(const std::string& texto) {
  std::string visivel = texto;
  bool aspas = false, angulo = false;
  int comentario = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    const bool dentro = aspas || angulo || comentario > 0;
    if ((aspas || comentario > 0) && c == '\\' && i + 1 < texto.size()) {
      visivel[i] = visivel[i + 1] = ' ';
      ++i;
      continue;
    }
    if (aspas) {
      aspas = c != '"';
    } else if (angulo) {
      angulo = c != '>';
    } else if (comentario > 0 || c == '(') {
      comentario += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (c == '"') {
      aspas = true;
    } else if (c == '<') {
      angulo = true;
    }
    if (dentro || aspas || angulo || comentario > 0) visivel[i] = ' ';
  }
  return aspas || angulo || comentario > 0 ? texto : visivel;
}

}  // namespace

void TZefoMail::AddAddressesToList(const std::string& aText, rtl::TStringList& aList) {
  // A delimiter inside a display name or a comment belongs to that one entry.
  const std::string visivel = ForaDeAspas(aText);
  const char delimiter = fiscal::DetectarDelimitador(visivel);
  if (delimiter == ' ') {
    aList.Add(aText);
    return;
  }
  size_t inicio = 0;
  for (size_t i = 0; i <= visivel.size(); ++i) {
    if (i < visivel.size() && visivel[i] != delimiter) continue;
    aList.Add(aText.substr(inicio, i - inicio));
    inicio = i + 1;
  }
}

namespace {

void AddNamed(const std::string& aEmail, const std::string& aName, rtl::TStringList& list) {
  if (!rtl::Trim(aName).empty())
    list.Add("\"" + aName + "\" <" + aEmail + ">");
  else
    TZefoMail::AddAddressesToList(aEmail, list);
}

}  // namespace

void TZefoMail::AddAddress(const std::string& aEmail, const std::string& aName) {
  AddNamed(aEmail, aName, mime_->Header.ToList);
}

void TZefoMail::AddCC(const std::string& aEmail, const std::string& aName) {
  AddNamed(aEmail, aName, mime_->Header.CCList);
}

void TZefoMail::AddReplyTo(const std::string& aEmail, const std::string& aName) {
  AddNamed(aEmail, aName, replyTo_);
}

void TZefoMail::AddBCC(const std::string& aEmail) {
  AddAddressesToList(aEmail, bcc_);
}

void TZefoMail::AddAttachment(const std::string& aFileName, const std::string& aDescription) {
  std::error_code ec;
  if (aFileName.empty() || !std::filesystem::is_regular_file(aFileName, ec))
    RaiseMailException(rtl::Exception("Add Attachment: File not Exists."));
  std::string content;
  try {
    content = rtl::ReadFileBytes(aFileName, MaxAttachmentBytes);
  } catch (const rtl::EInOutError& e) {
    RaiseMailException(rtl::EInOutError("Add Attachment: " + e.Message()));
  }
  if (content.size() > MaxAttachmentBytes)
    RaiseMailException(rtl::EInOutError("Add Attachment: File too large (more than " +
                                        std::to_string(MaxAttachmentBytes / (1024 * 1024)) +
                                        " MB): " + aFileName));
  TMailAttachment& a = attachments_.New();
  a.FileName = FileNameOnly(aFileName);
  a.Description = aDescription.empty() ? a.FileName : aDescription;
  a.Stream = std::move(content);
}

void TZefoMail::AddAttachment(std::istream* aStream, const std::string& aDescription) {
  if (aStream == nullptr) RaiseMailException(rtl::Exception("Add Attachment: Access Violation."));
  const std::string description =
      rtl::Trim(aDescription).empty()
          ? "file_" + rtl::FormatDateTime("hhnnsszzz", rtl::GetClock().Now())
          : aDescription;
  aStream->clear();
  aStream->seekg(0);
  std::string content;
  try {
    content = rtl::ReadStreamBytes(*aStream);
  } catch (const rtl::EInOutError& e) {
    RaiseMailException(rtl::EInOutError("Add Attachment: " + e.Message()));
  }
  TMailAttachment& a = attachments_.New();
  a.FileName = description;
  a.Description = description;
  a.Stream = std::move(content);
}

void TZefoMail::Clear() {
  attachments_.Clear();
  mime_->Clear();
  Priority = TMessPriority::MP_unknown;
  replyTo_.Clear();
  bcc_.Clear();
  Subject.clear();
  body_.Clear();
  altBody_.Clear();
}

void TZefoMail::MailProcess(TMailStatus aStatus) {
  if (OnMailProcess) OnMailProcess(*this, aStatus);
}

void TZefoMail::RaiseMailException(const rtl::Exception& E) {
  if (!OnMailException) throw E;
  bool ThrowIt = true;
  OnMailException(*this, E, ThrowIt);
  if (ThrowIt) throw E;
  throw rtl::EAbort("Operation aborted");
}

void TZefoMail::RaiseSmtpError(const std::string& aText) {
  lastSmtpError_ = aText;
  MailProcess(TMailStatus::pmsError);
  RaiseMailException(rtl::Exception(aText));
}

// A line break in a header text would end the header line there and start another one of the
// sender's choosing; in an address it would end the SMTP command.
void TZefoMail::CheckHeaderTexts() {
  const auto check = [&](const std::string& text, const char* what) {
    if (mail::HasLineBreak(text))
      RaiseMailException(rtl::Exception(std::string("Mail Error: line break in ") + what + "."));
  };
  const auto checkList = [&](const rtl::TStringList& list, const char* what) {
    for (const std::string& entry : list.Items()) check(entry, what);
  };
  check(Subject, "Subject");
  check(From, "From");
  check(FromName, "FromName");
  checkList(mime_->Header.ToList, "the To list");
  checkList(mime_->Header.CCList, "the CC list");
  checkList(replyTo_, "the Reply-To list");
  checkList(bcc_, "the BCC list");
  for (int i = 0; i < attachments_.Count(); ++i) {
    check(attachments_[i].FileName, "an attachment's file name");
    check(attachments_[i].Description, "an attachment's description");
  }
}

std::string TZefoMail::Remetente() const {
  if (!rtl::Trim(From).empty()) return From;
  const std::string usuario = rtl::Trim(Username);
  const bool endereco = usuario.find('@') != std::string::npos && !mail::HasLineBreak(usuario) &&
                        usuario.find_first_of(" \t<>\"") == std::string::npos;
  return endereco ? usuario : From;
}

void TZefoMail::BuildMimeMess() {
  if (OnBeforeMailProcess) OnBeforeMailProcess(*this);
  MailProcess(TMailStatus::pmsStartProcess);
  CheckHeaderTexts();

  MailProcess(TMailStatus::pmsConfigHeaders);
  mail::TMessHeader& header = mime_->Header;
  header.CharsetCode = DefaultCharset;
  header.Subject = Subject;
  const std::string from = Remetente();
  // FromName names the address of From, which may be written with a name of its own.
  header.From = rtl::Trim(FromName).empty()
                    ? from
                    : "\"" + FromName + "\" <" + mail::ParseAddressEntry(from).Address + ">";
  header.ReplyTo.Assign(replyTo_);
  if (ReadingConfirmation) {
    const std::string line = "Disposition-Notification-To: " + from;
    if (header.CustomHeaders.Count() == 0 || header.CustomHeaders[0] != line)
      header.CustomHeaders.Insert(0, line);
  }
  header.XMailer = "Synapse - ZefoMail";
  header.Priority = Priority;

  MailProcess(TMailStatus::pmsAddingMimeParts);
  const bool alternative = IsHTML && body_.Count() > 0 && altBody_.Count() > 0;
  mime_->ClearParts();
  mail::TMimePart& root = mime_->Root();
  root.Primary = "multipart";
  root.Secondary = alternative ? "alternative" : "mixed";
  const auto textPart = [&](mail::TMimePart& parent, const rtl::TStringList& lines,
                            const char* subtype, const char* description) {
    mail::TMimePart& p = parent.AddSubPart();
    p.Primary = "text";
    p.Secondary = subtype;
    p.Description = description;
    p.Disposition = "inline";
    p.Charset = DefaultCharset;
    p.Encoding = mail::TMimeEncoding::E_QUOTED;
    p.Content = mail::ConvertTextCharset(lines.Text(), DefaultCharset);
  };
  if (altBody_.Count() > 0) textPart(root, altBody_, "plain", "Message text");
  mail::TMimePart* parent = &root;
  if (alternative) {
    parent = &root.AddSubPart();
    parent->Primary = "multipart";
    parent->Secondary = "related";
  }
  if (IsHTML && body_.Count() > 0) textPart(*parent, body_, "html", "HTML text");

  const std::string html = IsHTML ? rtl::LowerCase(body_.Text()) : std::string();
  for (int i = 0; i < attachments_.Count(); ++i) {
    const TMailAttachment& a = attachments_[i];
    mail::TMimePart& p = parent->AddSubPart();
    const std::string type = mail::MimeTypeFromFileName(a.FileName);
    const size_t slash = type.find('/');
    p.Primary = type.substr(0, slash);
    p.Secondary = type.substr(slash + 1);
    p.Description = a.Description;
    p.Disposition = "inline";
    if (IsHTML && html.find(":" + rtl::LowerCase(a.Description)) != std::string::npos)
      p.ContentID = a.Description;
    p.FileName = a.FileName;
    p.Encoding = mail::TMimeEncoding::E_BASE64;
    p.Charset = CharsetDoAnexo(a.Stream, DefaultCharset);
    p.Content = a.Stream;
  }
  // A message the MIME writer refuses fails like every other failure of a send: a worker has
  // only the handler to tell.
  try {
    lastMessage_ = mime_->EncodeMessage();
  } catch (const rtl::Exception& e) {
    RaiseMailException(e);
  }
}

void TZefoMail::SendViaSMTP() {
  BuildMimeMess();
  // A recipient entry that holds no address ("Fulano <>", a name or comment alone) would be left
  // out without a word while the others get the message: the send stops before connecting, and
  // the composed message stays for the entry to be mended. Blank entries (a list ended by its
  // delimiter) name nobody and are passed over.
  const auto checkRecipients = [&](const rtl::TStringList& list, const char* what) {
    for (const std::string& entry : list.Items()) {
      if (!rtl::Trim(entry).empty() && mail::ParseAddressEntry(entry).Address.empty())
        RaiseMailException(rtl::Exception(std::string("Mail Error: no address in an entry of ") +
                                          what + ": " + entry));
    }
  };
  checkRecipients(mime_->Header.ToList, "the To list");
  checkRecipients(mime_->Header.CCList, "the CC list");
  checkRecipients(bcc_, "the BCC list");
  ClearOnExit clearAfterwards(*this);
  mail::TSMTPSend& smtp = *smtp_;
  if (TimeOut > 0) {
    smtp.Timeout = TimeOut;
    smtp.ConnectionTimeout = TimeOut;
  }
  smtp.TargetHost = Host;
  smtp.TargetPort = Port;
  smtp.UserName = Username;
  smtp.Password = Password;
  smtp.FullSSL = SetSSL;
  smtp.AutoTLS = SetTLS;

  MailProcess(TMailStatus::pmsLoginSMTP);
  if (rtl::Trim(Host).empty()) RaiseSmtpError("SMTP Error: Server not informed");

  // Every step gets at least one try, whatever Attempts says. The tries of one step share one
  // deadline, the client's time-out: a silent server holds a step that long, not that long for
  // every try.
  const int tries = std::max<int>(1, Attempts);
  const int timeout = smtp.Timeout;
  const int connectionTimeout = smtp.ConnectionTimeout;
  // What the first failed try of the step said. The tries after it only repeat the step: on a
  // connection the first one lost they fail with "not connected", after a refused message the
  // server wants recipients again; neither says why the step failed.
  std::string firstFailure;
  // `permanent`: a 5xx answer ends the step at once. A refused login tried again counts as
  // another failed login, and servers lock the account after a few.
  const auto attempt = [&](const auto& step, bool permanent = false) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::max(timeout, connectionTimeout));
    bool ok = false;
    firstFailure.clear();
    for (int i = 0; i < tries && !ok; ++i) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (i > 0 && left <= 0) break;
      smtp.Timeout = static_cast<int>(std::clamp<long long>(left, 1, timeout));
      smtp.ConnectionTimeout = static_cast<int>(std::clamp<long long>(left, 1, connectionTimeout));
      ok = step();
      if (!ok && i == 0) firstFailure = smtp.LastError;
      if (!ok && permanent && smtp.ResultCode / 100 == 5) break;
    }
    smtp.Timeout = timeout;
    smtp.ConnectionTimeout = connectionTimeout;
    return ok;
  };
  // The step's text, then what went wrong (time-out, malformed reply, TLS, the server's reply).
  const auto fail = [&](const char* text) {
    std::string cause = rtl::Utf8Substr(firstFailure, 0, 200);
    RaiseSmtpError(cause.empty() ? std::string(text) : std::string(text) + " (" + cause + ")");
  };
  // An address named more than once (in To and CC, or twice in a list) is asked for once: a
  // server that keeps every RCPT would deliver a copy for each. Domains are compared in any
  // letter case; local parts as written.
  std::set<std::string> asked;
  const auto sendTo = [&](const rtl::TStringList& list, const char* error) {
    for (const std::string& entry : list.Items()) {
      const std::string address = mail::ParseAddressEntry(entry).Address;
      if (address.empty()) continue;
      const size_t at = address.rfind('@');
      const std::string key = at == std::string::npos
                                  ? address
                                  : address.substr(0, at) + rtl::LowerCase(address.substr(at));
      if (!asked.insert(key).second) continue;
      if (!attempt([&] { return smtp.MailTo(address); })) fail(error);
    }
  };

  if (!attempt([&] { return smtp.Login(); }, true)) fail("SMTP Error: Unable to Login.");
  MailProcess(TMailStatus::pmsStartSends);
  const std::string sender = mail::ParseAddressEntry(Remetente()).Address;
  if (!attempt([&] { return smtp.MailFrom(sender, lastMessage_.size()); }))
    fail("SMTP Error: Unable to send MailFrom.");
  MailProcess(TMailStatus::pmsSendTo);
  sendTo(mime_->Header.ToList, "SMTP Error: Unable to send MailTo.");
  if (mime_->Header.CCList.Count() > 0) {
    MailProcess(TMailStatus::pmsSendCC);
    sendTo(mime_->Header.CCList, "SMTP Error: Unable to send CC list.");
  }
  if (bcc_.Count() > 0) {
    MailProcess(TMailStatus::pmsSendBCC);
    sendTo(bcc_, "SMTP Error: Unable to send BCC list.");
  }
  MailProcess(TMailStatus::pmsSendData);
  if (!attempt([&] { return smtp.MailData(lastMessage_); }))
    fail("SMTP Error: Unable to send Mail data.");
  MailProcess(TMailStatus::pmsLogoutSMTP);
  // The server has taken the message: a QUIT it refuses or a connection lost now changes nothing
  // for the receivers, and a failure reported here would only make the user send it again.
  smtp.Logout();
  MailProcess(TMailStatus::pmsDone);
  if (OnAfterMailProcess) OnAfterMailProcess(*this);
}

void TZefoMail::Send(bool UseThreadNow) {
  if (UseThreadNow)
    SendMailInThread(this);
  else
    SendViaSMTP();
}

void TZefoMail::SaveToFile(const std::string& AFileName) {
  BuildMimeMess();
  if (!AFileName.empty()) {
    // A message saved before under the name stays whole until the new one is.
    files::TReplacementFile out(AFileName);
    if (!out.Create() || !out.Write(lastMessage_) || !out.Commit())
      throw rtl::EInOutError("Cannot write " + AFileName + ": " + std::strerror(out.LastError()));
  }
  Clear();
}

bool TZefoMail::SaveToStream(std::ostream& AStream) const {
  try {
    AStream.write(lastMessage_.data(), static_cast<std::streamsize>(lastMessage_.size()));
    return static_cast<bool>(AStream);
  } catch (...) {
    return false;
  }
}

void TZefoMail::Assign(const fiscal::TZefoComponent& Source) {
  const auto* src = dynamic_cast<const TZefoMail*>(&Source);
  if (src == nullptr) throw rtl::Exception("Source must be TZefoMail");
  if (src == this) return;
  Host = src->Host;
  Port = src->Port;
  Username = src->Username;
  Password = src->Password;
  SetSSL = src->SetSSL;
  SetTLS = src->SetTLS;
  TimeOut = src->TimeOut;
  smtp_->CAFile = src->smtp_->CAFile;
  Priority = src->Priority;
  ReadingConfirmation = src->ReadingConfirmation;
  IsHTML = src->IsHTML;
  UseThread = src->UseThread;
  Attempts = src->Attempts;
  From = src->From;
  FromName = src->FromName;
  Subject = src->Subject;
  DefaultCharset = src->DefaultCharset;
  IDECharset = src->IDECharset;
  OnBeforeMailProcess = src->OnBeforeMailProcess;
  OnMailProcess = src->OnMailProcess;
  OnAfterMailProcess = src->OnAfterMailProcess;
  OnMailException = src->OnMailException;
  Tag = src->Tag;
  for (int i = 0; i < src->attachments_.Count(); ++i)
    attachments_.New().Assign(src->attachments_[i]);
  altBody_.Assign(src->altBody_);
  body_.Assign(src->body_);
  replyTo_.Assign(src->replyTo_);
  bcc_.Assign(src->bcc_);
  const mail::TMessHeader& from = src->mime_->Header;
  mail::TMessHeader& to = mime_->Header;
  to.ToList.Assign(from.ToList);
  to.CCList.Assign(from.CCList);
  to.Organization = from.Organization;
  to.CustomHeaders.Assign(from.CustomHeaders);
  to.Date = from.Date;
  to.XMailer = from.XMailer;
}

// Worker sends -----------------------------------------------------------------------------------

TMainThreadDispatcher SetMainThreadDispatcher(TMainThreadDispatcher dispatcher) {
  return Unit().SetDispatcher(std::move(dispatcher));
}

void WaitForMailThreads() {
  Unit().WaitIdle(false);
}

TZefoMailThread::TZefoMailThread(std::unique_ptr<TZefoMail> clone) : mail_(std::move(clone)) {}

TZefoMailThread::~TZefoMailThread() = default;

void TZefoMailThread::Start(std::unique_ptr<TZefoMail> clone) {
  MailUnit& unit = Unit();
  std::unique_ptr<TZefoMailThread> self(new TZefoMailThread(std::move(clone)));
  unit.Started();
  try {
    std::thread([self = std::move(self), &unit]() mutable {
      self->Execute();
      self.reset();
      unit.Finished();
    }).detach();
  } catch (...) {
    unit.Finished();
    throw;
  }
}

void TZefoMailThread::Synchronize(const std::function<void()>& work) {
  bool ending = false;
  const TMainThreadDispatcher dispatcher = Unit().Dispatcher(ending);
  if (ending) return;  // no main thread left to run handlers on
  if (!dispatcher) return work();
  // A handler's exception is raised again here on the worker, not on the main thread.
  std::exception_ptr failure;
  dispatcher([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

void TZefoMailThread::Execute() {
  status_ = TMailStatus::pmsStartProcess;
  onBefore_ = mail_->OnBeforeMailProcess;
  onAfter_ = mail_->OnAfterMailProcess;
  onProcess_ = mail_->OnMailProcess;
  onException_ = mail_->OnMailException;
  std::lock_guard lock(Unit().SendLock);
  TZefoMail& clone = *mail_;
  clone.OnMailProcess = [this](const TZefoMail& m, TMailStatus s) {
    status_ = s;
    if (onProcess_) Synchronize([&] { onProcess_(m, s); });
  };
  clone.OnBeforeMailProcess = [this](TZefoMail& m) {
    if (onBefore_) Synchronize([&] { onBefore_(m); });
  };
  clone.OnAfterMailProcess = [this](TZefoMail& m) {
    if (onAfter_) Synchronize([&] { onAfter_(m); });
  };
  clone.OnMailException = [this](const TZefoMail& m, const std::exception& E, bool& ThrowIt) {
    exception_ = std::make_exception_ptr(rtl::Exception(E.what()));
    throwIt_ = false;
    if (onException_) Synchronize([&] { onException_(m, E, throwIt_); });
    ThrowIt = false;
  };
  clone.UseThread = false;
  try {
    clone.SendViaSMTP();
  } catch (...) {
    // Failures were handed to the handlers above; a worker has nobody to raise them to.
  }
  mail_.reset();
}

void SendMailInThread(TZefoMail* MailToClone) {
  if (MailToClone == nullptr) throw rtl::Exception("MailToClone not specified");
  auto clone = std::make_unique<TZefoMail>();
  clone->Assign(*MailToClone);
  TZefoMailThread::Start(std::move(clone));
}

}  // namespace dfe

/*
 * Runs a web server and a proxy as Python processes and turns what they print into C++ values. The
 * constructors build a command line from the options and give it to LocalServer; the processes
 * print one JSON value per line, which JsonLines parses with the small parser below. Records
 * returns those values as they are, while Requests keeps the request events and unpacks them into
 * RecordedRequest. Both wait by polling the collected output until enough entries are there or the
 * time is up. TestPki makes the certificates that the server options refer to, once per test
 * program.
 */
#include "tests/support/HttpsServer.h"

#include <cstdio>
#include <stdexcept>

#include "platform/rtl/Text.h"

namespace testsupport {

namespace {

// Recursive descent over a view of the text, which must outlive the parser. i_ is the next unread
// position and never passes the end; every error goes through Fail or, for a malformed number,
// comes from stod as an exception.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Anything but white space after the first value is an error, so two values on one line are not
  // silently cut to one.
  Json Document() {
    Json v = Value(0);
    Space();
    if (i_ != s_.size()) Fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(i_));
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  // Skips white space first, even when the character then does not match; it consumes the
  // character only on a match, so callers can use it to test for an optional one.
  bool Take(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail("unexpected character");
  }
  // Unlike Take, this skips no white space, which String relies on: the second half of a surrogate
  // pair must follow the first directly.
  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  Json Value(int depth) {
    // Each nesting level is a level of C++ recursion, so the limit keeps deep input from
    // exhausting the stack. The outermost value has depth 0.
    if (depth > 64) Fail("nested too deep");
    Space();
    if (i_ >= s_.size()) Fail("value expected");
    Json v;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Json::Kind::Object;
      if (Take('}')) return v;
      do {
        // String() expects the quote at the current position and skips nothing itself. After a
        // comma a key is required, so a trailing comma ends in "string expected".
        Space();
        std::string key = String();
        Expect(':');
        // A repeated key overwrites the earlier value: the last one wins.
        v.fields[key] = Value(depth + 1);
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++i_;
      v.kind = Json::Kind::Array;
      if (Take(']')) return v;
      do v.items.push_back(Value(depth + 1));
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = Json::Kind::String;
      v.text = String();
    } else if (Word("true")) {
      v.kind = Json::Kind::Bool;
      v.boolean = true;
    } else if (Word("false")) {
      v.kind = Json::Kind::Bool;
    } else if (Word("null")) {
    } else {
      // Gathers the run of characters a number can contain and leaves the conversion to stod. An
      // empty run means that no kind of value starts here.
      const size_t start = i_;
      while (i_ < s_.size() &&
             std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos)
        ++i_;
      if (start == i_) Fail("value expected");
      v.kind = Json::Kind::Number;
      v.number = std::stod(std::string(s_.substr(start, i_ - start)));
    }
    return v;
  }

  // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9. The length check up
  // front covers all four reads.
  unsigned Hex4() {
    if (i_ + 4 > s_.size()) Fail("short escape");
    unsigned u = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      u <<= 4;
      if (h >= '0' && h <= '9')
        u |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        u |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        u |= static_cast<unsigned>(h - 'A' + 10);
      else
        Fail("bad escape");
    }
    return u;
  }

  // Appends one code point as one to four bytes. U+00E9 takes the second branch: 0xE9 >> 6 is 3,
  // giving C3, and the low six bits 0x29 give A9.
  static void Utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string String() {
    if (i_ >= s_.size() || s_[i_] != '"') Fail("string expected");
    ++i_;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) Fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) Fail("unterminated escape");
      const char e = s_[i_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          unsigned cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && Word("\\u")) {
            const unsigned low = Hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          Utf8(out, cp);
          break;
        }
        // Quote, backslash and slash stand for themselves after a backslash, so the character is
        // kept as it is.
        default:
          out += e;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Each pair of digits becomes one byte, "0a" a newline for example. The bytes may include zeros,
// which std::string holds without trouble.
std::string HexDecode(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

// A missing key yields a shared null value instead of an exception or an insertion, so lookups can
// be chained: a field of an absent object is simply null too.
const Json& Json::operator[](const std::string& key) const {
  static const Json none;
  const auto it = fields.find(key);
  return it == fields.end() ? none : it->second;
}

Json ParseJson(std::string_view text) {
  return Parser(text).Document();
}

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be taken for control
    // characters. Through the unsigned value, UTF-8 text passes unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string HexEncode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast keeps the index within 0 to 15 for bytes above 0x7F as well: 0xA7 becomes "a7".
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Returns the first match. An absent header and one with an empty value both give an empty string;
// HeaderCount tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (rtl::SameText(k, name)) return v;
  return {};
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& h : headers) n += rtl::SameText(h.first, name) ? 1 : 0;
  return n;
}

std::string HttpsServerScript() {
  return std::string(TRELM_SUPPORT_DIR) + "/https_server.py";
}

// The statics are initialised in order on the first call, so the directory exists before the
// commands run in it, and later calls reuse the files. If the commands fail, the exception leaves
// `made` uninitialised and the next call tries again.
const ScratchDir& TestPki() {
  static ScratchDir dir;
  static const bool made = [] {
    // The commands are joined with &&, so the first failure stops the chain and decides the
    // status. The order matters: the CA must exist before it signs the client certificate, and
    // that before the PKCS#12 file is packed. The "outro" pair is self-signed and has no tie to
    // the CA.
    const CommandResult r = RunCommand(
        "cd " + Quote(dir.Path().string()) +
        " && export OPENSSL_CONF=/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 "
        "  -subj '/CN=CA de teste' -addext basicConstraints=critical,CA:true && "
        "openssl req -newkey rsa:2048 -nodes -keyout cli.key -out cli.csr -subj '/CN=Cliente:1' && "
        "openssl x509 -req -in cli.csr -CA ca.crt -CAkey ca.key -set_serial 0x1234 -days 30 "
        "  -out cli.crt && "
        "openssl pkcs12 -export -in cli.crt -inkey cli.key -certfile ca.crt -passout pass:senha "
        "  -out cli.pfx && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout outro.key -out outro.crt -days 30 "
        "  -subj '/CN=Estranho'");
    if (r.status != 0) throw std::runtime_error("test PKI: " + r.output);
    return true;
  }();
  (void)made;
  return dir;
}

// The server shows the self-signed "outro" certificate, while the CA passed along is the one that
// issued the client certificate. A client that is to accept this server therefore has to trust
// outro.crt, not ca.crt.
HttpsServerOptions TestPkiServerOptions(std::vector<std::string> answers) {
  HttpsServerOptions o;
  o.cert = TestPki() / "outro.crt";
  o.key = TestPki() / "outro.key";
  o.ca = TestPki() / "ca.crt";
  o.answers = std::move(answers);
  return o;
}

HttpsServer::HttpsServer(HttpsServerOptions o) : plain_(o.plain) {
  std::vector<std::string> argv{"/usr/bin/python3", HttpsServerScript()};
  // With -c, Python puts "-c" itself in sys.argv[0]. Dropping it leaves the program's path first
  // and the options below after it, as if the program had been started directly.
  if (!o.program.empty()) {
    // The program runs as its own main module and finds https_server beside this file.
    argv = {"/usr/bin/python3", "-c",
            "import runpy, sys; sys.path.insert(0, " + JsonQuote(TRELM_SUPPORT_DIR) +
                "); sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
            o.program};
  }
  if (o.plain) {
    argv.push_back("--plain");
  } else {
    argv.insert(argv.end(), {"--cert", o.cert, "--key", o.key, "--client-cert", o.clientCert});
    if (!o.ca.empty()) argv.insert(argv.end(), {"--ca", o.ca});
  }
  // One --respond per answer, in the order given. The extra arguments go last, after all options
  // built here.
  for (const auto& a : o.answers) argv.insert(argv.end(), {"--respond", a});
  argv.insert(argv.end(), o.extraArgs.begin(), o.extraArgs.end());
  server_ = std::make_unique<LocalServer>(std::move(argv));
}

std::string HttpsServer::Url(const std::string& path) const {
  return (plain_ ? "http://" : "https://") + server_->HostPort() + path;
}

// Each pass parses the whole output again from the start, so the result holds everything printed
// so far and not just what is new. Running out of time is no error: the caller gets what there is,
// possibly fewer than `atLeast`, and has to check the size. A wait of zero means a single look.
std::vector<Json> JsonLines(const LocalServer& server, size_t atLeast,
                            std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::vector<Json> out;
    const std::string text = server.Output();
    size_t i = 0;
    // Only whole lines: the last one may still be arriving.
    for (size_t j; (j = text.find('\n', i)) != std::string::npos; i = j + 1)
      if (j > i) out.push_back(ParseJson(std::string_view(text).substr(i, j - i)));
    if (out.size() >= atLeast || std::chrono::steady_clock::now() >= until) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<Json> HttpsServer::Records(size_t atLeast, std::chrono::milliseconds wait) const {
  return JsonLines(*server_, atLeast, wait);
}

// LocalServer takes its command line at construction, so the optional argument is settled in a
// lambda inside the initialiser list.
ConnectProxy::ConnectProxy(const std::string& auth)
    : server_([&] {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      std::string(TRELM_SUPPORT_DIR) + "/connect_proxy.py"};
        if (!auth.empty()) argv.insert(argv.end(), {"--auth", auth});
        return argv;
      }()) {}

std::vector<Json> ConnectProxy::Records(size_t atLeast, std::chrono::milliseconds wait) const {
  return JsonLines(server_, atLeast, wait);
}

// Counts requests itself instead of passing `atLeast` to Records, since records of other events
// would count there and end the wait too early.
std::vector<RecordedRequest> HttpsServer::Requests(size_t atLeast,
                                                   std::chrono::milliseconds wait) const {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::vector<RecordedRequest> out;
    for (const Json& r : Records()) {
      if (r["event"].text != "request") continue;
      RecordedRequest q;
      q.method = r["method"].text;
      q.path = r["path"].text;
      // Headers keep their order and their repeats, which HeaderCount needs; entries that are not
      // a name and value pair are dropped.
      for (const Json& h : r["headers"].items)
        if (h.items.size() == 2) q.headers.emplace_back(h.items[0].text, h.items[1].text);
      q.body = HexDecode(r["body_hex"].text);
      q.tlsVersion = r["tls_version"].text;
      // Null when the record has no client certificate; the lookups below then give empty strings.
      const Json& c = r["client_cert"];
      q.clientCert = !c.IsNull();
      q.certSubject = c["subject"].text;
      q.certSerial = c["serial"].text;
      q.certSha256 = c["sha256"].text;
      out.push_back(std::move(q));
    }
    if (out.size() >= atLeast || std::chrono::steady_clock::now() >= until) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport

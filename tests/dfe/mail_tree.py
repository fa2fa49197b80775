# Describes a MIME message read from stdin with python3's email parser, one fact per line,
# fields separated by tabs (line breaks inside values written as \r and \n):
#   SUBJECT  decoded subject
#   ADDR     field (From, To, Cc, Reply-To, Bcc), decoded display name, address
#   HEADER   name of each top-level header field
#   TREE     the content types as type(child,child,...)
#   PART     content type, charset, Content-ID, file name, disposition, description,
#            decoded payload in hex, and for text parts the payload decoded with its charset
import sys
import email
import email.policy
import email.utils
from email.header import decode_header, make_header


def text(value):
    if value is None:
        return ""
    value = str(make_header(decode_header(str(value))))
    return value.replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")


def tree(part):
    if part.is_multipart():
        return part.get_content_type() + "(" + ",".join(tree(p) for p in part.get_payload()) + ")"
    return part.get_content_type()


msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
print("SUBJECT\t" + text(msg["Subject"]))
for field in ("From", "To", "Cc", "Reply-To", "Bcc"):
    for name, addr in email.utils.getaddresses(msg.get_all(field, [])):
        print("ADDR\t%s\t%s\t%s" % (field, text(name), addr))
for name in msg.keys():
    print("HEADER\t" + name)
print("TREE\t" + tree(msg))
for part in msg.walk():
    if part.is_multipart():
        continue
    payload = part.get_payload(decode=True) or b""
    charset = part.get_content_charset() or ""
    decoded = payload.decode(charset) if part.get_content_maintype() == "text" and charset else ""
    print("PART\t" + "\t".join([
        part.get_content_type(), charset, part.get("Content-ID", ""), part.get_filename() or "",
        part.get_content_disposition() or "", text(part.get("Content-Description")),
        payload.hex().upper(), text(decoded)]))

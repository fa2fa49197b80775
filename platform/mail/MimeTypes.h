// Content types of attachments, looked up by the extension of their file name.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// "type/subtype" for the file name's extension (letter case ignored);
// "application/octet-stream" for an unknown or missing extension.
std::string MimeTypeFromFileName(std::string_view fileName);

}  // namespace mail

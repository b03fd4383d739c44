#pragma once

namespace uvra::core {

inline constexpr const char kWordApplicationPath[] = "/Applications/Microsoft Word.app";

// True when the metadata of `application` can be read: a file, a folder, or
// a link that resolves. Every error of the lookup is an answer of false:
// the caller only decides whether to offer an installation.
bool check_word_installed(const char* application = kWordApplicationPath) noexcept;

}  // namespace uvra::core

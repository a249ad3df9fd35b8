// A text as editors save it: with the UTF-8 byte-order mark, or in UTF-16
// with its mark, little-endian or big-endian. The UTF-16 forms take each
// byte for the character of that number, so a text of bytes below 128 (as
// logs are) reads back as it is.
#pragma once

#include <string>
#include <string_view>

namespace dalven::testing {

enum class SavedForm { kUtf8Marked, kUtf16LittleEndian, kUtf16BigEndian };

inline constexpr SavedForm kSavedForms[] = {SavedForm::kUtf8Marked,
                                            SavedForm::kUtf16LittleEndian,
                                            SavedForm::kUtf16BigEndian};

inline const char* form_name(SavedForm form) {
  switch (form) {
    case SavedForm::kUtf8Marked:
      return "UTF-8 with its mark";
    case SavedForm::kUtf16LittleEndian:
      return "UTF-16 little-endian";
    case SavedForm::kUtf16BigEndian:
      return "UTF-16 big-endian";
  }
  return "";
}

inline std::string saved_as(SavedForm form, std::string_view text) {
  if (form == SavedForm::kUtf8Marked) return "\xEF\xBB\xBF" + std::string(text);
  const bool big = form == SavedForm::kUtf16BigEndian;
  std::string saved = big ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) {
    if (big) saved += '\0';
    saved += c;
    if (!big) saved += '\0';
  }
  return saved;
}

}  // namespace dalven::testing

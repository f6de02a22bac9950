#pragma once

// The author's own entry: the protected record (key 1) that a new database starts with, and
// the details that the About window shows. Fictional throughout; one definition for both.

namespace store::author {

inline constexpr char16_t Name[] = u"Varnik Haldoran";
inline constexpr char16_t City[] = u"Miravel";
inline constexpr char16_t Country[] = u"Ostrania";
inline constexpr char16_t Phone[] = u"+1 555 0142";
inline constexpr const char16_t *EMails[4] = {
    u"varnik@example.com",
    u"varnik.haldoran@example.org",
    u"vh@example.net",
    u"phonebook@example.com",
};
inline constexpr char16_t HomePage[] = u"https://www.example.com/~varnik";
inline constexpr char16_t DownloadSite[] = u"https://downloads.example.org";

} // namespace store::author

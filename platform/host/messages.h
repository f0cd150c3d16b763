// minueta's own lines (not the utility's screen) in the user's language: English as written in
// the code, or Japanese from the catalogue built into the program, so that a release binary
// speaks Japanese wherever it is put.
#pragma once

#include <string>
#include <vector>

namespace host {

// Decided once, before the first line: the user's language, and the character set their lines
// go out in. Japanese only where that character set can show it.
void choose_language();
bool speaks_japanese();

// The line in the user's language (UTF-8); the English itself when the catalogue lacks it.
const char* tr(const char* english);
// Marks a line for the catalogue where it is defined; tr() translates it where it is shown.
#define N_(english) english

// The pattern with each %s (or %N$s, for a language that puts them in another order) replaced
// by the next (or the Nth) of `args`.
std::string fill(const char* pattern, const std::vector<std::string>& args);

// A line of minueta's own in the character set of the user's terminal.
std::string for_user(const std::string& utf8);

// The language that the POSIX variables ask for, as GNU gettext reads them: "ja", "en", or ""
// for any other (and for the C locale, which means English).
std::string language_of(const char* language, const char* lc_all, const char* lc_messages,
                        const char* lang);

// The catalogue's translation of `english` in a .mo file's bytes, or null.
const char* look_up(const unsigned char* mo, size_t size, const char* english);

// Each host: the language its user asked for ("ja", ...), and the character set of the user's
// lines when it can show Japanese ("" when it cannot).
std::string user_language();
std::string japanese_charset();

}  // namespace host

/*
 * Builds the byte streams of the utility's screens from escape sequences and CP932 text, and
 * counts how often one stream stands in another. Longer streams are made of shorter ones: at()
 * places each text, question() starts with clear_prompt_rows() and menu() ends with menu_prompt().
 * A search for the menu prompt therefore also finds the one inside each whole menu. Nothing is
 * kept between calls.
 */
#include "tests/support/screens.h"

#include "tests/support/cp932.h"

namespace screens {

namespace {
// A plain pointer, not a std::string: other files build their constants from these
// functions during static initialisation.
constexpr const char* E = "\x1b";
}  // namespace

// The column comes first here but the row comes first in the sequence: at(2, 23) means row 23,
// column 2.
std::string at(int column, int row) {
  return std::string(E) + "[" + std::to_string(row) + "; " + std::to_string(column) + "H";
}

// Each display mode writes these two; the entry routine then hides the key line once more.
std::string start() { return std::string(E) + "[>1h" + E + "[>3l" + E + "[>1h"; }

// Differs from start() only in its last sequence, [>1l where start() has [>1h.
std::string end() { return std::string(E) + "[>1h" + E + "[>3l" + E + "[>1l"; }

std::string menu_prompt() { return at(2, 23) + cp932("どれにしますか（１－３）"); }

std::string menu() {
  return std::string(E) + "[2J" + at(2, 2) +
         cp932("ヴィオラナ１ユーティリティー「ミヌエタ」 ver1.1") + at(2, 3) +
         cp932("セーブファイル cntl.sv のゲーム年・月・週と所持金を表示、変更します。") +
         at(16, 7) + cp932("※※※※※※※※※※メニュー※※※※※※※※※※") + at(16, 8) +
         cp932("※　　　　　　　　　　　　　　　　　　　　　　※") + at(16, 9) +
         cp932("※　　　　　　１：内　容　確　認　　　　　　　※") + at(16, 10) +
         cp932("※　　　　　　　　　　　　　　　　　　　　　　※") + at(16, 11) +
         cp932("※　　　　　　２：変　更　記　録　　　　　　　※") + at(16, 12) +
         cp932("※　　　　　　　　　　　　　　　　　　　　　　※") + at(16, 13) +
         cp932("※　　　　　　３：終　　　　　了　　　　　　　※") + at(16, 14) +
         cp932("※　　　　　　　　　　　　　　　　　　　　　　※") + at(16, 15) +
         cp932("※※※※※※※※※※※※※※※※※※※※※※※※") + menu_prompt();
}

std::string disk_prompt() { return at(2, 23) + cp932("Ｂドライブにディスクをいれてください。"); }

// [2K erases a row without moving the cursor, which ends up on row 24, so question() has to place
// it again.
std::string clear_prompt_rows() { return at(2, 23) + E + "[2K" + at(2, 24) + E + "[2K"; }

std::string question(const char* text) { return clear_prompt_rows() + at(2, 23) + cp932(text); }
std::string year_question() { return question("ゲーム年をいれてください。"); }
std::string month_question() { return question("ゲーム月をいれてください。"); }
std::string week_question() { return question("ゲーム週をいれてください。"); }
std::string money_question() { return question("所持金をいれてください。"); }
std::string confirmation() { return at(2, 23) + cp932("この内容で変更しますか。（Ｙ／Ｎ）"); }

// The search resumes one byte after each hit, so "aa" stands twice in "aaa".
size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// The values are inserted as given, so any padding must already be in them.
std::string contents(const std::string& year, const std::string& month, const std::string& week,
                     const std::string& money) {
  std::string out;
  // Rows 2 and 3, the menu's title lines, are left standing.
  for (int row = 4; row <= 21; ++row) out += at(1, row) + E + "[2K";
  out += clear_prompt_rows();
  out += at(20, 6) + cp932("ゲーム年　：　　　　" + year + "年");
  out += at(20, 9) + cp932("ゲーム月　：　　　　　" + month + "月");
  out += at(20, 12) + cp932("ゲーム週　：　　　　   " + week + "週目");
  out += at(20, 15) + cp932("所 持 金　：　　" + money + "万円");
  return out;
}

}  // namespace screens

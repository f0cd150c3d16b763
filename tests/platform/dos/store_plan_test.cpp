// A store and its undo worked out as values: what changes, what is written, what an undo writes
// back and what it finds left, from bytes alone, with no drive under them.
#include "platform/dos/store_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using dos::StorePlan;
using dos::Write;

Write at(uint64_t offset, const std::string& bytes) {
  return Write{offset, bytes.data(), bytes.size()};
}

// The plan for a file that holds `old` whole (asked for one byte more, as a store asks).
StorePlan plan(const std::string& old, const std::vector<Write>& writes) {
  return dos::plan_store(old, dos::bytes_to_compare(old.size(), writes), writes);
}

TEST(StorePlan, OnlyTheBytesThatChangeAreWrittenInOneRange) {
  const std::string a = "aa", b = "b", same = "3456", edges = "1x3";
  struct Case {
    const char* name;
    std::vector<Write> writes;
    size_t from, to;        // the range that changes
    std::string new_bytes;  // the file from 0 to the writes' end
  };
  const std::string old = "0123456789";
  const Case cases[] = {
      {"writes of the bytes already there", {at(3, same)}, 7, 7, "0123456"},
      {"two fields apart, the bytes between carried", {at(1, a), at(8, b)}, 1, 9, "0aa34567b"},
      {"a write whose edges repeat the old bytes", {at(1, edges)}, 2, 3, "01x3"},
      {"a later write over an earlier one", {at(1, a), at(2, b)}, 1, 3, "0ab"},
      {"no writes", {}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorePlan p = plan(old, c.writes);
    EXPECT_EQ(p.from, c.from);
    EXPECT_EQ(p.to, c.to);
    EXPECT_EQ(p.new_bytes, c.new_bytes);
    EXPECT_FALSE(p.extends());
    EXPECT_EQ(p.writes_anything(), c.from < c.to);
    EXPECT_TRUE(p.old_to_end) << "the whole file was read";
  }
}

// A short file is lengthened with zeros first; zeros the writes put past its end change
// nothing, since the extension already holds them.
TEST(StorePlan, AShortFileIsExtendedAndItsZerosAreNoChange) {
  const std::string field = "xy", zeros("\0\0", 2), tail = std::string("z\0\0", 3);
  StorePlan p = plan("0123", {at(2, field), at(6, zeros)});
  EXPECT_TRUE(p.extends());
  EXPECT_EQ(p.from, 2u);
  EXPECT_EQ(p.to, 4u) << "the zeros at 6 and 7 are the extension's own";
  EXPECT_EQ(p.written_from(), 2u);
  EXPECT_EQ(p.written_to(), 8u) << "the extension is written to the writes' end";
  StorePlan past = plan("0123", {at(5, tail)});
  EXPECT_EQ(past.from, 5u);
  EXPECT_EQ(past.to, 6u);
  EXPECT_EQ(past.written_from(), 4u) << "from the old end, where the extension starts";
  EXPECT_EQ(past.new_bytes, std::string("0123\0z\0\0", 8));
}

TEST(StorePlan, AFileLongerThanWhatWasReadIsNotTakenAsWhole) {
  const std::string b = "b";
  std::vector<Write> writes = {at(1, b)};
  StorePlan p = dos::plan_store("0123", 4, writes);
  EXPECT_FALSE(p.old_to_end);
  EXPECT_EQ(dos::seen_after(p).to_end, false);
  EXPECT_EQ(dos::seen_after(p).bytes, "0b23") << "the new bytes, then the old past them";
  EXPECT_EQ(dos::bytes_to_compare(10, writes), 11u) << "past what the load saw";
  EXPECT_EQ(dos::bytes_to_compare(0, {at(20, b)}), 22u) << "past what the writes reach";
}

// GCC 12 takes a table's load braced in place for one used uninitialized.
dos::LoadSeen seen(const char* bytes, bool to_end, bool torn = false) {
  return dos::LoadSeen{bytes, to_end, torn};
}

// What a load saw holds only for the same file: the same bytes, and the same length where the
// load met the end.
TEST(StorePlan, TheFileHoldsWhatTheLoadSawOrWasChanged) {
  struct Case {
    const char* name;
    dos::LoadSeen seen;
    std::string now;
    bool holds;
  };
  const Case cases[] = {
      {"the same whole file", seen("abcd", true), "abcd", true},
      {"the same, longer than the load read", seen("abcd", false), "abcdef", true},
      {"a byte another program changed", seen("abcd", true), "abXd", false},
      {"a file grown since the load met its end", seen("abcd", true), "abcde", false},
      {"shorter than the load read", seen("abcd", false), "abc", false},
      {"a load torn by a change while it read", seen("abcd", true, true), "abcd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::holds(c.now, c.seen), c.holds) << c.name;
}

// A byte the store wrote as it was may be another program's by the read back; one it changed
// must read back as written.
TEST(StorePlan, TheReadBackCountsOnlyTheBytesTheStoreChanged) {
  const std::string a = "aa", b = "b";
  StorePlan p = plan("0123456789", {at(1, a), at(8, b)});  // writes "aa34567b" at 1
  struct Case {
    const char* name;
    std::string back;
    bool same;
  };
  const Case cases[] = {
      {"as written", "aa34567b", true},
      {"a byte between the fields changed since", "aa3X567b", true},
      {"a changed byte lost", "a234567b", false},
      {"short", "aa345", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::reads_back(p, 1, c.back), c.same) << c.name;
}

// What the first undo's read finds still the store's.
dos::Own first_read(const StorePlan& p, const std::string& now) {
  dos::Own own;
  dos::read_own(p, now, own);
  return own;
}

TEST(StoreUndo, WritesBackOnlyTheBytesThatStillHoldTheStores) {
  const std::string field = "abcd";
  StorePlan p = plan("0123456789", {at(2, field)});  // changes 2 to 5
  struct Case {
    const char* name;
    std::string now;
    std::vector<std::pair<size_t, size_t>> runs;
  };
  const Case cases[] = {
      {"all of the store there", "01abcd6789", {{2, 6}}},
      {"another program wrote in the middle", "01aXcd6789", {{2, 3}, {4, 6}}},
      {"none of it reached the file", "0123456789", {}},
      {"a file cut short since", "01ab", {{2, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::Undo undo = dos::plan_undo(p, dos::Extension{}, first_read(p, c.now));
    EXPECT_EQ(undo.runs, c.runs);
    EXPECT_FALSE(undo.cut) << "no extension to cut";
  }
}

// The extension is cut only while the file's length is as the store or the last undo left it
// and what lies past the old end is the store's: anything else there is another program's.
TEST(StoreUndo, TheExtensionIsCutOnlyWhileItIsAllTheStores) {
  const std::string field = "xy";
  StorePlan p = plan("0123", {at(4, field)});
  const dos::Extension first{true, 6, false};
  struct Case {
    const char* name;
    dos::Extension extension;
    std::string now;
    bool as_left, cut;
  };
  const Case cases[] = {
      {"as the store left it", first, "0123xy", true, true},
      {"as far as the zeros got", first, std::string("0123\0", 5), true, true},
      {"another program's byte in it", first, "0123Zy", true, false},
      {"grown past it since", first, "0123xyz", false, false},
      {"cut already, seen at the old length", {true, 4, true}, "0123", true, true},
      {"left at the old length, then grown by another", {true, 4, true}, "0123xy", false, false},
      {"cut and synced: nothing of it may remain", {false, 4, true}, "0123", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::Undo undo = dos::plan_undo(p, c.extension, first_read(p, c.now));
    EXPECT_EQ(undo.length_as_left, c.as_left);
    EXPECT_EQ(undo.cut, c.cut);
  }
}

// A byte is the store's only while every read since the store shows it so, unchanged: one
// that a read found given back, or another program's, is theirs from then on, even once it
// holds the store's bytes again.
TEST(StoreUndo, AByteOnceFoundNotTheStoresNeverIsAgain) {
  const std::string field = "ab", tail = "xy", zero_y("0123\0y", 6);
  const StorePlan changed = plan("0123", {at(1, field)});  // changes 1 and 2
  const StorePlan grown = plan("0123", {at(4, tail)});     // from 4 bytes to 6
  struct Case {
    const char* name;
    bool grows;
    std::string first, then, last;  // the undos' reads in turn: the last is planned from
    size_t runs;                    // bytes written back, from 1
    bool cut;
  };
  const Case cases[] = {
      {"given back, then as the store wrote it", false, "0ab3", "0123", "0a23", 0, false},
      {"a write back lost each time", false, "0ab3", "0ab3", "0ab3", 2, false},
      {"another program's byte, then a zero", true, "0123xy", "0123Zy", zero_y, 0, false},
      {"the store's byte, then a zero", true, "0123xy", "0123xy", zero_y, 0, false},
      {"as the store left it throughout", true, "0123xy", "0123xy", "0123xy", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StorePlan& p = c.grows ? grown : changed;
    dos::Own own;
    for (const std::string* read : {&c.first, &c.then, &c.last}) dos::read_own(p, *read, own);
    const dos::Extension extension = c.grows ? dos::Extension{true, 6, true} : dos::Extension{};
    dos::Undo undo = dos::plan_undo(p, extension, own);
    std::vector<std::pair<size_t, size_t>> runs;
    if (c.runs > 0) runs.emplace_back(1, 1 + c.runs);
    EXPECT_EQ(undo.runs, runs);
    EXPECT_EQ(undo.cut, c.cut);
  }
}

TEST(StoreUndo, TheJudgeFindsWhatIsStillTheStores) {
  const std::string field = "abcd", tail = "xy";
  StorePlan p = plan("0123456789", {at(2, field)});
  struct Case {
    const char* name;
    std::string after;
    size_t from, to;
    bool as_it_was;
  };
  const Case cases[] = {
      {"all undone", "0123456789", 0, 0, true},
      {"a byte of the store's left", "0123c56789", 4, 5, false},
      {"another program's byte where the store wrote", "0123X56789", 0, 0, false},
      {"another program's byte elsewhere", "012345678Z", 0, 0, false},
      {"a file grown since, the whole old one read", "0123456789Z", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::Remains left = dos::judge_undo(p, false, first_read(p, c.after));
    EXPECT_EQ(left.from, c.from);
    EXPECT_EQ(left.to, c.to);
    EXPECT_EQ(left.as_it_was, c.as_it_was);
  }
  // An extension that could not be cut is the store's, zeros and all.
  StorePlan extended = plan("0123", {at(4, tail)});
  const dos::Own cut_short = first_read(extended, std::string("0123x\0", 6));
  dos::Remains left = dos::judge_undo(extended, true, cut_short);
  EXPECT_EQ(left.from, 4u);
  EXPECT_EQ(left.to, 6u);
  EXPECT_EQ(dos::judge_undo(extended, false, cut_short).to, 0u)
      << "once cut, bytes past the old end are another program's";
}

}  // namespace

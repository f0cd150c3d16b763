// Whole sessions from any keyboard stream over a drive B held in memory, where the input
// chooses what goes wrong: a call that fails as a real drive fails, a short or lost write, a kill
// at a call, another program that changes, replaces, removes, locks or holds open the file between
// calls (at a listing of the drive or at an open) or writes it between the calls of a load or a
// store, names that are not a save. On a terminal the disk-error prompt is answered by the keys,
// Retry included.
//
// Drive B is a folder, or a floppy image in it (raw or .fdi, 2HD or 1.44 MB) made here: the
// save full, short, longer, fragmented, missing or read-only, beside other files, on a disk with
// just the room to grow or a cluster less; at times with a boot sector that lies or a FAT or
// directory damaged. The faults and the kill meet the image file's calls as they meet a save's,
// and the other program writes the image as mtools does, taking no lock: between two of the
// store's calls it adds a file, writes another file's bytes, or changes another file's FAT entry.
//
// What must hold: a kill at any call leaves the save loading as the old record or the new;
// otherwise the program ends, holding no file; it writes only the three fields (and
// zeros that take a short file to 5699 bytes), only after a Y, and never over a file that
// another program changed since the last load, nor into one another program holds open for
// writing (a put back of the old bytes aside); the file a pending disk error leaves is the
// file as it was before that call, unless the line said it could not be put back. In an image,
// judged by its own reading of the volume as it was made: no byte past the volume, of the boot
// sector, or of another file's entry, chain or bytes changes, those another program added
// meanwhile included; no FAT entry leads out of the volume or into another file; the FAT
// copies stay the same. A boot sector that lies leaves the store refused, or writing only the
// save's entry, its clusters and free ones. Where another program wrote between the reads a
// store makes just before a write and that write (the race no check closes without a lock),
// the bytes of that write and the save go unjudged.
//
// Input: one byte of settings (bits 0 to 2: what cntl.sv is; bit 3: the screen is a terminal;
// bit 4: the keyboard is one; bits 5 and 6: the terminal's charset; bit 7: the terminal has the
// fewest rows that show the screen), one byte with the number of faults (low half) and of the
// other program's doings (high half), four bytes for each, two bytes of save size, one byte of the
// save's filler, up to 64 bytes of the save's start, then the keys. A save size of 0xF000 or more
// makes drive B an image: its low 12 bits choose it (see make_image), the filler fills the save,
// three bytes say how the boot sector lies and how the FAT or directory is damaged, and the keys
// follow. There the other program's doings come before the image's nth read or write (bit 7
// of the kind adds 256), and a fault's "another program writes" is one of its doings.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/menu.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/system.h"
#include "platform/host/posix/signals.h"
#include "save/record.h"
#include "tests/fuzz/memory_drive.h"
#include "tests/fuzz/session_image.h"
#include "tests/support/fields.h"

// Sanitizer reports go to the real standard error while the session's is shut.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

#ifdef SESSION_FUZZ_ENGINE
// Where each block was allocated is kept for a report only, and keeping it costs a seventh of a
// session: the fuzzer finds the same without it. ASAN_OPTIONS=malloc_context_size=30 shows it
// again, for an input to look into.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0"; }
#endif

namespace {

struct Ended {};
int end_status = -1;
[[noreturn]] void throw_end(int status) {
  end_status = status;
  throw Ended{};
}

int real_stderr = 2;
bool show = false;  // MINUETA_FUZZ_SHOW set: what a session did, to see what an input does

[[noreturn]] void fail(const char* why) {
  dup2(real_stderr, 2);
  std::fprintf(stderr, "session_fuzz: %s\n", why);
  std::abort();
}

// ---- The drive: names, files and handles, all in memory (memory_drive.h), and what the harness
// knows of them.

using memory_drive::File;
using memory_drive::Name;
using memory_drive::Node;
using memory_drive::Op;
using memory_drive::state;
using memory_drive::Type;
using enum memory_drive::Op;

constexpr const char* DRIVE = "/b";
constexpr const char* SAVE_NAME = "cntl.sv";
constexpr size_t SAVE_START = 64;  // the bytes of the save the input gives; a filler does the rest

// What the utility may do to a file, beside the file itself.
struct Trace {
  std::string reference;  // what the utility may not change: as it was, with others' changes
  // The bytes another program wrote or cut off since the last load: the utility's to keep.
  std::vector<bool> theirs;
  bool all_theirs = false;        // another program made the file since
  size_t padded_from = SIZE_MAX;  // where the reference took in the file's own bytes
  bool is_theirs(size_t i) const { return all_theirs || (i < theirs.size() && theirs[i]); }
  void mark(size_t from, size_t to) {
    if (theirs.size() < to) theirs.resize(to);
    for (size_t i = from; i < to; ++i) theirs[i] = true;
  }
};

using Ranges = std::vector<std::pair<size_t, size_t>>;

// What one handle of drive B has done.
struct Descriptor {
  bool reads = false;     // a load
  size_t first_read = 0;  // what the first read asked for
  bool writes = false;    // anything that may change the file
  off_t short_end = -1;   // where the last read ended, when it gave some bytes, not all
  // An image's reads since its last write: at which of the image's calls, and the bytes.
  std::vector<std::pair<unsigned, std::pair<size_t, size_t>>> recent;
  // Where an image write cut short ended, and the call its race window opened at: the rest,
  // written next, is the same write.
  size_t cut_end = SIZE_MAX;
  unsigned cut_window = 0;
};

// Another program's doing, just before the nth listing of the drive, or with bit 7 of kind the
// nth open: between two of the utility's calls on the file, when it holds no handle.
struct Doing {
  uint8_t nth, kind, p1, p2;
};

struct Drive {
  std::vector<Trace> traces;        // by node
  std::vector<Descriptor> handles;  // by handle's number
  std::vector<Doing> doings;
  bool confirmed = false;     // the keys hold a Y
  bool others_wrote = false;  // another program changed the drive in any way
  std::string stored;         // what the last store that was done left, the first 5699 bytes
  std::string last_load;      // what the last load could see: the first 5699 bytes
  // The save as it was when the present handle began, while no other program has changed it.
  std::string committed;
  bool committed_known = false;
  std::vector<std::string> listed;  // what the last listing gave; nothing when it failed
  bool read_goes_on = false;        // the read under way goes on from a short one
  // What another program writes at a close that a load makes: after the load's last read, so
  // still theirs once the load is done.
  struct Marked {
    size_t node, from, to;
  };
  std::vector<Marked> marked_at_close;
  // Each file another program changed since minueta last read or wrote it, as it stood before.
  std::map<int, std::pair<std::string, Trace>> before_others;
};
Drive drive;

Node& node(int n) { return state().nodes[n]; }
Descriptor& handle(const File& f) { return drive.handles[f.number()]; }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::vector<std::string> matching(const std::string& name, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& n : names)
    if (lower(n) == lower(name)) found.push_back(n);
  return found;
}

std::vector<std::string> matching(const std::string& name) {
  return matching(name, state().names_on_drive());
}

int node_of(const std::string& name) { return state().node_of(name); }

// What a load of cntl.sv would see, or why it would see nothing.
std::string load_view() {
  std::vector<std::string> names = matching(SAVE_NAME);
  if (names.size() != 1) return names.empty() ? "missing" : "ambiguous";
  int node = node_of(names[0]);
  if (node < 0) return "dangling";
  if (state().nodes[node].type != Type::regular) return "not regular";
  return "file:" + state().nodes[node].data.substr(0, RECORD_SIZE);
}

// Every file that matches cntl.sv, as it stands.
std::string snapshot() {
  std::string s;
  for (const std::string& n : matching(SAVE_NAME)) {
    int node = node_of(n);
    s += n + (node < 0 ? std::string("->nothing") : "=" + state().nodes[node].data) + '\n';
  }
  return s;
}

using session_image::filled;

// A save's view as a load reads it: a record's length, zeros past a short file's end.
std::string loaded(std::string view) {
  if (view.compare(0, 5, "file:") == 0) view.resize(5 + RECORD_SIZE, '\0');
  return view;
}

int new_node(Type type, const std::string& data) {
  Trace t;
  t.reference = data;
  drive.traces.push_back(std::move(t));
  return state().new_node(type, data);
}

// The other program's file: cntl.sv, or what the name's only match stands for; -1 for none.
int other_file() {
  std::vector<std::string> names = matching(SAVE_NAME);
  int n = names.empty() ? -1 : node_of(names[0]);
  return n < 0 || node(n).type != Type::regular ? -1 : n;
}

// Another program is about to change a file: how it stood, unless it has changed it already
// since minueta last read or wrote it.
void others_change(int n) { drive.before_others.try_emplace(n, node(n).data, drive.traces[n]); }

// Minueta reads or writes a file: what another program did to it since counts by what it left.
// A byte it set back as it was is no change that anyone could tell, nor one of theirs.
void settle(int n) {
  auto found = drive.before_others.find(n);
  if (found == drive.before_others.end()) return;
  const auto& [was, before] = found->second;
  const std::string& now = node(n).data;
  Trace& t = drive.traces[n];
  for (size_t i = 0; i < std::min(was.size(), now.size()); ++i) {
    if (was[i] != now[i]) continue;
    if (i < t.theirs.size()) t.theirs[i] = i < before.theirs.size() && before.theirs[i];
    if (i < t.reference.size() && i < before.reference.size()) t.reference[i] = before.reference[i];
  }
  // Past the reference's old end, what is not theirs is the file's own as it stood.
  if (t.reference.size() > before.reference.size())
    t.padded_from = std::min(t.padded_from, before.reference.size());
  drive.before_others.erase(found);
}

// Another program writes bytes at an offset. What the utility must keep takes them in; where
// the utility has left bytes of its own (a store it could not put back), those stay its own.
// Bytes written as they already were change nothing that anyone could tell.
void other_writes(int n, size_t at, const std::string& bytes) {
  Node& file = node(n);
  Trace& t = drive.traces[n];
  if (at > file.data.size()) at = file.data.size();
  if (at + bytes.size() <= file.data.size() && file.data.compare(at, bytes.size(), bytes) == 0)
    return;
  others_change(n);
  if (at + bytes.size() > file.data.size()) file.data.resize(at + bytes.size());
  file.data.replace(at, bytes.size(), bytes);
  t.mark(at, at + bytes.size());
  drive.marked_at_close.push_back({static_cast<size_t>(n), at, at + bytes.size()});
  if (t.reference.size() < at) {
    // The bytes between are the file's as it stands, the utility's own extension among them.
    t.padded_from = std::min(t.padded_from, t.reference.size());
    t.reference += file.data.substr(t.reference.size(), at - t.reference.size());
  }
  if (t.reference.size() < at + bytes.size()) t.reference.resize(at + bytes.size());
  t.reference.replace(at, bytes.size(), bytes);
}

void do_other(const Doing& d) {
  drive.others_wrote = true;
  int other = other_file();
  Node* file = other < 0 ? nullptr : &node(other);
  auto& names = state().names;
  size_t at = static_cast<size_t>(d.p1) * 23;  // reaches past the record's end
  std::string bytes = filled(d.p2 % 16 + 1, d.p2);
  switch ((d.kind & 0x7F) % 10) {
    case 0:  // writes some bytes
      if (file != nullptr) other_writes(other, at, bytes);
      break;
    case 1:  // cuts it short
      if (file != nullptr && at < file->data.size()) {
        others_change(other);
        Trace& t = drive.traces[other];
        t.mark(at, file->data.size());
        file->data.resize(at);
        if (t.reference.size() > at) t.reference.resize(at);
      }
      break;
    case 2:  // appends
      if (file != nullptr) other_writes(other, file->data.size(), bytes);
      break;
    case 3:  // removes every name that matches
      for (const std::string& n : matching(SAVE_NAME)) names.erase(n);
      break;
    case 4:  // writes a new file in its place, as many programs save
      for (const std::string& n : matching(SAVE_NAME)) names.erase(n);
      names[d.p2 & 1 ? "CNTL.SV" : SAVE_NAME] = Name{
          new_node(Type::regular, file != nullptr && d.p2 & 2 ? file->data : filled(at, d.p2)), ""};
      drive.traces.back().all_theirs = true;
      break;
    case 5:  // takes the lock, or lets it go; holds it open for writing, or closes it (bit 1)
      if (file != nullptr) file->locked_by_other = d.p2 & 1;
      if (file != nullptr) file->held_by_other = d.p2 & 2;
      break;
    case 6:  // a copy under the other case: two names match
      if (file != nullptr && matching(SAVE_NAME).size() == 1) {
        names[matching(SAVE_NAME)[0] == "CNTL.SV" ? SAVE_NAME : "CNTL.SV"] =
            Name{new_node(Type::regular, file->data), ""};
        drive.traces.back().all_theirs = true;
      }
      break;
    case 7:  // renamed to capitals
      if (names.count(SAVE_NAME) && !names.count("CNTL.SV")) {
        names["CNTL.SV"] = names[SAVE_NAME];
        names.erase(SAVE_NAME);
      }
      break;
    case 8:  // something that is not a save takes the name
      for (const std::string& n : matching(SAVE_NAME)) names.erase(n);
      if (d.p2 % 3 == 2) {
        names[SAVE_NAME] = Name{-1, "gone"};
      } else {
        names[SAVE_NAME] = Name{new_node(d.p2 % 3 ? Type::directory : Type::fifo, ""), ""};
      }
      break;
    case 9:  // the name becomes a link to the file
      if (file != nullptr && names.count(SAVE_NAME) && names[SAVE_NAME].link.empty()) {
        names["save.dat"] = names[SAVE_NAME];
        names[SAVE_NAME] = Name{-1, "save.dat"};
      }
      break;
  }
}

// ---- Drive B as an image file in the folder, and another program that writes it as mtools
// does, with no lock.

constexpr const char* IMAGE_NAME = "disk.img";
constexpr const char* IMAGE_PATH = "/b/disk.img";
constexpr unsigned IMAGE_MODE = 0xF000;  // a save size from here on: the choice of an image
// A store reads a sector (and for a new cluster the first FAT) just before it writes it; with
// short reads, in a few calls.
constexpr unsigned RACE_CALLS = 8;

void add(Ranges& r, size_t from, size_t to) {
  if (from >= to) return;
  if (!r.empty() && from <= r.back().second && to >= r.back().first) {
    r.back() = {std::min(from, r.back().first), std::max(to, r.back().second)};
    return;
  }
  r.emplace_back(from, to);
  if (r.size() < 32) return;
  std::sort(r.begin(), r.end());
  Ranges joined;
  for (auto [a, b] : r) {
    if (!joined.empty() && a <= joined.back().second) {
      joined.back().second = std::max(joined.back().second, b);
    } else {
      joined.emplace_back(a, b);
    }
  }
  r.swap(joined);
}

bool meets(const Ranges& r, size_t from, size_t to) {
  return std::any_of(r.begin(), r.end(), [&](auto x) { return x.first < to && x.second > from; });
}

struct Image {
  bool on = false;
  session_image::Disk disk;
  std::vector<bool> theirs;       // by cluster: another file's, so never the store's to write
  std::vector<bool> theirs_slot;  // by root entry
  std::map<unsigned, std::string> slots_before;  // root entries before minueta first wrote them
  std::vector<session_image::Made> others;       // the files another program may change
  unsigned lie = 0;
  unsigned calls = 0;    // the image's reads and writes so far
  bool in_call = false;  // the last of them is under way
  unsigned added = 0;    // the files another program added
  // Bytes a store wrote while another program wrote between its reads for that write and the
  // write: that race no check can close while the other program takes no lock. The checks
  // leave them alone.
  Ranges contested;
  bool raced = false;
  bool save_changed_by_other = false;  // the other program's writes reached the save's chain
  std::vector<unsigned> doings;        // the reads and writes before which another program wrote
  bool fats_agreed = false;
  std::vector<std::string> settled;  // what the save loaded as, at the start and each close
  // What another program did, to show: its writes, its doings that wrote and those of them that
  // came during a store, and its files as the last of them left them.
  unsigned puts = 0, doings_done = 0, doings_in_store = 0;
  std::string others_left;
  // What the save loads as, worked out again only once the image has changed.
  std::string view;
  bool view_known = false;
};
Image image;

// Each disk's image as the last run of it left it, and the bytes of its data area that run
// changed: the next run of the same disk takes only those again from its base, and the boot
// sector, FATs and root directory, which a disk's making changes too, whole. A run of another
// disk swaps the megabyte out, never copies it.
struct Kept {
  std::string bytes;
  Ranges changed;
};
std::map<unsigned, Kept> kept;  // by disk, but the one image.disk holds
unsigned held = ~0u;            // the disk image.disk.bytes was made as
Ranges changes;                 // what the runs of it changed since

void changed(size_t from, size_t to) {
  add(changes, from, to);
  image.view_known = false;
}

// No image, its megabyte kept for the next run of its disk.
void fresh_image() {
  std::string room = std::move(image.disk.bytes);
  image = Image{};
  image.disk.bytes = std::move(room);
}

const std::string& image_view() {
  if (!image.view_known) image.view = image.disk.save_view(image.disk.bytes);
  image.view_known = true;
  return image.view;
}

// The FAT copies the same as far as the volume's last cluster's entry.
bool fats_agree() {
  const session_image::Disk& d = image.disk;
  size_t length = (size_t{2 + d.clusters()} * 3 + 1) / 2;
  return d.bytes.compare(d.fat_byte(0, 0), length, d.bytes, d.fat_byte(1, 0), length) == 0;
}

// Another program's write of the image's bytes, at once, before the image's next read or write.
void other_puts(size_t at, const std::string& bytes) {
  image.disk.bytes.replace(at, bytes.size(), bytes);
  changed(at, at + bytes.size());
  ++image.puts;
  unsigned before = image.in_call ? image.calls : image.calls + 1;
  if (image.doings.empty() || image.doings.back() != before) image.doings.push_back(before);
}

void other_sets_fat(unsigned c, unsigned value) {
  for (unsigned k = 0; k < 2; ++k) {
    image.disk.set_fat(k, c, value);
    size_t at = image.disk.fat_byte(k, c);
    other_puts(at, image.disk.bytes.substr(at, 2));
  }
}

// A cluster the first FAT says is free, from `from` on, and not one of `taken`.
unsigned other_finds_free(unsigned from, const std::vector<unsigned>& taken = {}) {
  const session_image::Disk& d = image.disk;
  for (unsigned n = 0; n < d.clusters(); ++n) {
    unsigned c = 2 + (from + n) % d.clusters();
    if (d.fat(0, c) == 0 && std::find(taken.begin(), taken.end(), c) == taken.end()) return c;
  }
  return 0;
}

// The other program's files as the image holds them: each entry, its chain and its clusters.
std::string files_of_others(const std::string& img) {
  const session_image::Disk& d = image.disk;
  std::string files;
  for (const session_image::Made& f : image.others) {
    files.append(img, d.slot(f.slot), 32);
    for (unsigned c : d.chain(img, session_image::get16(img, d.slot(f.slot) + 26)))
      files += std::to_string(c) + img.substr(d.cluster(c), d.g.sector_size);
  }
  return files;
}

// Another file's clusters: those it was made or given, and those its chain reaches in the image
// as it is now. A damaged FAT gives it more; another program that rewrites that FAT entry frees
// them again, and a store that never saw them taken may then take them.
void mark_theirs() {
  const session_image::Disk& d = image.disk;
  image.theirs.assign(2 + d.g.sectors, false);
  for (const session_image::Made& f : image.others) {
    for (unsigned c : f.clusters) image.theirs[c] = true;
    for (unsigned c : d.chain(d.bytes, session_image::get16(d.bytes, d.slot(f.slot) + 26)))
      image.theirs[c] = true;
  }
}

void image_doing_acts(uint8_t kind, uint8_t p1, uint8_t p2);

// Adds a file (an entry, a chain, its bytes in free clusters), writes another file's bytes, or
// changes a FAT entry of another file: lengthens it by a cluster, or moves its last cluster.
void image_doing(uint8_t kind, uint8_t p1, uint8_t p2) {
  if (show)
    std::fprintf(stderr, "another program's doing %u before the image's call %u\n", kind % 3,
                 image.calls);
  unsigned puts = image.puts;
  std::string save_was = image_view();
  image_doing_acts(kind, p1, p2);
  if (image.puts != puts) mark_theirs();
  // A damaged FAT can give the save's chain a cluster of another file, or one the other program
  // takes as free: its writes then change the save itself, and a pending error can answer only
  // for what minueta wrote.
  if (image.puts != puts && image_view() != save_was) {
    drive.committed_known = false;
    image.save_changed_by_other = true;
  }
  if (!show || image.puts == puts) return;
  ++image.doings_done;
  // A store notes its writes and makes them at the close.
  for (const auto& [handle, file] : dos::sys().drive_b.open_files)
    if (file.has_writes()) {
      ++image.doings_in_store;
      break;
    }
  image.others_left = files_of_others(image.disk.bytes);
}

void image_doing_acts(uint8_t kind, uint8_t p1, uint8_t p2) {
  session_image::Disk& d = image.disk;
  unsigned size = d.g.sector_size;
  drive.others_wrote = true;
  switch (kind % 3) {
    case 0: {
      unsigned slot = 0;
      while (slot < d.g.root_entries && d.bytes[d.slot(slot)] != 0 &&
             static_cast<uint8_t>(d.bytes[d.slot(slot)]) != 0xE5)
        ++slot;
      if (slot == d.g.root_entries) return;
      std::vector<unsigned> clusters;
      while (clusters.size() < 1u + p1 % 4) {
        unsigned c = other_finds_free(p2 & 1 ? 0 : p2 * 7u, clusters);
        if (c == 0) return;
        clusters.push_back(c);
      }
      uint32_t length = static_cast<uint32_t>((clusters.size() - 1) * size + 1 + p2 % size);
      std::string bytes = filled(clusters.size() * size, p1 ^ 0x5A);
      bytes.replace(length, std::string::npos, bytes.size() - length, '\0');
      for (size_t k = 0; k < clusters.size(); ++k)
        other_puts(d.cluster(clusters[k]), bytes.substr(k * size, size));
      for (size_t k = 0; k < clusters.size(); ++k)
        other_sets_fat(clusters[k], k + 1 < clusters.size() ? clusters[k + 1] : 0xFFF);
      std::string entry(32, '\0');
      char name[12];
      std::snprintf(name, sizeof name, "ADDED%03uDAT", image.added++ % 1000);
      entry.replace(0, 11, name, 11);
      entry[11] = 0x20;
      session_image::put16(entry, 26, clusters[0]);
      session_image::put32(entry, 28, length);
      other_puts(d.slot(slot), entry);
      image.theirs_slot[slot] = true;
      image.others.push_back(session_image::Made{slot, clusters});
      return;
    }
    case 1: {
      if (image.others.empty()) return;
      const session_image::Made& f = image.others[p1 % image.others.size()];
      if (f.clusters.empty()) return;
      size_t at = d.cluster(f.clusters[p2 % f.clusters.size()]) + (p1 * 23u) % (size - 16);
      other_puts(at, filled(16, p2));
      return;
    }
    default: {
      if (image.others.empty()) return;
      session_image::Made& f = image.others[p1 % image.others.size()];
      if (f.clusters.empty()) return;
      unsigned c = other_finds_free(p2 * 5u);
      if (c == 0) return;
      unsigned last = f.clusters.back();
      size_t entry = d.slot(f.slot);
      if (p2 & 1) {
        other_puts(d.cluster(c), filled(size, p2));
        other_sets_fat(c, 0xFFF);
        other_sets_fat(last, c);
        std::string length(4, '\0');
        session_image::put32(length, 0,
                             static_cast<uint32_t>(f.clusters.size() * size + 1 + p2 % size));
        other_puts(entry + 28, length);
        f.clusters.push_back(c);
      } else {
        other_puts(d.cluster(c), d.bytes.substr(d.cluster(last), size));
        other_sets_fat(c, 0xFFF);
        if (f.clusters.size() > 1) {
          other_sets_fat(f.clusters[f.clusters.size() - 2], c);
        } else {
          std::string first(2, '\0');
          session_image::put16(first, 0, c);
          other_puts(entry + 26, first);
        }
        other_sets_fat(last, 0);
        f.clusters.back() = c;
      }
      return;
    }
  }
}

Node& file_of(File& f) {
  Node& n = f.file();
  if (n.type != Type::regular) fail("read or wrote what is not a regular file");
  return n;
}

// The utility changes bytes another program wrote since its last load: only right where the
// file is again what that load saw, which the store checks before its first write. The file
// it writes, that is: a name put beside it after the store's listing no one can see.
void overwrite_theirs(File& f, size_t from, size_t to, const std::string& after) {
  const Node& n = f.file();
  const Trace& t = drive.traces[f.node()];
  for (size_t i = from; i < to; ++i) {
    bool differs = i >= n.data.size() || i >= after.size() || after[i] != n.data[i];
    if (!differs || !t.is_theirs(i)) continue;
    if ("file:" + n.data.substr(0, RECORD_SIZE) != drive.last_load)
      fail("wrote over another program's change");
    for (Trace& each : drive.traces) {
      each.theirs.clear();
      each.all_theirs = false;
    }
    drive.before_others.clear();
    return;
  }
}

// Every change the utility makes to a file goes through here.
void change(File& f, off_t at, const char* bytes, size_t size, bool lost) {
  Node& n = file_of(f);
  settle(f.node());
  const Trace& t = drive.traces[f.node()];
  Descriptor& d = handle(f);
  if (show)
    std::fprintf(stderr, "%zu bytes written at %jd of %zu\n", size, static_cast<intmax_t>(at),
                 n.data.size());
  auto from = static_cast<size_t>(at);
  if (!f.writes()) fail("wrote through a handle opened to read");
  d.writes = true;
  std::string after = n.data;
  if (from + size > after.size()) after.resize(from + size);
  after.replace(from, size, bytes, size);
  if (after == n.data) return;
  if (!drive.confirmed) fail("changed the save with no Y typed");
  for (size_t i = from; n.held_by_other && i < from + size; ++i) {
    bool old = i < t.reference.size() && after[i] == t.reference[i];
    if (!old && (i >= n.data.size() || after[i] != n.data[i]))
      fail("stored into a file another program holds open for writing");
  }
  overwrite_theirs(f, from, from + size, after);
  for (size_t i = from; i < from + size; ++i) {
    if (is_field(i)) continue;
    bool kept =
        i < t.reference.size() ? after[i] == t.reference[i] : i < RECORD_SIZE && after[i] == '\0';
    if (!kept) fail("changed a byte that is not one of the three fields");
  }
  if (!lost) n.data = after;
}

// Every write the utility makes to the image goes through here, judged by the layout the image
// was made with: nothing outside the volume, the boot sector or another file's entry, chain or
// bytes; no FAT entry that leads out of the volume or into another file; nothing before a Y but
// the empty save a load creates, and that create undone; of the save's own bytes, only the three
// fields. A write cut short after `size` of the `asked` bytes is judged as the whole write the
// store meant: the drive's loop writes the rest next, and a FAT entry the cut splits is half old
// until then.
void image_write(File& f, size_t at, const char* bytes, size_t size, size_t asked, bool lost) {
  Descriptor& d = handle(f);
  if (!f.writes()) fail("wrote through a handle opened to read");
  d.writes = true;
  session_image::Disk& k = image.disk;
  std::string& img = k.bytes;
  if (at + size > img.size()) fail("wrote past the image file's end");
  const session_image::Geometry& g = k.g;
  size_t fat_start = k.sector(1), root_start = k.sector(g.root_start()),
         data_start = k.sector(g.data_start());
  // Another program that wrote between the reads just before this write and the write itself:
  // the sector read again, and for a new cluster the first FAT too, as the window a store
  // without a lock cannot close. Reads before the last write, or older, are no excuse.
  unsigned window = image.calls;
  std::vector<std::pair<unsigned, std::pair<size_t, size_t>>> recent;
  recent.swap(d.recent);
  for (auto [call, range] : recent) {
    bool fat = at >= data_start && range.first < root_start && range.second > fat_start;
    bool sector = range.first < at + size && range.second > at;
    if (call + RACE_CALLS >= image.calls && (fat || sector)) window = std::min(window, call);
  }
  if (at == d.cut_end) window = std::min(window, d.cut_window);
  d.cut_end = size < asked ? at + size : SIZE_MAX;
  d.cut_window = window;
  for (unsigned n : image.doings)
    if (n > window && n <= image.calls) {
      add(image.contested, at, at + size);
      image.raced = true;
    }
  if (show)
    std::fprintf(stderr, "image call %u: %zu bytes written at %zu%s\n", image.calls, size, at,
                 image.raced ? ", raced" : "");
  std::string before = img.substr(at, size);
  if (before.compare(0, size, bytes, size) == 0) return;
  // The save as the image holds it before this write.
  std::optional<unsigned> save = k.save_slot(img);
  uint32_t save_size = save ? session_image::get32(img, k.slot(*save) + 28) : 0;
  std::vector<unsigned> save_chain =
      save ? k.chain(img, session_image::get16(img, k.slot(*save) + 26)) : std::vector<unsigned>{};
  img.replace(at, size, bytes, size);
  changed(at, at + size);
  auto was = [&](size_t i) { return i >= at && i < at + size ? before[i - at] : img[i]; };
  auto meant = [&](size_t i) { return i >= at && i < at + asked ? bytes[i - at] : img[i]; };
  auto entry_at = [&](size_t byte, bool old) {
    unsigned pair = static_cast<uint8_t>(old ? was(byte) : meant(byte)) |
                    static_cast<uint8_t>(old ? was(byte + 1) : meant(byte + 1)) << 8;
    return pair;
  };
  // Another file's cluster, by a number that may lie anywhere.
  auto theirs = [&](unsigned c) { return c < image.theirs.size() && image.theirs[c]; };
  // Each root entry as it was before minueta first changed it.
  for (size_t i = std::max(at, root_start); i < std::min(at + size, data_start); ++i)
    if (img[i] != before[i - at]) {
      unsigned slot = static_cast<unsigned>((i - root_start) / 32);
      auto [first_seen, fresh] = image.slots_before.try_emplace(slot);
      for (size_t b = k.slot(slot); fresh && b < k.slot(slot) + 32; ++b)
        first_seen->second += was(b);
    }
  for (size_t i = at; i < at + size; ++i) {
    if (img[i] == before[i - at] || meets(image.contested, i, i + 1)) continue;
    if (i < k.base) fail("wrote the image file's header");
    if (i >= k.sector(k.end)) fail("changed a byte past the volume");
    if (i < fat_start) fail("wrote the boot sector");
    if (i < root_start) {
      if (!drive.confirmed) fail("changed the FAT with no Y typed");
      size_t within = (i - fat_start) % (g.per_fat * g.sector_size);
      size_t copy_start = i - within;
      // The entries whose bits hold this byte.
      for (unsigned c = static_cast<unsigned>(within * 2 / 3 - (within > 0));
           c <= within * 2 / 3 + 1; ++c) {
        size_t byte = copy_start + c + c / 2;
        if (byte + 1 > i + 1 || byte + 2 <= i) continue;
        if (byte + 1 >= root_start) continue;
        unsigned old_pair = entry_at(byte, true), new_pair = entry_at(byte, false);
        unsigned old_value = c % 2 == 0 ? old_pair & 0xFFF : old_pair >> 4;
        unsigned value = c % 2 == 0 ? new_pair & 0xFFF : new_pair >> 4;
        if (old_value == value) continue;
        if (c < 2) fail("changed the FAT's first entries");
        if (!k.in_volume(c)) fail("changed a FAT entry past the volume's clusters");
        if (theirs(c)) fail("changed another file's FAT entry");
        if (value >= 2 && value < 0xFF0 && !k.in_volume(value))
          fail("wrote a FAT entry that leads out of the volume");
        if (value >= 2 && value < 0xFF0 && theirs(value)) fail("chained a cluster of another file");
      }
      continue;
    }
    if (i < data_start) {
      unsigned slot = static_cast<unsigned>((i - root_start) / 32);
      if (image.theirs_slot[slot]) fail("changed another file's directory entry");
      size_t e = k.slot(slot);
      unsigned first = session_image::get16(img, e + 26);
      // The save's entry, or a slot's first byte made an end mark after a new entry.
      if (i == e && img[e] == 0) continue;
      // Or the undo of a create: while the save is still the empty one a view made, or gone
      // already, the slot put back whole as it was before minueta first wrote it.
      const std::string& first_seen = image.slots_before[slot];
      bool put_back = !save || (save_size == 0 && save_chain.empty());
      for (size_t b = e; b < e + 32 && put_back; ++b) put_back = meant(b) == first_seen[b - e];
      if (put_back) continue;
      if (!k.is_save(img, e)) fail("wrote into the directory what is not the save's entry");
      if (!drive.confirmed && (first != 0 || session_image::get32(img, e + 28) != 0))
        fail("changed the directory with no Y typed");
      if (first != 0 && (!k.in_volume(first) || theirs(first)))
        fail("gave the save's entry another file's cluster");
      continue;
    }
    if (!drive.confirmed) fail("changed the disk with no Y typed");
    unsigned c = static_cast<unsigned>((i - data_start) / g.sector_size + 2);
    if (theirs(c)) fail("wrote into another file's cluster");
    auto in_chain = std::find(save_chain.begin(), save_chain.end(), c);
    if (image.lie == 0 && in_chain != save_chain.end()) {
      size_t offset = (in_chain - save_chain.begin()) * size_t{g.sector_size} +
                      (i - data_start) % g.sector_size;
      if (offset < save_size && !is_field(offset))
        fail("changed a byte of the save that is not one of the three fields");
    }
  }
  if (lost) img.replace(at, size, before);
}

// Another program's doings due at the nth listing or open.
void others_act(Op op, unsigned n) {
  bool done = false;
  for (const Doing& d : drive.doings) {
    if (d.nth != n || (op == OPEN) != ((d.kind & 0x80) != 0)) continue;
    do_other(d);
    done = true;
  }
  // What a pending error must leave, from a new handle on; where another program changes the
  // file while the prompt waits, the checks on the writes are what is left.
  if (dos::sys().drive_b.open_files.empty()) {
    if (op == LIST || done) {
      drive.committed = snapshot();
      drive.committed_known = true;
    }
  } else if (done) {
    drive.committed_known = false;
  }
}

// The harness's side of drive B's calls: the other program it plays, and what it notes to judge.
struct Watch : memory_drive::Watcher {
  bool other_program_writes(Op op, uint8_t param) override {
    if (image.on) {
      // Not at a call that writes: what it would write was decided before, and that race no
      // check can close while the other program takes no lock.
      image_doing(param, param, param >> 2);
      return true;
    }
    // Nor at the read that goes on from a short one: the bytes before it are in hand.
    if (op == WRITE || op == SET_SIZE || drive.read_goes_on) return false;
    if (int file = other_file(); file >= 0) {
      if (show)
        std::fprintf(stderr, "another program writes %u bytes at %u before call %u of op %d\n",
                     param % 16 + 1, param * 23, state().counts[op], static_cast<int>(op));
      drive.others_wrote = true;
      drive.committed_known = false;
      other_writes(file, static_cast<size_t>(param) * 23, filled(param % 16 + 1, param));
    }
    return true;
  }
  void before_list() override {
    if (!image.on) others_act(LIST, state().counts[LIST] + 1);
  }
  void listed(const std::vector<std::string>* names) override {
    drive.listed.clear();
    if (names != nullptr) drive.listed = *names;
  }
  void before_open() override {
    if (image.on && dos::sys().drive_b.open_files.empty()) {
      // What a pending error must leave, from a new handle on.
      drive.committed = image_view();
      drive.committed_known = true;
    }
    if (!image.on) others_act(OPEN, state().counts[OPEN] + 1);
  }
  // As the last listing gave them: where the drive cannot be listed, only the exact name can be
  // found, and what another program does after the listing no one can see.
  size_t listed_matches(const std::string& name) {
    std::vector<std::string> listed = matching(name, drive.listed);
    if (listed.size() > 1) fail("opened one of two names that match");
    return listed.size() == 1 && listed[0] == name ? 0 : listed.size();
  }
  void opening(const std::string& name, bool) override { listed_matches(name); }
  void created(const std::string& name) override {
    if (listed_matches(name) != 0) fail("created a file beside one that matches");
    drive.traces.resize(state().nodes.size());
    if (drive.committed_known) drive.committed = snapshot();  // an empty file is no loss
  }
  void before_call(File& f, Op op, size_t at) override {
    if (drive.handles.size() <= f.number()) drive.handles.resize(f.number() + 1);
    if (f.file().image != nullptr) {
      // Another program's doings due before the image's nth read or write.
      ++image.calls;
      image.in_call = true;
      for (const Doing& o : drive.doings)
        if (static_cast<unsigned>(o.nth | (o.kind & 0x80) << 1) == image.calls)
          image_doing(o.kind, o.p1, o.p2);
    }
    drive.read_goes_on = op == READ && handle(f).short_end == static_cast<off_t>(at);
  }
  void after_fault() override { drive.read_goes_on = false; }
  void call_done() override { image.in_call = false; }
  void after_read(File& f, size_t at, size_t asked, size_t got) override {
    Descriptor& d = handle(f);
    if (f.file().image != nullptr) {
      d.recent.push_back({image.calls, {at, at + got}});
      if (d.recent.size() > RACE_CALLS) d.recent.erase(d.recent.begin());
      return;
    }
    file_of(f);
    settle(f.node());
    // A load begins with its first field; a store's compare, and a put back, with the record and
    // a byte more.
    if (d.first_read == 0) d.first_read = asked;
    if (d.first_read <= RECORD_SIZE) d.reads = true;
    // Only a read that gave some bytes, not all, is gone on from: one that gave none ends it.
    d.short_end = got > 0 && got < asked ? static_cast<off_t>(at + got) : -1;
  }
  void write(File& f, size_t at, const char* bytes, size_t size, size_t asked, bool lost) override {
    if (f.file().image != nullptr) {
      image_write(f, at, bytes, size, asked, lost);
    } else {
      change(f, static_cast<off_t>(at), bytes, size, lost);
    }
  }
  void set_size(File& f, size_t size) override {
    Node& n = file_of(f);
    settle(f.node());
    const Trace& t = drive.traces[f.node()];
    if (n.image != nullptr) fail("changed the image file's size");
    // Below the reference only where it holds what the file held when the other program wrote
    // past it: the utility's own extension may go again, but never a byte the other one wrote.
    for (size_t i = size; i < t.reference.size(); ++i)
      if (i < t.padded_from || t.is_theirs(i)) fail("cut off bytes another program wrote");
    if (size > n.data.size()) {
      std::string zeros(size - n.data.size(), '\0');
      change(f, static_cast<off_t>(n.data.size()), zeros.data(), zeros.size(), false);
    } else if (size < n.data.size()) {
      if (!drive.confirmed) fail("cut the save with no Y typed");
      overwrite_theirs(f, size, n.data.size(), n.data.substr(0, size));
      handle(f).writes = true;
      n.data.resize(size);
    }
  }
  // A load saw the file as it stood before its close: another program may write at the close.
  std::string seen;
  void closing(File& f) override {
    if (drive.handles.size() <= f.number()) drive.handles.resize(f.number() + 1);
    const Descriptor& d = handle(f);
    seen.clear();
    if (d.reads && !d.writes && f.file().image == nullptr)
      seen = "file:" + file_of(f).data.substr(0, RECORD_SIZE);
    drive.marked_at_close.clear();
  }
  void closed(File& f, bool clean, bool done) override {
    const Descriptor& d = handle(f);
    if (f.file().image != nullptr) {
      // What the save loads as now is what a kill from here on may leave.
      if (const std::string& now = image_view(); now != image.settled.back())
        image.settled.push_back(now);
      return;
    }
    // A load is done once its close is: the handle is gone then. What it saw is the file it
    // read, whatever names stand beside it.
    if (d.reads && !d.writes && done) {
      drive.last_load = seen;
      for (Trace& t : drive.traces) {
        t.theirs.clear();
        t.all_theirs = false;
      }
      drive.before_others.clear();
      for (const Drive::Marked& m : drive.marked_at_close) drive.traces[m.node].mark(m.from, m.to);
    }
    if (d.writes && clean) drive.stored = "file:" + file_of(f).data.substr(0, RECORD_SIZE);
  }
};
Watch watch;

// The other program, as the look for writers of a file finds it.
std::vector<host::Holder> writers_of(const host::FileIdentity& file) {
  if (file.device != 1 || file.file < 1 || file.file > state().nodes.size()) return {};
  if (!state().nodes[file.file - 1].held_by_other) return {};
  return {host::Holder{4242, "emulator"}};
}

std::unique_ptr<host::Drive> memory_folder(const std::string& dir) {
  if (dir != DRIVE) fail("drive B's folder is not the drive");
  return memory_drive::folder();
}

// ---- The session.

struct Host {
  int null_fd, keys_fd, quiet_fd;
  Host() {
    null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, 1);  // never a terminal; the console stands in for one
    // The keys in a file no one else can name: every read sees the bytes, and the end.
    char name[] = "/tmp/minueta-fuzz-keys-XXXXXX";
    keys_fd = mkstemp(name);
    if (keys_fd < 0) fail("no file for the keys");
    unlink(name);
    dup2(keys_fd, 0);
    quiet_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    real_stderr = fcntl(2, F_DUPFD_CLOEXEC, 10);
    if (__sanitizer_set_report_fd != nullptr)
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(real_stderr)));
  }
  // Written over the last input's keys, then cut to their length: a file cut to nothing gives
  // its page back, to be taken again at once.
  void keys(const std::string& bytes) {
    pwrite(0, bytes.data(), bytes.size(), 0);
    ftruncate(0, static_cast<off_t>(bytes.size()));
    lseek(0, 0, SEEK_SET);
  }
};

const char* const CHARSETS[4] = {"UTF-8", "EUC-JP", "SHIFT_JIS", "UTF-8"};

// Whether the keys hold a Y: a piped byte, or a byte of a key a terminal's bytes give, where
// the second byte of a character may be one.
bool could_confirm(const std::string& keys, const char* terminal_charset) {
  if (terminal_charset == nullptr) return keys.find_first_of("yY") != std::string::npos;
  host::KeyDecoder decoder(terminal_charset);
  decoder.feed(keys.data(), keys.size());
  decoder.timeout();
  while (!decoder.empty()) {
    host::Key k = decoder.pop();
    for (int i = 0; i < k.size; ++i)
      if (k.bytes[i] == 'y' || k.bytes[i] == 'Y') return true;
  }
  return false;
}

// What the name cntl.sv is at the start.
void first_names(int kind, const std::string& save) {
  auto& names = state().names;
  switch (kind) {
    case 0:
      names[SAVE_NAME] = Name{new_node(Type::regular, save), ""};
      break;
    case 1:  // none: the first load creates it
      break;
    case 2:
      names["CNTL.SV"] = Name{new_node(Type::regular, save), ""};
      break;
    case 3:
      names["save.dat"] = Name{new_node(Type::regular, save), ""};
      names[SAVE_NAME] = Name{-1, "save.dat"};
      break;
    case 4:
      names[SAVE_NAME] = Name{-1, "save.dat"};
      break;
    case 5:
      names[SAVE_NAME] = Name{new_node(Type::fifo, ""), ""};
      break;
    case 6:
      names[SAVE_NAME] = Name{new_node(Type::directory, ""), ""};
      break;
    case 7:
      names[SAVE_NAME] = Name{new_node(Type::regular, save), ""};
      names["CNTL.SV"] = Name{new_node(Type::regular, filled(save.size(), 7)), ""};
      break;
  }
}

// Drive B as an image: `choice` says which disk (bits 0 and 1: 2HD or 1.44 MB, raw or .fdi),
// where the save stands (bits 2 to 4), how the boot sector lies (bits 5 to 7) and how the FAT or
// directory is damaged (bits 8 to 11, from 8 on); `seed` fills the save.
void make_image(unsigned choice, uint8_t seed, uint8_t lie_by, uint8_t where, uint8_t what) {
  static std::map<unsigned, session_image::Base> made;
  unsigned key = choice & 31, situation = key >> 2;
  auto found = made.find(key);
  if (found == made.end()) {
    const session_image::Geometry& g = choice & 1 ? session_image::HD_1440 : session_image::TWO_HD;
    found = made.emplace(key, session_image::make_base(g, choice & 2, situation)).first;
  }
  session_image::Base& b = found->second;
  image.on = true;
  session_image::Disk& d = image.disk;
  d.g = b.disk.g, d.base = b.disk.base, d.end = b.disk.end;
  const std::string& base = b.disk.bytes;
  if (held != key) {
    if (held != ~0u) {
      kept[held].bytes.swap(d.bytes);
      kept[held].changed.swap(changes);
    }
    d.bytes.swap(kept[key].bytes);
    changes.swap(kept[key].changed);
    held = key;
  }
  if (d.bytes.size() == base.size()) {
    size_t system = b.disk.sector(b.disk.g.data_start());
    d.bytes.replace(0, system, base, 0, system);
    for (auto [from, to] : changes)
      if (to > system)
        d.bytes.replace(std::max(from, system), to - std::max(from, system), base,
                        std::max(from, system), to - std::max(from, system));
  } else {
    d.bytes.assign(base);
  }
  changes.clear();
  session_image::put_save(d, b, seed, situation);
  for (unsigned c : b.save) changed(d.cluster(c), d.cluster(c) + d.g.sector_size);
  image.others = b.others;
  image.theirs_slot.assign(d.g.root_entries, false);
  std::vector<unsigned> used = b.save;
  for (const session_image::Made& f : b.others) {
    image.theirs_slot[f.slot] = true;
    used.insert(used.end(), f.clusters.begin(), f.clusters.end());
  }
  if (situation == 3)
    image.theirs_slot[0] = image.theirs_slot[1] = true;  // the label, the long name
  image.lie = choice >> 5 & 7;
  session_image::lie(d, image.lie, lie_by);
  session_image::damage(d, choice >> 8 & 15, where, what, used, b.save, b.others);
  // Left out, as fewer root entries are: a lie nothing on the disk shows.
  if (image.lie == 1 && !session_image::more_root_entries_show(d)) {
    session_image::put16(d.bytes, d.sector(0) + 0x11, d.g.root_entries);
    image.lie = 0;
  }
  mark_theirs();
  image.fats_agreed = fats_agree();
  image.settled = {image_view()};
  state().names[IMAGE_NAME] = Name{new_node(Type::regular, ""), ""};
  state().nodes.back().image = &image.disk.bytes;
}

// What a session leaves in an image, the writes judged already: after a kill, the save loads
// as it did at the start or after a close, or as the record under way; after a pending disk
// error, as it was, unless the line said it is part-written; otherwise no file is held and the
// FAT copies are the same where they were. A race with another program leaves it all unjudged,
// and a boot sector that lies the save's own bytes.
void check_image_end(bool killed) {
  if (!killed && state().open_handles != 0) fail("a handle left open");
  if (image.raced) return;
  const std::string& now = image_view();
  if (killed) {
    if (state().faults_made != 1 || image.lie != 0 || image.save_changed_by_other) return;
    std::string record(reinterpret_cast<const char*>(&save_record), RECORD_SIZE);
    bool known = loaded(now) == "file:" + record;
    for (const std::string& was : image.settled) known = known || loaded(was) == loaded(now);
    if (!known)
      fail(now == "unreadable" ? "a kill left the save unreadable"
                               : "a kill left a mix of records");
    return;
  }
  bool part_written = false;
  // A file this run created stays, empty.
  bool created = drive.committed == "missing" && now == "file:";
  for (const auto& [handle, file] : dos::sys().drive_b.open_files) {
    part_written = part_written || file.part_written();
    if (!file.part_written() && image.lie == 0 && drive.committed_known && now != drive.committed &&
        !created)
      fail("a disk error left the save changed");
  }
  if (image.fats_agreed && !part_written && !fats_agree()) fail("the FAT copies differ");
}

// Nothing kept from one input to the next: what an aborted session held is freed too. The
// drive goes first, so that the files still open close with no fault to meet.
int end_input() {
  state() = memory_drive::State{};
  drive = Drive{};
  dos::sys() = dos::System{};
  // What a run allocated is freed by its end, or libFuzzer runs the input again to look for a
  // leak.
  fresh_image();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  if (size < 2) return 0;
  uint8_t settings = data[0];
  size_t fault_count = data[1] & 15, doing_count = data[1] >> 4;
  size_t at = 2;
  if (size < at + 4 * (fault_count + doing_count) + 3) return 0;
  static unsigned inputs = 0;
  drive = Drive{};
  memory_drive::State& files = state();
  files = memory_drive::State{};
  files.id = ++inputs;
  files.watcher = &watch;
  for (size_t i = 0; i < fault_count; ++i, at += 4)
    files.faults.push_back(memory_drive::Fault{data[at], data[at + 1], data[at + 2], data[at + 3]});
  for (size_t i = 0; i < doing_count; ++i, at += 4)
    drive.doings.push_back(Doing{data[at], data[at + 1], data[at + 2], data[at + 3]});
  unsigned size_field = data[at] | data[at + 1] << 8;
  fresh_image();
  if (size_field >= IMAGE_MODE) {
    if (size < at + 6) return 0;
    make_image(size_field - IMAGE_MODE, data[at + 2], data[at + 3], data[at + 4], data[at + 5]);
    files.image = true;
    at += 6;
  } else {
    size_t save_size = size_field % 12000;
    std::string save = filled(save_size, data[at + 2]);
    at += 3;
    size_t given = std::min({save_size, SAVE_START, size - at});
    save.replace(0, given, reinterpret_cast<const char*>(data + at), given);
    at += given;
    first_names(settings & 7, save);
    drive.last_load = load_view();
  }
  std::string keys(reinterpret_cast<const char*>(data + at), size - at);
  host.keys(keys);

  dos::sys() = dos::System{};
  dos::System& s = dos::sys();
  s.drive_b.open_folder = memory_folder;
  s.drive_b.writers_of = writers_of;
  s.drive_b.path = image.on ? IMAGE_PATH : DRIVE;
  s.drive_b.is_image = image.on;
  s.screen.out_fd = host.null_fd;
  s.on_end = throw_end;
  // A terminal as the host would set it up, without the raw mode and signal handlers.
  const char* charset = CHARSETS[settings >> 5 & 3];
  s.screen.is_terminal = settings & 8;
  s.keyboard.is_terminal = settings & 16;
  if (s.screen.is_terminal) {
    s.screen.console = std::make_unique<pc98::Console>();
    s.screen.renderer = std::make_unique<host::Renderer>(charset);
    if (settings & 0x80)
      s.screen.host_rows = host::Renderer::MIN_ROWS;  // the key line's row is off
  }
  if (s.keyboard.is_terminal) s.keyboard.keys = std::make_unique<host::KeyDecoder>(charset);
  drive.confirmed = could_confirm(keys, s.keyboard.is_terminal ? charset : nullptr);
  save_record = SaveRecord{};
  menu_choice = 0;

  static const bool showing = getenv("MINUETA_FUZZ_SHOW") != nullptr;
  show = showing;
  if (!show) dup2(host.quiet_fd, 2);  // the disk-error lines of piped sessions
  end_status = -1;
  bool killed = false;
  try {
    // As the start does: an image it refuses is left alone, and the utility never runs.
    if (!image.on || dos::check_image().empty()) {
      minueta_main();
      dos::end_process(0);
    }
  } catch (const Ended&) {
  } catch (const memory_drive::Killed&) {
    killed = true;
  }
  killed = killed || state().dying;
  dup2(real_stderr, 2);
  sigset_t held = host::held_signal_set();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);

  if (show) {
    std::string rows;
    for (int r = 22; s.screen.console && r < 24; ++r) {
      for (int c = 0; c < pc98::COLUMNS; ++c) {
        uint16_t code = s.screen.console->cell(r, c).code;
        rows += code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '.';
      }
      rows += '\n';
    }
    std::fprintf(stderr, "status %d, calls:", end_status);
    for (unsigned n : state().counts) std::fprintf(stderr, " %u", n);
    std::fprintf(stderr, "\n%s%zu handles pending\n%s", rows.c_str(), s.drive_b.open_files.size(),
                 snapshot().substr(0, 80).c_str());
  }
  if (image.on && show && image.doings_done > 0) {
    std::string now = image_view();
    std::string record(reinterpret_cast<const char*>(&save_record), RECORD_SIZE);
    const char* save = loaded(now) == "file:" + record ? "stored"
                       : now == image.settled.front()  ? "as it was"
                                                       : "neither";
    std::fprintf(
        stderr, "another program's doings: %u, during a store: %u; its files %s; the save %s\n",
        image.doings_done, image.doings_in_store,
        files_of_others(image.disk.bytes) == image.others_left ? "as it left them" : "changed",
        save);
  }
  if (image.on) {
    check_image_end(killed);
    return end_input();
  }
  if (killed) {
    // Killed at a call, with no other fault or program before it: the save loads as the record
    // of the last load, of the last store, or of the store under way; never a mix of them.
    std::string now = loaded(load_view());
    std::string record(reinterpret_cast<const char*>(&save_record), RECORD_SIZE);
    if (state().faults_made == 1 && !drive.others_wrote && now.compare(0, 5, "file:") == 0 &&
        now != loaded(drive.last_load) && now != loaded(drive.stored) && now != "file:" + record)
      fail("a kill left a mix of records");
    return end_input();
  }
  if (state().open_handles != 0) fail("a handle left open");
  for (const auto& [handle, file] : s.drive_b.open_files) {
    // A disk error ended it: the file must be as it was before, unless the line said not.
    if (!file.part_written() && drive.committed_known && snapshot() != drive.committed)
      fail("a disk error left the file changed");
  }
  return end_input();
}

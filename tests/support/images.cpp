/*
 * Makes FAT volumes with mtools, wraps their sectors in disk image formats and checks what a store
 * changed. wrap returns the image bytes together with a map from logical sector to file offset,
 * and unwrap follows that map back to a raw volume. expect_stored reads the unwrapped volume with
 * outside tools, then uses the same map to find bytes changed where no change is allowed.
 * HeldImage keeps an image in use meanwhile, by a lock or by a child process that must report
 * before it counts as holding.
 */
#include "tests/support/images.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/support/run.h"

namespace {

// Low byte first whatever the host's order. The string must already reach at + 2.
void put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}
// Without the casts a byte such as 0xFE could be negative and fill the upper bits. Bytes 00 04
// give 1024.
unsigned get16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}

// The n for which 128 << n is the sector size: 512 gives 2 and 1024 gives 3.
unsigned size_code(unsigned sector_size) {
  unsigned n = 0;
  while ((128u << n) < sector_size) ++n;
  return n;
}

// The order a track's sectors are stored in: shuffled, so that a reader must go by R.
std::vector<unsigned> track_order(unsigned sectors, std::mt19937& rng) {
  // Positions count from 0, and the wrappers add 1 to make R. The generator carries on from track
  // to track, so orders differ, while the same seed repeats the whole image.
  std::vector<unsigned> order(sectors);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// Marks a sector the image does not store. As the largest size_t it also serves as an upper bound
// in changed_outside.
constexpr size_t NOWHERE = ~size_t{0};

Wrapped wrap_raw(const std::string& raw, const VolumeKind& kind, size_t header) {
  Wrapped w;
  w.sector_size = kind.sector_size;
  w.bytes = std::string(header, '\0') + raw;
  // Sectors lie in logical order here, so the map is plain arithmetic; header is 0 for a raw
  // image.
  for (size_t i = 0; i < kind.sector_count(); ++i)
    w.offsets.push_back(header + i * kind.sector_size);
  return w;
}

Wrapped wrap_fdi(const std::string& raw, const VolumeKind& kind) {
  constexpr size_t HEADER = 4096;
  Wrapped w = wrap_raw(raw, kind, HEADER);
  // A value other than 0 tells expect_stored that the volume lies in one piece from this offset,
  // where mtools can read it directly.
  w.fdi_header = HEADER;
  uint32_t words[8] = {
      0, kind.fdi_media, HEADER, static_cast<uint32_t>(raw.size()), kind.sector_size, kind.sectors,
      2, kind.cylinders};
  for (size_t i = 0; i < 8; ++i) put32(w.bytes, 4 * i, words[i]);
  return w;
}

Wrapped wrap_d88(const std::string& raw, const VolumeKind& kind, const WrapOptions& o) {
  Wrapped w;
  w.sector_size = kind.sector_size;
  // Sectors in o.omit are skipped below and keep this mark.
  w.offsets.assign(kind.sector_count(), NOWHERE);
  std::string& b = w.bytes;
  // The table takes 4 bytes for each track, so d88_tracks must be at least cylinders * 2 or the
  // offsets written below would run past it.
  b.assign(0x20 + 4 * o.d88_tracks, '\0');
  std::memcpy(b.data(), "MINUETA TEST", 12);
  b[0x1A] = o.protect ? 0x10 : 0;
  b[0x1B] = static_cast<char>(kind.d88_media);
  std::mt19937 rng(o.seed);
  for (unsigned t = 0; t < kind.cylinders * 2; ++t) {
    put32(b, 0x20 + 4 * t, static_cast<uint32_t>(b.size()));
    // Gathered before anything is written, because each sector's header carries the number stored
    // in its track, with omitted ones left out and duplicates counted.
    std::vector<size_t> stored;
    for (unsigned i : track_order(kind.sectors, rng)) {
      // With 8 sectors a track, t = 3 and i = 5 give sector 29; below, C is 1, H is 1 and R is 29
      // % 8 + 1 = 6.
      size_t lsn = size_t{t} * kind.sectors + i;
      if (o.omit.count(lsn)) continue;
      stored.push_back(lsn);
      if (o.duplicate.count(lsn)) stored.push_back(lsn);
    }
    for (size_t lsn : stored) {
      std::string h(16, '\0');
      h[0] = static_cast<char>(t / 2);
      h[1] = static_cast<char>(t % 2);
      h[2] = static_cast<char>(lsn % kind.sectors + 1);
      h[3] = static_cast<char>(size_code(kind.sector_size));
      unsigned count = static_cast<unsigned>(stored.size());
      // With the bytes swapped a count of 8 is stored as 0x0800.
      put16(h, 4, o.big_endian_count ? (count >> 8 | count << 8) & 0xFFFF : count);
      h[8] = o.bad_status.count(lsn) ? static_cast<char>(0xB0) : 0;  // data CRC error
      put16(h, 0x0E, kind.sector_size);
      b += h;
      // The first copy of a duplicate sector owns the offset. unwrap reads that copy, and a change
      // to the second one counts as outside the allowed ranges.
      if (w.offsets[lsn] == NOWHERE) w.offsets[lsn] = b.size();
      b += raw.substr(lsn * kind.sector_size, kind.sector_size);
    }
  }
  // The total size is known only after the last track.
  put32(b, 0x1C, static_cast<uint32_t>(b.size()));
  return w;
}

// Both NFD revisions use this id, but bytes 10 and 11 differ between them and are left to the
// caller.
std::string nfd_id(const VolumeKind& kind, unsigned track, size_t lsn, const WrapOptions& o) {
  std::string id(16, '\0');
  id[0] = static_cast<char>(track / 2);
  id[1] = static_cast<char>(track % 2);
  id[2] = static_cast<char>(lsn % kind.sectors + 1);
  id[3] = static_cast<char>(size_code(kind.sector_size));
  id[4] = 1;                                                      // MFM
  id[6] = o.bad_status.count(lsn) ? static_cast<char>(0xE0) : 0;  // no address mark
  return id;
}

void nfd_signature(std::string& b, const char* signature, size_t header_size, bool protect) {
  std::memcpy(b.data(), signature, std::strlen(signature));
  put32(b, 0x110, static_cast<uint32_t>(header_size));
  b[0x114] = protect ? 1 : 0;
  b[0x115] = 2;
}

Wrapped wrap_nfd_r0(const std::string& raw, const VolumeKind& kind, const WrapOptions& o) {
  constexpr size_t TRACKS = 163, SLOTS = 26;
  // 288 + 163 * 26 * 16 + 16 makes a header of 68112 bytes, the same size however many sectors are
  // stored.
  const size_t header = 0x120 + TRACKS * SLOTS * 16 + 16;
  Wrapped w;
  w.sector_size = kind.sector_size;
  w.offsets.assign(kind.sector_count(), NOWHERE);
  std::string& b = w.bytes;
  b.assign(header, '\0');
  nfd_signature(b, "T98FDDIMAGE.R0", header, o.protect);
  for (size_t slot = 0; slot < TRACKS * SLOTS; ++slot)
    std::memset(&b[0x120 + slot * 16], 0xFF, 4);  // C, H, R and N of a slot that holds nothing
  std::mt19937 rng(o.seed);
  for (unsigned t = 0; t < kind.cylinders * 2; ++t) {
    // Each track owns 26 slots, so track 3 starts at slot 78. An omitted sector uses none, which
    // leaves the free slots at the end of the track.
    size_t slot = t * SLOTS;
    for (unsigned i : track_order(kind.sectors, rng)) {
      size_t lsn = size_t{t} * kind.sectors + i;
      if (o.omit.count(lsn)) continue;
      std::string id = nfd_id(kind, t, lsn, o);
      id[10] = static_cast<char>(kind.nfd_pda);
      b.replace(0x120 + slot++ * 16, 16, id);
      // The id holds no offset, so data must be appended in the same order as the ids are filled
      // in.
      w.offsets[lsn] = b.size();
      b += raw.substr(lsn * kind.sector_size, kind.sector_size);
    }
  }
  return w;
}

Wrapped wrap_nfd_r1(const std::string& raw, const VolumeKind& kind, const WrapOptions& o) {
  constexpr size_t TABLE = 0x120, BASE = TABLE + 164 * 4 + 16;
  Wrapped w;
  w.sector_size = kind.sector_size;
  w.offsets.assign(kind.sector_count(), NOWHERE);
  std::string head(BASE, '\0'), data;
  std::mt19937 rng(o.seed);
  // Positions count from the start of the data, since the header still grows with each track.
  std::vector<std::pair<size_t, size_t>> pending;  // (data position, lsn)
  for (unsigned t = 0; t < kind.cylinders * 2; ++t) {
    put32(head, TABLE + 4 * t, static_cast<uint32_t>(head.size()));
    std::vector<size_t> stored;
    for (unsigned i : track_order(kind.sectors, rng)) {
      size_t lsn = size_t{t} * kind.sectors + i;
      if (!o.omit.count(lsn)) stored.push_back(lsn);
    }
    std::string track(16, '\0');
    put16(track, 0, static_cast<unsigned>(stored.size()));
    put16(track, 2, o.nfd_diagnostic && t == 0 ? 1 : 0);
    for (size_t lsn : stored) {
      std::string id = nfd_id(kind, t, lsn, o);
      id[10] = lsn == o.nfd_retry_sector ? 1 : 0;
      id[11] = static_cast<char>(kind.nfd_pda);
      track += id;
      pending.emplace_back(data.size(), lsn);
      data += raw.substr(lsn * kind.sector_size, kind.sector_size);
    }
    head += track;
  }
  // Only now is the header's size final, both for its own field and for turning the pending
  // positions into file offsets.
  nfd_signature(head, "T98FDDIMAGE.R1", head.size(), o.protect);
  for (auto [at, lsn] : pending) w.offsets[lsn] = head.size() + at;
  w.bytes = head + data;
  return w;
}

}  // namespace

// The mformat arguments and the numbers after them must describe the same disk, because the
// wrappers cut the raw bytes by these numbers. 77 cylinders of 2 sides, 8 sectors and 1024 bytes
// make 1261568 bytes.
const VolumeKind KIND_2HD = {
    "2HD", {"-C", "-t", "77", "-h", "2", "-s", "8", "-S", "3", "-r", "6", "-c", "1", "-m", "0xfe"},
    77,    8,
    1024,  0x20,
    0x90,  0x90};
const VolumeKind KIND_1440 = {"1440", {"-C", "-f", "1440"}, 80, 18, 512, 0x21, 0x30, 0x30};
const VolumeKind KIND_1200 = {"1200", {"-C", "-f", "1200"}, 80, 15, 512, 0x20, 0x90, 0x90};
const VolumeKind KIND_720 = {"720", {"-C", "-f", "720"}, 80, 9, 512, 0x10, 0x10, 0x10};
const VolumeKind KIND_640 = {
    "640", {"-C", "-t", "80", "-h", "2", "-s", "8"}, 80, 8, 512, 0x10, 0x10, 0x10};
const std::vector<const VolumeKind*> VOLUME_KINDS = {&KIND_2HD, &KIND_1440, &KIND_1200, &KIND_720,
                                                     &KIND_640};

const std::vector<Wrap> WRAPS = {Wrap::raw, Wrap::fdi, Wrap::d88, Wrap::nfd_r0, Wrap::nfd_r1};

const char* wrap_name(Wrap wrap) {
  switch (wrap) {
    case Wrap::raw:
      return "raw";
    case Wrap::fdi:
      return ".fdi";
    case Wrap::d88:
      return ".d88";
    case Wrap::nfd_r0:
      return ".nfd R0";
    case Wrap::nfd_r1:
      return ".nfd R1";
  }
  return "";
}

ToolResult run_tool(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    // Output and errors go to one pipe, so a failure's message is in r.out as well.
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    exec_command(argv);
  }
  // While the parent kept this end open, its reads would not see the end of the output.
  close(out[1]);
  ToolResult r{-1, ""};
  char buffer[4096];
  // Read to the end before waiting: a tool that filled the pipe would otherwise block, and the
  // wait with it.
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, n);
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  // A tool ended by a signal gives -1, like the initial value.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

namespace {

void must(const std::vector<std::string>& argv) {
  ToolResult r = run_tool(argv);
  if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.out);
}

}  // namespace

void format_volume(const std::string& path, const VolumeKind& kind) {
  // mformat creates the file anew, so no bytes or length of an earlier image remain.
  unlink(path.c_str());
  std::vector<std::string> argv = {"mformat", "-i", path};
  argv.insert(argv.end(), kind.mformat.begin(), kind.mformat.end());
  argv.push_back("::");
  must(argv);
}

void put_file(const std::string& image, const std::string& name, const std::string& bytes) {
  // mtools takes "path@@offset" for a volume inside a file. The part before the mark names a real
  // path; without a mark, find gives npos and substr keeps it all.
  std::string local = image.substr(0, image.find("@@")) + ".put";
  write_file(local, bytes);
  must({"mcopy", "-o", "-i", image, local, "::" + name});
  unlink(local.c_str());
}

std::string get_file(const std::string& image, const std::string& name) {
  std::string local = image.substr(0, image.find("@@")) + ".get";
  unlink(local.c_str());
  // A missing file and an empty one both come back as an empty string.
  if (run_tool({"mcopy", "-n", "-i", image, "::" + name, local}).status != 0) return "";
  std::string bytes = read_file(local);
  unlink(local.c_str());
  return bytes;
}

bool fsck_clean(const std::string& image, std::string* report) {
  // With -n the check only reports and leaves the image as it was.
  ToolResult r = run_tool({"fsck.fat", "-n", image});
  if (report) *report = r.out;
  return r.status == 0;
}

std::vector<unsigned> file_clusters(const std::string& image, const std::string& name) {
  ToolResult r = run_tool({"mshowfat", "-i", image, "::" + name});
  std::vector<unsigned> clusters;
  // A file without clusters shows no group, so the result is empty, as it is when the tool fails.
  size_t open = r.out.find('<');
  if (r.status != 0 || open == std::string::npos) return clusters;
  // "::/CNTL.SV <5-7> <11-13>": one group for each run of clusters.
  std::string groups = r.out.substr(open);
  // "<5-7> <11>" becomes "5-7" and "11", which give 5, 6, 7 and 11 in chain order. A range without
  // a dash is a single cluster.
  std::replace(groups.begin(), groups.end(), '<', ' ');
  std::replace(groups.begin(), groups.end(), '>', ' ');
  std::istringstream ranges(groups);
  std::string range;
  while (ranges >> range) {
    size_t dash = range.find('-');
    unsigned first = std::stoul(range.substr(0, dash));
    unsigned last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
    for (unsigned c = first; c <= last; ++c) clusters.push_back(c);
  }
  return clusters;
}

Wrapped wrap(Wrap wrap, const std::string& raw, const VolumeKind& kind, const WrapOptions& o) {
  switch (wrap) {
    case Wrap::raw:
      return wrap_raw(raw, kind, 0);
    case Wrap::fdi:
      return wrap_fdi(raw, kind);
    case Wrap::d88:
      return wrap_d88(raw, kind, o);
    case Wrap::nfd_r0:
      return wrap_nfd_r0(raw, kind, o);
    case Wrap::nfd_r1:
      return wrap_nfd_r1(raw, kind, o);
  }
  return {};
}

std::string unwrap(const Wrapped& layout, const std::string& image) {
  // The size comes from the map, and a sector that is not stored reads back as zeros.
  std::string raw(layout.offsets.size() * layout.sector_size, '\0');
  for (size_t i = 0; i < layout.offsets.size(); ++i)
    if (layout.offsets[i] != NOWHERE)
      raw.replace(i * layout.sector_size, layout.sector_size,
                  image.substr(layout.offsets[i], layout.sector_size));
  return raw;
}

std::vector<std::pair<size_t, size_t>> sector_ranges(const Wrapped& layout,
                                                     const std::set<size_t>& sectors) {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t s : sectors)
    if (s < layout.offsets.size() && layout.offsets[s] != NOWHERE)
      ranges.emplace_back(layout.offsets[s], layout.offsets[s] + layout.sector_size);
  // A shuffled track puts sectors out of order in the file, while changed_outside needs ranges
  // sorted by start. Each range excludes its end.
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

size_t changed_outside(const std::string& before, const std::string& after,
                       const std::vector<std::pair<size_t, size_t>>& allowed) {
  // A change of length is reported as a change at the first byte that one side lacks.
  if (before.size() != after.size()) return std::min(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    // This finds the first range that starts after i, so only the one before it can hold i. With
    // the range 100 to 200, byte 150 is allowed and byte 200 is returned.
    auto it = std::upper_bound(allowed.begin(), allowed.end(), std::make_pair(i, NOWHERE));
    if (it == allowed.begin() || i >= std::prev(it)->second) return i;
  }
  return std::string::npos;
}

// Positions are in sectors and come from the boot sector. With 512-byte sectors, 1 reserved
// sector, 2 FATs of 9 and 224 root entries, the root starts at 19, takes 14 sectors and the data
// starts at 33.
RawLayout raw_layout(const std::string& raw) {
  RawLayout l;
  l.sector_size = get16(raw, 0x0B);
  l.sectors_per_cluster = static_cast<uint8_t>(raw[0x0D]);
  l.reserved = get16(raw, 0x0E);
  l.fats = static_cast<uint8_t>(raw[0x10]);
  l.sectors_per_fat = get16(raw, 0x16);
  l.root_start = l.reserved + l.fats * l.sectors_per_fat;
  // Each entry takes 32 bytes, and a partly filled last sector counts as a whole one.
  l.root_sectors = (get16(raw, 0x11) * 32 + l.sector_size - 1) / l.sector_size;
  l.data_start = l.root_start + l.root_sectors;
  return l;
}

std::set<size_t> RawLayout::fat_sectors() const {
  std::set<size_t> s;
  // The range runs up to the root directory and so takes in each copy of the FAT.
  for (unsigned i = reserved; i < root_start; ++i) s.insert(i);
  return s;
}

std::set<size_t> RawLayout::root_sectors_set() const {
  std::set<size_t> s;
  for (unsigned i = root_start; i < data_start; ++i) s.insert(i);
  return s;
}

// Data clusters are numbered from 2, so c must be at least 2 or the subtraction wraps. With
// data_start 33 and one sector per cluster, cluster 5 is sector 36.
std::set<size_t> RawLayout::cluster_sectors(const std::vector<unsigned>& clusters) const {
  std::set<size_t> s;
  for (unsigned c : clusters)
    for (unsigned i = 0; i < sectors_per_cluster; ++i)
      s.insert(data_start + (c - 2) * sectors_per_cluster + i);
  return s;
}

namespace {

size_t entry_sector(const std::string& raw) {
  RawLayout l = raw_layout(raw);
  // Entries are 32 bytes apart, with the name held as 8 and 3 characters padded with blanks and no
  // dot. With 512-byte sectors, an entry at byte 9760 lies in sector 19.
  for (size_t at = l.root_start * l.sector_size; at < l.data_start * l.sector_size; at += 32)
    if (raw.compare(at, 11, "CNTL    SV ") == 0) return at / l.sector_size;
  return 0;
}

}  // namespace

void expect_stored(const Wrapped& layout, const std::string& before, const std::string& after,
                   const std::string& expected, bool grows) {
  TempDir dir;
  // The map was made before the store and still fits, as a store must not move sectors within the
  // image.
  std::string raw = unwrap(layout, after);
  std::string path = dir.file("raw");
  write_file(path, raw);
  EXPECT_EQ(get_file(path, "cntl.sv"), expected);
  if (layout.fdi_header != 0) {
    write_file(dir.file("image.fdi"), after);
    EXPECT_EQ(get_file(dir.file("image.fdi") + "@@" + std::to_string(layout.fdi_header), "cntl.sv"),
              expected);
  }
  std::string report;
  EXPECT_TRUE(fsck_clean(path, &report)) << report;
  RawLayout l = raw_layout(raw);
  // These are the file's clusters after the store, so ones it has just gained may change too.
  std::set<size_t> allowed = l.cluster_sectors(file_clusters(path, "cntl.sv"));
  allowed.insert(entry_sector(raw));  // stamped by every store that wrote
  // Without growth the cluster chain must stay as it was, so any changed FAT byte fails the test.
  if (grows)
    for (size_t s : l.fat_sectors()) allowed.insert(s);
  size_t at = changed_outside(before, after, sector_ranges(layout, allowed));
  EXPECT_EQ(at, std::string::npos) << "a byte changed at " << at;
}

std::string patterned_bytes(size_t size, unsigned salt) {
  std::string bytes(size, '\0');
  // i * 31 alone would repeat every 256 bytes and make sectors alike; i / 251 shifts it. With salt
  // 0, byte 0 is 7 and byte 512 is 9, so a misplaced sector shows.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7 + salt * 101 + i / 251);
  return bytes;
}

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.kind->name << " " << wrap_name(c.wrap);
}

std::vector<FormatCase> every_format() {
  std::vector<FormatCase> cases;
  for (const VolumeKind* kind : VOLUME_KINDS)
    for (Wrap w : WRAPS) cases.push_back({kind, w});
  return cases;
}

std::string format_case_name(const ::testing::TestParamInfo<FormatCase>& info) {
  std::string name = std::string(info.param.kind->name) + "_" + wrap_name(info.param.wrap);
  // Test names may hold only letters, digits and underscores: "2HD" with ".nfd R0" becomes
  // "2HD__nfd_R0".
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::string full_root_volume() {
  TempDir dir;
  std::string path = dir.file("raw");
  format_volume(path, KIND_2HD);
  std::vector<std::string> argv = {"mcopy", "-i", path};
  // KIND_2HD has 6 root sectors of 1024 bytes, and at 32 bytes an entry they hold 192. Empty files
  // take no clusters, so the root is full while the data area stays free.
  for (int i = 0; i < 192; ++i) {
    argv.push_back(dir.file(std::to_string(i) + ".f"));
    write_file(argv.back(), "");
  }
  argv.push_back("::");
  ToolResult r = run_tool(argv);
  if (r.status != 0) throw std::runtime_error("mcopy could not fill the root directory: " + r.out);
  return read_file(path);
}

std::string make_volume(const VolumeKind& kind,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  std::string path = dir.file("raw");
  format_volume(path, kind);
  // The list is a script run in order. An empty name sets a volume label and a leading "-"
  // deletes, so adding A, then B, then "-A" leaves free clusters among used ones.
  for (const auto& [name, bytes] : files) {
    if (name.empty()) {
      run_tool({"mlabel", "-i", path, "::GAMEDISK"});
    } else if (name[0] == '-') {
      run_tool({"mdel", "-i", path, "::" + name.substr(1)});
    } else {
      put_file(path, name, bytes);
    }
  }
  return read_file(path);
}

std::vector<std::string> holding_ways() {
  if (getenv("MINUETA_HOLDER") != nullptr) return {"write", "lock"};
  return {"flock"};
}

HeldImage::HeldImage(const std::string& path, const std::string& way,
                     const std::function<void()>& before_exec) {
  const char* holder = getenv("MINUETA_HOLDER");
  if (holder == nullptr && way == "flock") {
    // A flock belongs to the open file, which forked children share; O_CLOEXEC keeps a program
    // they start from holding on to the lock.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
    return;
  }
  std::vector<std::string> words;
  // Splitting at blanks lets the variable hold a launcher with arguments. The image path is added
  // whole, so blanks in it do no harm.
  std::istringstream in(holder != nullptr ? holder : MINUETA_HOLD_FILE);
  for (std::string word; in >> word;) words.push_back(word);
  words.push_back(path);
  words.push_back(way);
  int to[2], from[2];
  // dup2 gives the child copies that stay open, and O_CLOEXEC closes the rest at exec. If the
  // holder kept the write end of its own input, release could not end it.
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  holder_ = fork();
  if (holder_ == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    // hold_file is opened first: a user that before_exec changes to need not reach the build tree.
    int program = holder == nullptr ? open(MINUETA_HOLD_FILE, O_RDONLY | O_CLOEXEC) : -1;
    if (before_exec) before_exec();
    if (program >= 0) {
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      // Returns only on failure, and the child must not go on into the parent's code.
      fexecve(program, argv.data(), environ);
      _exit(127);
    }
    exec_command(words);
  }
  close(to[0]);
  close(from[1]);
  // The holder runs until its input ends, so keeping this end open keeps the file held.
  fd_ = to[1];
  // Its word that it holds the file; an end or a long silence is a holder that failed.
  std::string said;
  char buffer[64];
  struct pollfd p = {from[0], POLLIN, 0};
  // Reads until a full line arrives, as the word may come in pieces. Each wait lasts up to 20
  // seconds.
  while (said.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    ssize_t n = read(from[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  close(from[0]);
  held_ = said.rfind("held", 0) == 0;
}

void HeldImage::release() {
  // Closing drops the flock or ends the holder's input. It must come before waitpid, which would
  // otherwise wait for a holder that is still reading. The values reset below make a second call
  // do nothing.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (holder_ > 0) waitpid(holder_, nullptr, 0);
  holder_ = -1;
  held_ = false;
}

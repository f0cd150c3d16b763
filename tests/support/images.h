// Floppy images made by the tests themselves: FAT volumes formatted and filled by mtools, and
// our own small writers that wrap a raw volume as .fdi, .d88 or .nfd the way emulators store
// them. mtools and fsck.fat are the oracles; no image comes from elsewhere.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// One raw volume kind: its mformat options and the geometry of its raw image.
struct VolumeKind {
  const char* name;
  std::vector<std::string> mformat;
  unsigned cylinders, sectors, sector_size;  // two heads each
  uint8_t d88_media, nfd_pda, fdi_media;
  size_t bytes() const { return size_t{cylinders} * 2 * sectors * sector_size; }
  size_t sector_count() const { return size_t{cylinders} * 2 * sectors; }
};
extern const VolumeKind KIND_2HD, KIND_1440, KIND_1200, KIND_720, KIND_640;
extern const std::vector<const VolumeKind*> VOLUME_KINDS;

struct ToolResult {
  int status;
  std::string out;  // standard output and error together
};
// Runs an mtools or dosfstools program with the arguments as they are (no shell).
ToolResult run_tool(const std::vector<std::string>& argv);

// A freshly formatted raw image of the kind, at `path`.
void format_volume(const std::string& path, const VolumeKind& kind);
// mcopy of bytes into the volume under the name given, and back out; "" when it is not there.
void put_file(const std::string& image, const std::string& name, const std::string& bytes);
std::string get_file(const std::string& image, const std::string& name);
// "fsck.fat -n" finds nothing to mend; on failure its report is in `report`.
bool fsck_clean(const std::string& image, std::string* report = nullptr);
// The clusters of a file, as mshowfat lists them.
std::vector<unsigned> file_clusters(const std::string& image, const std::string& name);

// A raw volume as one of the emulators' formats, and where each logical sector's bytes lie in
// it, as the writer put them.
struct Wrapped {
  std::string bytes;
  std::vector<size_t> offsets;  // by logical sector
  unsigned sector_size = 0;
  size_t fdi_header = 0;  // an .fdi's header, which mtools can skip itself
};

struct WrapOptions {
  bool protect = false;                  // the format's write-protect flag
  unsigned seed = 1;                     // the order of the sectors in a track (.d88, .nfd)
  bool big_endian_count = false;         // .d88: the sector count stored big-endian
  size_t d88_tracks = 164;               // .d88: a shorter track table
  std::set<size_t> omit;                 // logical sectors left out (.d88, .nfd)
  std::set<size_t> bad_status;           // logical sectors stored with a read error (.d88, .nfd)
  std::set<size_t> duplicate;            // logical sectors stored twice in their track (.d88)
  size_t nfd_retry_sector = ~size_t{0};  // .nfd R1: this sector's retry count is 1
  bool nfd_diagnostic = false;           // .nfd R1: track 0 claims a diagnostic entry
};

enum class Wrap { raw, fdi, d88, nfd_r0, nfd_r1 };
extern const std::vector<Wrap> WRAPS;
const char* wrap_name(Wrap wrap);  // as the container layer names the format

Wrapped wrap(Wrap wrap, const std::string& raw, const VolumeKind& kind,
             const WrapOptions& options = {});
// The raw volume back out of an image, through the offsets its writer recorded.
std::string unwrap(const Wrapped& layout, const std::string& image);

// The byte ranges of the image that hold the logical sectors given.
std::vector<std::pair<size_t, size_t>> sector_ranges(const Wrapped& layout,
                                                     const std::set<size_t>& sectors);
// The first offset where `after` differs from `before` outside every allowed range; npos for
// none (sizes must match too).
size_t changed_outside(const std::string& before, const std::string& after,
                       const std::vector<std::pair<size_t, size_t>>& allowed);

// A raw volume's layout as its boot sector gives it (the tests' own reading, for oracles).
struct RawLayout {
  unsigned sector_size, sectors_per_cluster, reserved, fats, sectors_per_fat, root_start,
      root_sectors, data_start;
  std::set<size_t> fat_sectors() const;
  std::set<size_t> root_sectors_set() const;
  std::set<size_t> cluster_sectors(const std::vector<unsigned>& clusters) const;
};
RawLayout raw_layout(const std::string& raw);

// What a store must leave in an image, judged by mtools and fsck.fat on the raw volume inside
// it (and by mtools on an .fdi as it is): cntl.sv as `expected`, a clean volume, and no byte of
// the image changed outside the file's sectors and the sector of its entry, nor outside the FAT
// too where the file `grows` (or is created).
void expect_stored(const Wrapped& layout, const std::string& before, const std::string& after,
                   const std::string& expected, bool grows);

// Another program holding an image file (or a save) the ways emulators on the system under test
// hold one. MINUETA_HOLDER names a program of that system ("PROGRAM PATH WAY" holds the file until
// its standard input ends, saying "held" once it does) and its ways "write" (open for writing,
// others only reading) and "lock" (the whole file locked); without it, the ways of a POSIX host:
// "flock", an exclusive flock on a descriptor of this process's own, and the plain opens of the
// program hold_file (tests/support/hold_file.cpp) "read", "write" and "write-only", which lock
// nothing. `before_exec` runs in the program's process before it starts (to change its user).
std::vector<std::string> holding_ways();
class HeldImage {
 public:
  HeldImage(const std::string& path, const std::string& way,
            const std::function<void()>& before_exec = {});
  ~HeldImage() { release(); }
  HeldImage(const HeldImage&) = delete;
  HeldImage& operator=(const HeldImage&) = delete;
  bool held() const { return held_; }
  pid_t pid() const { return holder_; }  // the program's, while it holds the file
  void release();

 private:
  bool held_ = false;
  int fd_ = -1;  // the flock's descriptor, or the holder's standard input
  pid_t holder_ = -1;
};

// Bytes of a made-up save: `size` bytes that differ from their neighbours.
std::string patterned_bytes(size_t size, unsigned salt = 0);

// Every volume kind in every container format, for tests that hold for all of them.
struct FormatCase {
  const VolumeKind* kind;
  Wrap wrap;
};
void PrintTo(const FormatCase& c, std::ostream* out);
std::vector<FormatCase> every_format();
std::string format_case_name(const ::testing::TestParamInfo<FormatCase>& info);

// A raw 2HD volume whose root directory is full (192 empty files) and holds no save.
std::string full_root_volume();

// A raw volume of the kind, with files put in by mtools in the order given (an empty name adds a
// label, a name starting with '-' deletes that file).
std::string make_volume(const VolumeKind& kind,
                        const std::vector<std::pair<std::string, std::string>>& files);

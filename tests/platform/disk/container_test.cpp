// Containers: every format maps each logical sector to the bytes its writer put it in, and a
// file that is none of them, or one cut short, is refused with the reason.
#include "platform/disk/container.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

using disk::Container;
using disk::Fault;
using disk::Layout;
using disk::MemoryImage;

// A formatted volume of each kind with a save in it, made once for the whole run.
const std::string& volume(const VolumeKind& kind) {
  // Both statics last until the program ends. A std::map does not move its entries when others are
  // added, so a reference returned here stays good while further volumes are made.
  static TempDir dir;
  static std::map<std::string, std::string> made;
  auto found = made.find(kind.name);
  if (found != made.end()) return found->second;
  std::string path = dir.file(kind.name);
  format_volume(path, kind);
  // The file goes in after formatting and before the image is read back, so the cached bytes hold
  // both.
  put_file(path, "cntl.sv", patterned_bytes(5699));
  return made[kind.name] = read_file(path);
}

// The image is taken by non-const reference because MemoryImage works on the caller's string. The
// layout is filled with plain offsets, so it can be used after the MemoryImage is gone.
Fault layout_of(std::string& image, Layout* layout) {
  MemoryImage file(image);
  return disk::read_layout(file, layout);
}

using Case = FormatCase;

// Each TEST_P below runs once for each entry of every_format(), passed in at the instantiation
// further down.
class EveryContainer : public ::testing::TestWithParam<Case> {};

// Checked in two ways: the offsets against those wrap recorded while writing, then the bytes read
// through a Container against the bare volume.
TEST_P(EveryContainer, FindsEverySectorWhereItsWriterPutIt) {
  const VolumeKind& kind = *GetParam().kind;
  const std::string& raw = volume(kind);
  Wrapped w = wrap(GetParam().wrap, raw, kind);
  MemoryImage file(w.bytes);
  Layout layout;
  Fault f = disk::read_layout(file, &layout);
  ASSERT_FALSE(f) << disk::describe(f);
  EXPECT_EQ(layout.format, wrap_name(GetParam().wrap));
  EXPECT_EQ(layout.sector_size, kind.sector_size);
  EXPECT_EQ(layout.geometry.cylinders, kind.cylinders);
  EXPECT_EQ(layout.geometry.heads, 2u);
  EXPECT_EQ(layout.geometry.sectors, kind.sectors);
  // Stops the test on a wrong count, since the loop below indexes the layout by sector.
  ASSERT_EQ(layout.offsets.size(), kind.sector_count());
  for (size_t i = 0; i < w.offsets.size(); ++i)
    ASSERT_EQ(layout.offsets[i], static_cast<int64_t>(w.offsets[i])) << "sector " << i;
  Container disk(file, layout);
  EXPECT_FALSE(disk.write_protected());
  std::string sector(kind.sector_size, '\0');
  // The first two sectors, the first sector of the second track and the last sector of the disk.
  for (uint32_t i : {0u, 1u, kind.sectors, static_cast<uint32_t>(kind.sector_count() - 1)}) {
    ASSERT_FALSE(disk.read(i, sector.data()));
    EXPECT_EQ(sector, raw.substr(i * kind.sector_size, kind.sector_size)) << "sector " << i;
  }
  // The number one past the last sector must give a fault.
  EXPECT_EQ(disk.read(static_cast<uint32_t>(kind.sector_count()), sector.data()).kind,
            Fault::Kind::missing_sector);
}

TEST_P(EveryContainer, AWrittenSectorChangesOnlyItsOwnBytes) {
  const VolumeKind& kind = *GetParam().kind;
  Wrapped w = wrap(GetParam().wrap, volume(kind), kind);
  // Writes land in this copy, which leaves w.bytes as the picture from before.
  std::string image = w.bytes;
  MemoryImage file(image);
  Layout layout;
  ASSERT_FALSE(disk::read_layout(file, &layout));
  Container disk(file, layout);
  std::string data = patterned_bytes(kind.sector_size, 9);
  ASSERT_FALSE(disk.write(100, data.data()));
  // npos means that no byte outside sector 100's own range differs. The next check unwraps the
  // image to a bare volume and looks for the new data at its logical place.
  EXPECT_EQ(changed_outside(w.bytes, image, sector_ranges(w, {100})), std::string::npos);
  EXPECT_EQ(unwrap(w, image).substr(100 * kind.sector_size, kind.sector_size), data);
}

// An image that counts the bytes read from it.
class CountingImage : public MemoryImage {
 public:
  using MemoryImage::MemoryImage;
  // Adds the size asked for, before the read is tried, so a read that fails counts as well.
  Fault read(uint64_t offset, void* buffer, size_t size) override {
    bytes_read += size;
    return MemoryImage::read(offset, buffer, size);
  }
  size_t bytes_read = 0;
};

// Opened for a load or a store, a container finds each sector as read_layout does, yet reads
// only the header and the tracks it is asked for.
TEST_P(EveryContainer, AnOpenReadsOnlyWhatItIsAskedFor) {
  const VolumeKind& kind = *GetParam().kind;
  const std::string& raw = volume(kind);
  Wrapped w = wrap(GetParam().wrap, raw, kind);
  CountingImage file(w.bytes);
  // Empty until open succeeds, so the fault has to be checked before the container is used.
  std::optional<Container> disk;
  Fault f = Container::open(file, &disk);
  ASSERT_FALSE(f) << disk::describe(f);
  EXPECT_EQ(disk->format(), wrap_name(GetParam().wrap));
  EXPECT_EQ(disk->sector_count(), kind.sector_count());
  std::string sectors(20 * kind.sector_size, '\0');
  // Starts and ends inside a track: with 8 sectors to a track, sectors 3 to 22 touch three tracks.
  // For such a disk with 1024-byte sectors, the limit below comes to 8 * 8 * 1040 + 131072 =
  // 197632 bytes.
  ASSERT_FALSE(disk->read(3, 20, sectors.data()));
  EXPECT_EQ(sectors, raw.substr(3 * kind.sector_size, sectors.size()));
  // The header, at most two tracks for the geometry, and the tracks of the sectors read.
  EXPECT_LT(file.bytes_read, 8 * kind.sectors * (kind.sector_size + 16) + 0x20000);
  // Runs after the byte count has been compared, because finding every sector may make the
  // container read every track.
  for (uint32_t i = 0; i < kind.sector_count(); ++i) {
    uint64_t at = 0;
    ASSERT_FALSE(disk->find(i, &at)) << "sector " << i;
    ASSERT_EQ(at, w.offsets[i]) << "sector " << i;
  }
}

// A .d88 track that is damaged is refused when a sector of it is first wanted, and no sector of
// it is read or written; the tracks around it stay usable.
TEST(Container, AD88TrackIsCheckedWhenItIsFirstRead) {
  const std::string& raw = volume(KIND_2HD);
  Wrapped w = wrap(Wrap::d88, raw, KIND_2HD);
  std::string image = w.bytes;
  // Track 50's first sector claims more data than the track holds.
  size_t header = w.offsets[50 * 8] - 16;
  // Looks for the lowest header in the track, since the logical order of the sectors need not be
  // their order in the file. Each sector's data follows a 16-byte header, hence the 16 taken off.
  for (uint32_t s = 50 * 8; s < 51 * 8; ++s) header = std::min(header, w.offsets[s] - 16);
  // The two bytes are the sector's data size, low byte first: FF 7F is 0x7FFF, or 32767 bytes,
  // while eight sectors of 1024 bytes with their headers take only 8320.
  image[header + 0x0E] = '\xFF';
  image[header + 0x0F] = '\x7F';
  // Kept to show that the refused write below changed nothing.
  const std::string damaged = image;
  MemoryImage file(image);
  std::optional<Container> disk;
  // The open has to succeed in spite of the damage, as no sector of track 50 has been asked for
  // yet.
  ASSERT_FALSE(Container::open(file, &disk));
  std::string sector(1024, 'x');
  Fault f = disk->write(50 * 8 + 3, sector.data());
  EXPECT_EQ(disk::describe(f), "a .d88 image cut short");
  EXPECT_EQ(disk::describe(disk->read(50 * 8, sector.data())), "a .d88 image cut short");
  EXPECT_TRUE(image == damaged);
  // The next track is read through the same container, so the faults above must not have spoiled
  // it.
  ASSERT_FALSE(disk->read(51 * 8, sector.data()));
  EXPECT_EQ(sector, raw.substr(51 * 8 * 1024, 1024));
  Layout layout;
  // read_layout maps the whole disk at once, so the same damage makes it refuse the image
  // outright.
  EXPECT_EQ(disk::describe(layout_of(image, &layout)), "a .d88 image cut short");
}

// An .nfd header changed between two opens is read afresh: its sectors move with it.
TEST(Container, AnNfdHeaderChangedSinceTheLastOpenIsReadAgain) {
  for (Wrap kind : {Wrap::nfd_r0, Wrap::nfd_r1}) {
    Wrapped w = wrap(kind, volume(KIND_2HD), KIND_2HD);
    std::string image = w.bytes;
    // Both rounds open the same string: the first finds the sector and then edits its ID in place,
    // the second must notice. A layout remembered from the first open would still find sector 37
    // and fail the test.
    for (int round = 0; round < 2; ++round) {
      MemoryImage file(image);
      std::optional<Container> disk;
      ASSERT_FALSE(Container::open(file, &disk)) << wrap_name(kind);
      uint64_t at = 0;
      Fault f = disk->find(37, &at);
      if (round == 0) {
        ASSERT_FALSE(f) << wrap_name(kind);
        EXPECT_EQ(at, w.offsets[37]) << wrap_name(kind);
        // Sector 37's ID gets an error status.
        size_t id = std::string::npos;
        // Steps through the header in 16-byte entries and stops at the first match. Sector 37 is
        // cylinder 37 / 16 = 2, head (37 / 8) % 2 = 0 and record 37 % 8 + 1 = 6, and size code 3
        // means 1024 bytes, so the entry starts 02 00 06 03.
        for (size_t p = 0x120; p + 16 <= image.size() && id == std::string::npos; p += 16)
          if (image[p] == 37 / 16 && image[p + 1] == (37 / 8) % 2 && image[p + 2] == 37 % 8 + 1 &&
              image[p + 3] == 3)
            id = p;
        // Without a match, id + 6 would index far outside the image.
        ASSERT_NE(id, std::string::npos) << wrap_name(kind);
        image[id + 6] = '\x10';
      } else {
        EXPECT_EQ(f.kind, Fault::Kind::missing_sector) << wrap_name(kind);
      }
    }
  }
}

// The write-protect flag of an .nfd set, or cleared, between two opens is honoured, though the
// rest of the header, the same, is not read again.
TEST(Container, AnNfdFlagChangedSinceTheLastOpenIsHonoured) {
  WrapOptions protect;
  protect.protect = true;
  for (Wrap kind : {Wrap::nfd_r0, Wrap::nfd_r1}) {
    const std::string open = wrap(kind, volume(KIND_2HD), KIND_2HD).bytes;
    const std::string flagged = wrap(kind, volume(KIND_2HD), KIND_2HD, protect).bytes;
    // The same length, so the size of the file cannot tell the two images apart.
    ASSERT_EQ(open.size(), flagged.size()) << wrap_name(kind);
    // Unprotected, protected, unprotected again: the flag is seen being set and being cleared,
    // each time against what the open before it found.
    for (const std::string* now : {&open, &flagged, &open}) {
      // A fresh copy for each open, because the write below changes the image when it is allowed.
      std::string image = *now;
      MemoryImage file(image);
      std::optional<Container> disk;
      ASSERT_FALSE(Container::open(file, &disk)) << wrap_name(kind);
      // Compares addresses, not contents: it asks which of the two strings this round uses.
      bool is_protected = now == &flagged;
      EXPECT_EQ(disk->write_protected(), is_protected) << wrap_name(kind);
      std::string sector(1024, 'x');
      Fault f = disk->write(5, sector.data());
      // describe gives an empty string when there is no fault, so one comparison covers both
      // outcomes.
      EXPECT_EQ(disk::describe(f), is_protected ? "Write protect" : "") << wrap_name(kind);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryContainer, ::testing::ValuesIn(every_format()),
                         format_case_name);

TEST(Container, TheImagesFlagOrAReadOnlyFileIsWriteProtect) {
  WrapOptions protect;
  protect.protect = true;
  // Protection comes from two sides, tested apart: the flagged images sit in writable files, while
  // the raw and .fdi images carry no flag and sit in read-only ones.
  struct Row {
    const char* name;
    Wrap wrap;
    WrapOptions options;
    bool writable;
  } rows[] = {
      {".d88 flag", Wrap::d88, protect, true},       {".nfd R0 flag", Wrap::nfd_r0, protect, true},
      {".nfd R1 flag", Wrap::nfd_r1, protect, true}, {"read-only raw file", Wrap::raw, {}, false},
      {"read-only .fdi file", Wrap::fdi, {}, false},
  };
  for (Row& row : rows) {
    Wrapped w = wrap(row.wrap, volume(KIND_2HD), KIND_2HD, row.options);
    std::string image = w.bytes;
    MemoryImage file(image, row.writable);
    Layout layout;
    ASSERT_FALSE(disk::read_layout(file, &layout)) << row.name;
    Container disk(file, layout);
    EXPECT_TRUE(disk.write_protected()) << row.name;
    std::string sector(1024, 'x');
    Fault f = disk.write(5, sector.data());
    EXPECT_EQ(disk::describe(f), "Write protect") << row.name;
    // A refused write must leave the image byte for byte as it was.
    EXPECT_TRUE(image == w.bytes) << row.name;
    EXPECT_FALSE(disk.read(5, sector.data())) << row.name << ": reading still works";
  }
}

// Sectors a .d88 or .nfd cannot give as DOS would read them are missing; the rest are there.
TEST(Container, SectorsThatCannotBeReadAreMissing) {
  // Sector 37 = 4 * 8 + 5 is the sixth of its track, so the neighbour read below, 38, lies on the
  // same track.
  constexpr size_t SECTOR = 37;
  WrapOptions omit, bad, twice;
  omit.omit = {SECTOR};
  bad.bad_status = {SECTOR};
  twice.duplicate = {SECTOR};
  struct Row {
    const char* name;
    Wrap wrap;
    WrapOptions options;
  } rows[] = {
      {".d88 without it", Wrap::d88, omit},
      {".d88 with a CRC error", Wrap::d88, bad},
      {".d88 with two of the same R", Wrap::d88, twice},
      {".nfd R0 without it", Wrap::nfd_r0, omit},
      {".nfd R0 with an error status", Wrap::nfd_r0, bad},
      {".nfd R1 without it", Wrap::nfd_r1, omit},
      {".nfd R1 with an error status", Wrap::nfd_r1, bad},
  };
  for (Row& row : rows) {
    Wrapped w = wrap(row.wrap, volume(KIND_2HD), KIND_2HD, row.options);
    MemoryImage file(w.bytes);
    Layout layout;
    // One unusable sector does not make the image refused; the fault comes only when that sector
    // is used.
    ASSERT_FALSE(disk::read_layout(file, &layout)) << row.name;
    Container disk(file, layout);
    std::string sector(1024, '\0');
    EXPECT_EQ(disk.read(SECTOR, sector.data()).kind, Fault::Kind::missing_sector) << row.name;
    EXPECT_EQ(disk.write(SECTOR, sector.data()).kind, Fault::Kind::missing_sector) << row.name;
    EXPECT_FALSE(disk.read(SECTOR + 1, sector.data())) << row.name;
    // Sector 38 must still hold its own data: a missing sector leaves a gap and does not move the
    // later ones down by one.
    EXPECT_EQ(sector, volume(KIND_2HD).substr((SECTOR + 1) * 1024, 1024)) << row.name;
  }
}

TEST(Container, D88Variants) {
  WrapOptions big_endian, short_table, shuffled;
  big_endian.big_endian_count = true;
  short_table.d88_tracks = 160;
  shuffled.seed = 77;
  // Each image sets a single option, and in all of them the layout has to agree with the offsets
  // wrap recorded.
  for (const WrapOptions& o : {big_endian, short_table, shuffled}) {
    Wrapped w = wrap(Wrap::d88, volume(KIND_640), KIND_640, o);
    Layout layout;
    ASSERT_FALSE(layout_of(w.bytes, &layout));
    for (size_t i = 0; i < w.offsets.size(); ++i)
      ASSERT_EQ(layout.offsets[i], static_cast<int64_t>(w.offsets[i])) << "sector " << i;
  }
}

TEST(Container, AD88TrackAtTheEndOfTheDiskIsOneItDoesNotHold) {
  Wrapped w = wrap(Wrap::d88, volume(KIND_2HD), KIND_2HD);
  std::string image = w.bytes;
  // The track table starts at 0x20 with 4 bytes a track, so the entry for track 100 is at 0x1B0.
  // It gets the disk size stored at 0x1C, an offset just past the last byte.
  image.replace(0x20 + 4 * 100, 4, image.substr(0x1C, 4));  // track 100 at the disk's size
  Layout layout;
  ASSERT_FALSE(layout_of(image, &layout));
  // The missing track keeps its place in the numbering: sectors 800 to 807 have no offset, and
  // track 101 still begins at sector 808.
  EXPECT_EQ(layout.offsets.size(), KIND_2HD.sector_count());
  EXPECT_EQ(layout.offsets[100 * 8], Layout::MISSING);
  EXPECT_EQ(layout.offsets[101 * 8], static_cast<int64_t>(w.offsets[101 * 8]));
}

TEST(Container, OnlyTheFirstDiskOfASeveralDiskD88IsUsed) {
  Wrapped first = wrap(Wrap::d88, volume(KIND_2HD), KIND_2HD);
  // The second disk is of another kind, so taking it in place of the first, or along with it,
  // would show in the sector size or the count.
  std::string both = first.bytes + wrap(Wrap::d88, volume(KIND_640), KIND_640).bytes;
  Layout layout;
  ASSERT_FALSE(layout_of(both, &layout));
  EXPECT_EQ(layout.sector_size, 1024u);
  EXPECT_EQ(layout.offsets.size(), KIND_2HD.sector_count());
  EXPECT_EQ(layout.offsets.back(), static_cast<int64_t>(first.offsets.back()));
}

TEST(Container, AFileThatIsNoImageOrIsCutShortIsRefused) {
  const std::string& raw = volume(KIND_2HD);
  // These build a new image on each call, so a case can cut or damage its own without touching
  // another's.
  auto d88 = [&] { return wrap(Wrap::d88, raw, KIND_2HD).bytes; };
  auto r0 = [&] { return wrap(Wrap::nfd_r0, raw, KIND_2HD).bytes; };
  auto r1 = [&](WrapOptions o) { return wrap(Wrap::nfd_r1, raw, KIND_2HD, o).bytes; };
  WrapOptions retry, diagnostic;
  retry.nfd_retry_sector = 500;
  diagnostic.nfd_diagnostic = true;
  std::string bad_track = d88();
  // Entries are stored low byte first, so this is the top byte of track 3's offset, at 0x2F, and
  // the offset becomes at least 0x7F000000.
  bad_track[0x20 + 4 * 3 + 3] = 0x7F;  // track 3 far past the end of the disk
  std::string shared_track = d88();
  // Track 3's entry at 0x2C becomes a copy of track 2's at 0x28. If that were accepted, a write to
  // one track would change the other.
  shared_track.replace(0x20 + 4 * 3, 4, shared_track.substr(0x20 + 4 * 2, 4));
  // A raw image has no header and is known by its size alone, so one byte more or less gives this
  // same reason.
  const std::string NO_IMAGE =
      "not a floppy image: neither .d88, .nfd nor .fdi, and not the size of a raw one";
  // The cuts fall in different places: R0 loses its last byte in one row and keeps only 8192
  // bytes, not even its header, in another, while the .fdi keeps 4096 + 102400 = 106496 bytes.
  struct Row {
    const char* name;
    std::string bytes;
    std::string reason;
  } rows[] = {
      {"an empty file", "", NO_IMAGE},
      {"a text file", "CNTL.SV is in here somewhere\n", NO_IMAGE},
      {"a raw image one byte short", raw.substr(0, raw.size() - 1), NO_IMAGE},
      {"a raw image one byte long", raw + "x", NO_IMAGE},
      {"a save file", patterned_bytes(5699), NO_IMAGE},
      {".fdi cut short", wrap(Wrap::fdi, raw, KIND_2HD).bytes.substr(0, 4096 + 1024 * 100),
       "an .fdi image cut short"},
      {".d88 cut short", d88().substr(0, 600000), "a .d88 image cut short"},
      {".d88 with a track past its end", bad_track, "a .d88 image whose track table is damaged"},
      {".d88 with two tracks in the same bytes", shared_track,
       "a .d88 image whose track table is damaged"},
      {".nfd R0 cut short", r0().substr(0, r0().size() - 1), "an .nfd image cut short"},
      {".nfd R0 cut in its header", r0().substr(0, 0x2000), "an .nfd image cut short"},
      {".nfd R1 cut short", r1({}).substr(0, r1({}).size() - 1024), "an .nfd image cut short"},
      {".nfd R1 with a retry copy", r1(retry),
       "an .nfd R1 image with retry or diagnostic data, read differently by different programs"},
      {".nfd R1 with diagnostic data", r1(diagnostic),
       "an .nfd R1 image with retry or diagnostic data, read differently by different programs"},
  };
  for (Row& row : rows) {
    Layout layout;
    Fault f = layout_of(row.bytes, &layout);
    // The kind is checked as well as the text: refused rejects the whole file, unlike
    // missing_sector, which concerns a single sector of an image that opens.
    EXPECT_EQ(f.kind, Fault::Kind::refused) << row.name;
    EXPECT_EQ(disk::describe(f), row.reason) << row.name;
  }
}

}  // namespace

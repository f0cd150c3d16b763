// A FAT12 volume over any container: the boot sector's parameters, the FAT, the root directory
// and cluster chains. Knows clusters and entries; reaches the image only through the container.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/container.h"
#include "platform/disk/fault.h"

namespace disk {

// The BIOS parameter block of the boot sector, and where the areas it describes begin.
struct Bpb {
  unsigned bytes_per_sector = 0;
  unsigned sectors_per_cluster = 0;
  unsigned reserved_sectors = 0;
  unsigned fat_count = 0;
  unsigned root_entries = 0;
  uint32_t total_sectors = 0;
  unsigned sectors_per_fat = 0;
  uint8_t media = 0;  // the media byte that the FAT's first entry must hold

  uint32_t root_start() const { return reserved_sectors + fat_count * sectors_per_fat; }
  uint32_t root_sectors() const {
    return (root_entries * 32 + bytes_per_sector - 1) / bytes_per_sector;
  }
  uint32_t data_start() const { return root_start() + root_sectors(); }
  uint32_t cluster_count() const {
    return total_sectors > data_start() ? (total_sectors - data_start()) / sectors_per_cluster : 0;
  }
  uint32_t cluster_bytes() const { return sectors_per_cluster * bytes_per_sector; }
};

// The date and time fields of a directory entry.
struct DosStamp {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosStamp dos_stamp(std::time_t when);  // in local time, as DOS keeps it

// A root-directory entry, found or still to be made.
struct Entry {
  static constexpr unsigned NO_SLOT = ~0u;
  bool exists = false;
  unsigned index = NO_SLOT;  // its slot; for a missing file, the free slot a create would take
  uint32_t size = 0;
  uint8_t attributes = 0;
  std::vector<uint16_t> clusters;  // its chain, checked: no loop, nothing outside the volume
};

// A change worked out in full, every cluster found and every sector read, before the first
// byte on the disk changes. Carry it out with Volume::apply.
struct Plan {
  Entry entry;                                           // the file once the plan is carried out
  Entry before;                                          // the file when the plan began
  std::vector<uint8_t> fat;                              // the first FAT as it will be
  std::vector<uint8_t> root;                             // the root directory as it will be
  std::vector<uint8_t> fat_before, root_before;          // as they were when the plan began
  std::vector<std::vector<uint8_t>> copies_before;       // the later FAT copies, the same
  std::map<uint32_t, std::vector<uint8_t>> data;         // the file's sectors that change
  std::map<uint32_t, std::vector<uint8_t>> data_before;  // those of them already the file's
};

// One sector write of a plan. Only the bits of `mask` are the store's own: the rest of the
// sector is read again just before the write and kept as another program may have left it.
struct SectorWrite {
  uint32_t sector = 0;
  std::vector<uint8_t> bytes;   // the store's bits as they will be
  std::vector<uint8_t> before;  // and as the plan found them; empty for a new cluster's sector
  std::vector<uint8_t> mask;
  // Only `before` may stand under the mask, not yet the store's own bits either: the first
  // FAT, where another program's chain could hold the same values as this store's.
  bool first_copy = false;
  // An undo restores a unit of this many bytes only where all of it still holds the store's
  // bits: a directory entry, or a data sector whole.
  size_t unit = 1;
  // New clusters whose entries in the first FAT must hold these values when this sector is
  // written: free before the FAT is written, the plan's after. Another program may have taken
  // them meanwhile.
  std::vector<std::pair<uint16_t, uint16_t>> claims;
};

class Volume {
 public:
  // Reads the boot sector, the first FAT and the root directory. A boot sector that does not fit
  // the container is the fault `refused`, unless the disk has the 2HD geometry and its FAT
  // begins FE FF FF, in which case the standard 2HD layout stands in for it.
  static Fault mount(Container& disk, std::optional<Volume>* volume);
  // Reads every FAT copy and the root directory again, as the disk holds them now, for a store
  // about to be planned: the check that follows takes the copies as read here.
  Fault refresh();

  const Bpb& bpb() const { return bpb_; }
  // The names in the root directory as DOS lists them ("CNTL.SV"), labels and long names left
  // out.
  std::vector<std::string> names() const;
  bool standard_layout() const { return standard_layout_; }  // the 2HD stand-in was used

  // The root directory's entry for a DOS name such as "cntl.sv", matched without regard to
  // case in ASCII only. Two entries that match are the fault `ambiguous`; a directory is
  // `not_a_file`; a broken cluster chain is one of the chain faults.
  Fault find(const std::string& name, Entry* entry) const;
  // Up to `size` bytes from `offset`, fewer at the end of the file.
  Fault read(const Entry& entry, uint32_t offset, void* buffer, size_t size, size_t* got) const;

  // A save left empty (no size, no cluster) by a store cut short after it wrote the FAT, as
  // when it was being created: the clusters in no file become its chain again, when only such
  // a store can have left them. They must make one whole chain in the first FAT (the later
  // copies holding it too, or those clusters free), and hold nothing but the zeros such a store
  // writes first. Then `entry` gets that chain, and the check and a plan take it as the save's.
  void adopt(Entry* entry);

  // A plan that starts from the entry as it is.
  Plan plan(const Entry& entry) const {
    return Plan{entry, entry, fat_, root_, fat_, root_, copies_, {}, {}};
  }
  // Adds the creation of the planned entry, empty, with ordinary attributes, under `name` in
  // capitals: the fault `root_full` when the root directory has no free slot.
  Fault plan_create(Plan* plan, const std::string& name, DosStamp stamp) const;
  // Adds a write of bytes at `offset`, growing the file and chaining free clusters in every
  // FAT as it needs: the fault `disk_full` when they are not there. After a fault the plan is
  // of no use.
  Fault plan_write(Plan* plan, uint32_t offset, const void* data, size_t size) const;
  // Adds a shortening of the file to `size` bytes, its clusters past that freed in every FAT.
  void plan_truncate(Plan* plan, uint32_t size) const;
  // The file's sectors a plan changes, as it read them, hold `bytes` where they lie in the
  // file's first bytes: another program has not written them since those were read.
  bool holds(const Plan& plan, const std::string& bytes) const;
  // Stamps the entry with the time of a write, when the plan changes anything of the file.
  void plan_stamp(Plan* plan, DosStamp stamp) const;

  // The volume as fsck.fat would judge it in the parts a store relies on: every root entry
  // well formed, every chain inside the volume, as long as its file and in no other chain, the
  // FAT's first entry the media byte, and every copy of the FAT the same. Anything else is the
  // fault `damaged`. The chain of `own`, the file a store is about to write, may be longer than
  // it needs, as a store cut short after its FAT leaves it and the store makes right; and its
  // entries may differ between the copies, as one cut short between them leaves them and its
  // undo makes right.
  Fault check(unsigned own = Entry::NO_SLOT) const;

  // The sectors a plan changes, in an order where after any prefix of them the volume holds
  // the file as it was or as it will be, with at most what fsck.fat mends without a loss: a
  // grown file's new bytes (zeros first), then the FAT in every copy, then the directory entry,
  // then the bytes that make it the new file.
  std::vector<SectorWrite> writes(const Plan& plan) const;
  // Checks the volume, then writes, each sector read again just before. After a fault, what
  // this plan wrote is undone where it still holds what it wrote, and the disk may still
  // hold part of it: mount it again before anything else.
  Fault apply(const Plan& plan);
  // After an apply's fault: its undo could not put everything back (a read failed, or the FAT
  // copies are left apart), so the disk holds part of the plan.
  bool undo_failed() const { return undo_failed_; }
  // Undoes what the last apply wrote, where the disk still holds what it wrote, and syncs: for a
  // plan carried out whose read back then failed. Mount again after it.
  Fault undo();
  // Reads every sector of a carried-out plan back; the fault names what differs.
  Fault read_back(const Plan& plan) const;

 private:
  Volume(Container& disk, const Bpb& bpb, bool standard_layout)
      : disk_(&disk), bpb_(bpb), standard_layout_(standard_layout) {}

  // Mounting and walking (fat12_mount.cpp).
  Fault read_tables();
  Fault read_area(uint32_t first, uint32_t count, std::vector<uint8_t>* bytes) const;
  Fault walk(uint16_t first, uint32_t size, std::vector<uint16_t>* chain) const;
  uint32_t cluster_sector(uint16_t cluster) const;

  // The check (fat12_check.cpp).
  Fault check_copies(unsigned own) const;
  Fault check_chain(uint16_t first, uint32_t size, bool directory, bool longer,
                    std::vector<uint8_t>* owner, int depth) const;
  Fault check_entries(const uint8_t* entries, size_t count, unsigned own,
                      std::vector<uint8_t>* owner, int depth) const;

  // Planning (fat12_plan.cpp).
  Fault plan_bytes(Plan* plan, uint32_t offset, const uint8_t* data, size_t size) const;
  void trim(Plan* plan) const;

  // Carrying a plan out and undoing it (fat12_apply.cpp).
  Fault claimed(const SectorWrite& w) const;
  Fault write_step(const SectorWrite& w, std::vector<uint8_t>* was);
  Fault revert_last_apply();
  Fault held_by_others(unsigned own, std::vector<bool>* held,
                       std::vector<std::vector<uint8_t>>* copies_now) const;
  Fault entries_kept(bool* cut, std::vector<bool>* kept,
                     std::vector<std::vector<uint8_t>>* copies_now) const;
  Fault carry_cut();
  Fault copies_as_before() const;

  Container* disk_;
  Bpb bpb_;
  bool standard_layout_;
  std::vector<uint8_t> boot_;                 // the boot sector as read
  std::vector<uint8_t> fat_;                  // the first copy
  std::vector<std::vector<uint8_t>> copies_;  // the others
  std::vector<uint8_t> root_;                 // the root directory's sectors
  // The copies were all read from the disk by the last refresh, and no check has taken them
  // yet: the next check compares them as read, not as the disk holds them later.
  mutable bool copies_refreshed_ = false;
  std::vector<uint16_t> adopted_;  // the chain adopt() gave an empty save
  unsigned adopted_slot_ = Entry::NO_SLOT;
  // The last apply's writes, and what each sector held before it, for an undo.
  std::vector<SectorWrite> applied_;
  std::vector<std::vector<uint8_t>> applied_was_;
  unsigned applied_slot_ = Entry::NO_SLOT;         // the file the last apply wrote
  std::vector<bool> applied_landed_;               // written, and not undone yet
  std::vector<bool> applied_undone_;               // a FAT sector this undo has put back
  std::vector<std::vector<uint8_t>> fats_before_;  // every FAT copy before the last apply
  bool undo_failed_ = false;
};

// FAT12 entries: 12 bits each, two to three bytes.
unsigned fat12_get(const std::vector<uint8_t>& fat, unsigned cluster);
void fat12_set(std::vector<uint8_t>& fat, unsigned cluster, unsigned value);

// "cntl.sv" as the directory holds it: "CNTL    SV". False for a name DOS cannot hold.
bool short_name(const std::string& name, std::array<uint8_t, 11>* out);

}  // namespace disk

// The check of a volume before a store, in the parts a store relies on, as fsck.fat judges them.
#include <array>
#include <cstring>
#include <set>

#include "platform/disk/fat12.h"
#include "platform/disk/fat12_layout.h"

namespace disk {

using namespace fat12_layout;

namespace {

// A short name as fsck.fat judges one: no control or reserved characters (a dot among them:
// the name and extension are apart already), no leading space, and no space inside the name or
// the extension.
bool well_formed_name(const uint8_t* e) {
  static const char RESERVED[] = "*?<>|\"\\/:.";
  for (size_t i = 0; i < NAME_SIZE + EXTENSION_SIZE; ++i) {
    uint8_t c = e[i];
    if ((c < ' ' && !(i == 0 && c == KANJI_E5)) || c == 0x7F) return false;
    if (std::strchr(RESERVED, c) != nullptr) return false;
  }
  if (e[0] == ' ') return false;
  for (auto [from, size] : {std::pair<size_t, size_t>{0, NAME_SIZE}, {NAME_SIZE, EXTENSION_SIZE}})
    for (size_t i = from + 1; i < from + size; ++i)
      if (e[i - 1] == ' ' && e[i] != ' ') return false;
  return true;
}

}  // namespace

namespace {

// A root directory of fewer sectors than its disk's standard layout moves the data area onto
// that layout's last root sectors, and every cluster onto another's bytes: nothing else in the
// volume tells, since its chains are only numbers. On a disk of a standard size whose other
// parameters are the standard ones, the root directory must take the standard's sectors.
bool root_as_its_disk(const Bpb& b) {
  for (const Bpb& s : STANDARD_LAYOUTS)
    if (b.bytes_per_sector == s.bytes_per_sector && b.total_sectors == s.total_sectors &&
        b.sectors_per_cluster == s.sectors_per_cluster &&
        b.reserved_sectors == s.reserved_sectors && b.fat_count == s.fat_count &&
        b.sectors_per_fat == s.sectors_per_fat)
      return b.root_sectors() == s.root_sectors();
  return true;
}

}  // namespace

Fault Volume::check(unsigned own) const {
  // A root directory that ends inside a sector: fsck.fat refuses one that ends inside 512
  // bytes, and mtools begins the data at that sector where DOS and fsck.fat begin it after.
  if (bpb_.root_entries * ENTRY_SIZE % bpb_.bytes_per_sector != 0 || !root_as_its_disk(bpb_))
    return damaged("the root directory's size");
  if (fat12_get(fat_, 0) != (0xF00u | bpb_.media)) return damaged("the FAT's first entry");
  if (Fault f = check_copies(own)) return f;
  std::vector<uint8_t> owner(FIRST_CLUSTER + bpb_.cluster_count());
  if (Fault f = check_entries(root_.data(), bpb_.root_entries, own, &owner, 0)) return f;
  if (!adopted_.empty() && own == adopted_slot_)
    for (uint16_t c : adopted_) owner[c] = 1;
  for (unsigned c = FIRST_CLUSTER; c < owner.size(); ++c) {
    unsigned next = fat12_get(fat_, c);
    if (!owner[c] && next != 0 && next != BAD_CLUSTER) return damaged("a cluster in no file");
  }
  return {};
}

namespace {

// The clusters of a chain as one copy of the FAT links them, as far as the volume and no cluster
// twice.
std::vector<bool> chain_in(const std::vector<uint8_t>& fat, unsigned first, unsigned entries) {
  std::vector<bool> in(entries);
  for (unsigned c = first; c >= FIRST_CLUSTER && c < entries && !in[c]; c = fat12_get(fat, c))
    in[c] = true;
  return in;
}

}  // namespace

// The copies of the FAT the same, as fsck.fat compares them: to the byte, as far as the last
// cluster's entry. Only the entries of the chain of `own`, in either copy, may differ: a store
// of that file cut short between the copies leaves them so, its undo at a Retry makes them
// one, and fsck.fat mends them from the first copy with no file lost. The disk is read now, as
// another program may have written both since the mount, unless a refresh has just read them.
Fault Volume::check_copies(unsigned own) const {
  bool refreshed = copies_refreshed_;
  copies_refreshed_ = false;
  if (bpb_.fat_count < 2) return {};
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  size_t last_byte = (size_t{entries} * 3 + 1) / 2 - 1;
  unsigned first_cluster = own == Entry::NO_SLOT ? 0 : get16(&root_[own * ENTRY_SIZE + CLUSTER_AT]);
  if (!adopted_.empty() && own == adopted_slot_ && first_cluster == 0)
    first_cluster = adopted_.front();
  std::vector<uint8_t> read_first, read_other;
  if (!refreshed) {
    if (Fault f = read_area(bpb_.reserved_sectors, bpb_.sectors_per_fat, &read_first)) return f;
  }
  const std::vector<uint8_t>& first = refreshed ? fat_ : read_first;
  std::vector<bool> own_in_first;
  for (unsigned copy = 1; copy < bpb_.fat_count; ++copy) {
    uint32_t start = bpb_.reserved_sectors + copy * bpb_.sectors_per_fat;
    if (!refreshed) {
      if (Fault f = read_area(start, bpb_.sectors_per_fat, &read_other)) return f;
    }
    const std::vector<uint8_t>& other = refreshed ? copies_[copy - 1] : read_other;
    // As a rule the copies are the same to the byte.
    if (std::memcmp(first.data(), other.data(), last_byte + 1) == 0) continue;
    if (own_in_first.empty()) own_in_first = chain_in(first, first_cluster, entries);
    std::vector<bool> own_in_other = chain_in(other, first_cluster, entries);
    for (unsigned c = 0; c < entries; ++c)
      if (fat12_get(first, c) != fat12_get(other, c) && !own_in_first[c] && !own_in_other[c])
        return damaged("the FAT copies");
    // The half byte after an even last entry.
    if (entries % 2 == 1 && (first[last_byte] ^ other[last_byte]) & 0xF0)
      return damaged("the FAT copies");
  }
  return {};
}

// Entries of the root directory or of a subdirectory. fsck.fat reads every entry, those past an
// end mark too, so a directory that runs on into another file's data is found.
Fault Volume::check_entries(const uint8_t* entries, size_t count, unsigned own,
                            std::vector<uint8_t>* owner, int depth) const {
  bool root = depth == 0;
  std::set<std::array<uint8_t, 11>> names;
  bool long_name = false, labelled = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + i * ENTRY_SIZE;
    bool after_long_name = long_name;
    long_name = false;
    if (e[0] == END_MARK || e[0] == DELETED) continue;
    uint8_t attributes = e[ATTRIBUTES_AT];
    uint16_t first = get16(e + CLUSTER_AT);
    uint32_t size = get32(e + SIZE_AT);
    if (attributes == ATTR_LONG_NAME) {
      if (first != 0) return damaged("a long name");
      long_name = true;
      continue;
    }
    if (!root && i < 2) continue;  // "." and ".."
    if (!well_formed_name(e) || ((e[CASE_AT] & NO_SHORT_NAME) && !after_long_name))
      return damaged("a name");
    std::array<uint8_t, 11> name;
    std::memcpy(name.data(), e, name.size());
    if (!names.insert(name).second) return damaged("two entries of one name");
    if (attributes & ATTR_VOLUME) {
      if (!root || first != 0 || size != 0) return damaged("a volume label");
      if (boot_[0x26] == 0x29 && std::memcmp(boot_.data() + 0x2B, e, name.size()) != 0)
        return damaged("the volume label");
      labelled = true;
      continue;
    }
    bool directory = attributes & ATTR_DIRECTORY;
    if (directory && size != 0) return damaged("a directory");
    bool longer = root && i == own;
    if (Fault f = check_chain(first, size, directory, longer, owner, depth)) return f;
  }
  // A label the boot sector names must be in the root directory too, as fsck.fat wants it: its
  // entry made an end mark hides the entries after it from DOS, and a create would go there.
  if (root && !labelled && boot_[0x26] == 0x29 &&
      std::memcmp(boot_.data() + 0x2B, NO_LABEL, sizeof NO_LABEL - 1) != 0)
    return damaged("the volume label");
  return {};
}

// A chain as long as its file needs, inside the volume and in no other chain; a directory's
// entries are checked in turn.
Fault Volume::check_chain(uint16_t first, uint32_t size, bool directory, bool longer,
                          std::vector<uint8_t>* owner, int depth) const {
  if (first == 0) return size == 0 && !directory ? Fault{} : damaged("a file with no clusters");
  std::vector<uint16_t> chain;
  for (unsigned c = first;;) {
    if (c < FIRST_CLUSTER || c >= owner->size()) return damaged("a chain that leaves the volume");
    if ((*owner)[c]) return damaged("a cluster in two chains");
    (*owner)[c] = 1;
    chain.push_back(static_cast<uint16_t>(c));
    c = fat12_get(fat_, c);
    if (c >= END_OF_CHAIN) break;
  }
  if (!directory) {
    uint64_t need = (uint64_t{size} + bpb_.cluster_bytes() - 1) / bpb_.cluster_bytes();
    // Only a save with bytes: an empty one's entry gets its first cluster and its length in
    // one write, so a cluster there with no length is another program's.
    bool fits = chain.size() == need || (longer && size > 0 && chain.size() > need);
    return fits ? Fault{} : damaged("a chain not as long as its file");
  }
  if (depth >= MAX_DEPTH) return damaged("a directory too deep");
  std::vector<uint8_t> entries;
  for (uint16_t c : chain) {
    std::vector<uint8_t> cluster;
    if (Fault f = read_area(cluster_sector(c), bpb_.sectors_per_cluster, &cluster)) return f;
    entries.insert(entries.end(), cluster.begin(), cluster.end());
  }
  return check_entries(entries.data(), entries.size() / ENTRY_SIZE, Entry::NO_SLOT, owner,
                       depth + 1);
}

}  // namespace disk

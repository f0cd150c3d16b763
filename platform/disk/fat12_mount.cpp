// Mounting a FAT12 volume, walking its chains, finding and reading a file in its root.
#include <algorithm>
#include <cstring>

#include "platform/disk/fat12.h"
#include "platform/disk/fat12_layout.h"

namespace disk {

using namespace fat12_layout;

namespace {

// Turns a disk's first sectors into an in-memory FAT12 volume and resolves root names to chains
// and bytes. Mounting parses the boot sector, or takes the 2HD layout when the FAT begins with the
// three bytes below, then loads the FAT copies and the root into fat_, copies_ and root_. Finding
// a name and walking its chain use those tables, not the disk, so they see another program's
// writes only after a refresh. An Entry that find filled without a fault is what reading and
// adopting need. The flag copies_refreshed_ tells the later check whether the loaded copies may
// stand in for a fresh read.
constexpr uint8_t STANDARD_2HD_FAT_START[] = {0xFE, 0xFF, 0xFF};

// Reads as far as byte 0x23, so the caller must pass at least 0x24 bytes. The values are taken as
// they stand; fits judges them.
Bpb parse_bpb(const uint8_t* boot) {
  Bpb b;
  b.bytes_per_sector = get16(boot + 0x0B);
  b.sectors_per_cluster = boot[0x0D];
  b.reserved_sectors = get16(boot + 0x0E);
  b.fat_count = boot[0x10];
  b.root_entries = get16(boot + 0x11);
  // The 16-bit total comes first; zero there means the count is in the 32-bit field.
  b.total_sectors = get16(boot + 0x13) != 0 ? get16(boot + 0x13) : get32(boot + 0x20);
  b.sectors_per_fat = get16(boot + 0x16);
  b.media = boot[0x15];
  return b;
}

bool power_of_two(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

// Every area the parameters describe lies inside the container, and the FAT has an entry for
// every cluster.
bool fits(const Bpb& b, const Container& disk) {
  if (b.bytes_per_sector != disk.sector_size() || !power_of_two(b.sectors_per_cluster) ||
      b.reserved_sectors == 0 || b.fat_count == 0 || b.root_entries == 0 ||
      b.sectors_per_fat == 0 || b.total_sectors > disk.sector_count() ||
      b.data_start() >= b.total_sectors)
    return false;
  // The clusters are counted only after the test above has ruled out a zero cluster size and a
  // data area that begins at or past the volume's end.
  uint32_t clusters = b.cluster_count();
  // An entry takes a byte and a half: a FAT of 2 sectors of 1024 bytes has room for 2048 * 2 / 3 =
  // 1365. Clusters number from 2, so two more entries than clusters are needed, which also keeps
  // fat12_get inside the table.
  uint64_t fat_entries = uint64_t{b.sectors_per_fat} * b.bytes_per_sector * 2 / 3;
  return clusters >= 1 && clusters <= MAX_FAT12_CLUSTERS && fat_entries >= clusters + 2;
}

// Shift JIS lead bytes: the byte after one is never a letter to fold.
bool kanji_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Folds one field at a time, so a lead byte in the last place of the name cannot make the
// extension's first letter be skipped.
void fold_field(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (kanji_lead(p[i])) {
      // Steps over the second byte of a pair: in 0x83 0x61 the 0x61 is not the letter "a", and
      // folding it would change the character.
      ++i;
    } else if (p[i] >= 'a' && p[i] <= 'z') {
      p[i] = static_cast<uint8_t>(p[i] - 'a' + 'A');
    }
  }
}

std::array<uint8_t, 11> folded(const uint8_t* entry) {
  std::array<uint8_t, 11> name;
  std::memcpy(name.data(), entry, name.size());
  // Must come before the fold: 0xE5 is a lead byte and shields the byte after it, while 0x05 is
  // not.
  if (name[0] == KANJI_E5) name[0] = DELETED;
  fold_field(name.data(), NAME_SIZE);
  fold_field(name.data() + NAME_SIZE, EXTENSION_SIZE);
  return name;
}

// An entry's name as DOS lists it: "CNTL.SV".
std::string shown(const uint8_t* entry) {
  std::string base(reinterpret_cast<const char*>(entry), NAME_SIZE);
  std::string ext(reinterpret_cast<const char*>(entry + NAME_SIZE), EXTENSION_SIZE);
  if (!base.empty() && static_cast<uint8_t>(base[0]) == KANJI_E5) base[0] = '\xE5';
  // For a field of spaces the search gives npos, and npos + 1 wraps to 0, so the whole field is
  // erased.
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

}  // namespace

unsigned fat12_get(const std::vector<uint8_t>& fat, unsigned cluster) {
  // Two entries share three bytes. Cluster 2 starts at byte 3 and takes the low 12 bits of the
  // pair; cluster 3 starts at byte 4 and takes the high 12.
  size_t at = cluster + cluster / 2;
  unsigned pair = fat[at] | fat[at + 1] << 8;
  return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
}

// Keeps the half byte that belongs to the neighbouring entry. Setting cluster 3 to 0x345 puts 5 in
// the high half of byte 4 and 0x34 in byte 5; the low half of byte 4 stays cluster 2's.
void fat12_set(std::vector<uint8_t>& fat, unsigned cluster, unsigned value) {
  size_t at = cluster + cluster / 2;
  if (cluster % 2 == 0) {
    fat[at] = static_cast<uint8_t>(value);
    fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((value << 4) & 0xF0));
    fat[at + 1] = static_cast<uint8_t>(value >> 4);
  }
}

// Splits at the first dot and pads with spaces, so "CNTL.SV" becomes "CNTL    SV ". A second dot,
// an empty base or a part too long gives false and leaves `out` untouched.
bool short_name(const std::string& name, std::array<uint8_t, 11>* out) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > NAME_SIZE || ext.size() > EXTENSION_SIZE ||
      ext.find('.') != std::string::npos)
    return false;
  out->fill(' ');
  std::memcpy(out->data(), base.data(), base.size());
  std::memcpy(out->data() + NAME_SIZE, ext.data(), ext.size());
  fold_field(out->data(), NAME_SIZE);
  fold_field(out->data() + NAME_SIZE, EXTENSION_SIZE);
  // Done after the fold, which has to see the lead byte 0xE5; stored as it is, that byte would
  // mark the entry deleted.
  if ((*out)[0] == DELETED) (*out)[0] = KANJI_E5;
  return true;
}

DosStamp dos_stamp(std::time_t when) {
  // The program has one thread: localtime's shared result is safe here, and portable.
  const std::tm* local = std::localtime(&when);
  // Day and month count from 1, so the earliest date is 1 January 1980, not a zero field.
  if (local == nullptr) return DosStamp{0, 1 << 5 | 1};
  std::tm t = *local;
  int year = t.tm_year + 1900;
  // The fields hold 1980 to 2107.
  if (year < 1980) return DosStamp{0, 1 << 5 | 1};
  if (year > 2107) return DosStamp{23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31};
  int seconds = std::min(t.tm_sec, 59);  // a leap second has no place in the field
  // Seconds are stored in steps of two: 59 becomes 29, read back as 58.
  return DosStamp{static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | seconds / 2),
                  static_cast<uint16_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday)};
}

Fault Volume::mount(Container& disk, std::optional<Volume>* volume) {
  // Emptied first, and filled only once the tables have loaded, so a failed mount leaves no volume
  // behind.
  volume->reset();
  std::vector<uint8_t> boot(disk.sector_size());
  if (boot.size() < 0x24) return Fault::refused("a disk whose sectors are too small for FAT");
  if (Fault f = disk.read(0, boot.data())) return f;
  Bpb bpb = parse_bpb(boot.data());
  bool standard = false;
  if (!fits(bpb, disk)) {
    // Many PC-98 disks carry no parameters at all; the FAT's first bytes say what it is.
    std::vector<uint8_t> fat(disk.sector_size());
    bool two_hd = disk.sector_size() == STANDARD_2HD.bytes_per_sector &&
                  disk.sector_count() == STANDARD_2HD_SECTORS;
    // A failed read of the FAT's first sector counts as no match, so it ends in the same refusal
    // and not in the read's own fault.
    if (!two_hd || disk.read(STANDARD_2HD.reserved_sectors, fat.data()) ||
        std::memcmp(fat.data(), STANDARD_2HD_FAT_START, sizeof STANDARD_2HD_FAT_START) != 0)
      return Fault::refused("a disk whose boot sector describes no FAT12 volume that fits it");
    bpb = STANDARD_2HD;
    standard = true;
  }
  Volume v(disk, bpb, standard);
  v.boot_ = std::move(boot);
  if (Fault f = v.read_tables()) return f;
  v.copies_refreshed_ = false;  // a check at the first write reads them as they are then
  volume->emplace(std::move(v));
  return {};
}

// Replaces the tables as a set or not at all: a failed read puts the old ones back. The flag is
// then cleared, so the next check reads the copies from the disk instead of relying on old ones.
Fault Volume::refresh() {
  std::vector<uint8_t> fat = std::move(fat_), root = std::move(root_);
  std::vector<std::vector<uint8_t>> copies = std::move(copies_);
  copies_.clear();
  if (Fault f = read_tables()) {
    fat_ = std::move(fat);
    root_ = std::move(root);
    copies_ = std::move(copies);
    copies_refreshed_ = false;
    return f;
  }
  return {};
}

// Every copy of the FAT and the root directory in one read: they lie one after the other. A
// later copy the image cannot give stops no load; a store finds it in its check, which then
// reads them again.
Fault Volume::read_tables() {
  const Bpb& b = bpb_;
  size_t fat_bytes = size_t{b.sectors_per_fat} * b.bytes_per_sector;
  size_t fats_bytes = fat_bytes * b.fat_count;
  std::vector<uint8_t> tables;
  // The standard 2HD layout takes 2 * 2 FAT sectors and 6 root sectors, 10 in one read.
  copies_refreshed_ = !read_area(b.reserved_sectors,
                                 b.root_start() - b.reserved_sectors + b.root_sectors(), &tables);
  if (copies_refreshed_) {
    root_.assign(tables.begin() + fats_bytes, tables.end());
  } else {
    if (Fault f = read_area(b.reserved_sectors, b.sectors_per_fat, &tables)) return f;
    // The first FAT stands in for the later copies here, so copies_ keeps its full shape; the
    // cleared flag stops a check from taking them for what the disk holds.
    tables.resize(fats_bytes);
    for (unsigned copy = 1; copy < b.fat_count; ++copy)
      std::copy(tables.begin(), tables.begin() + fat_bytes, tables.begin() + copy * fat_bytes);
    if (Fault f = read_area(b.root_start(), b.root_sectors(), &root_)) return f;
  }
  fat_.assign(tables.begin(), tables.begin() + fat_bytes);
  copies_.clear();
  for (unsigned copy = 1; copy < b.fat_count; ++copy)
    copies_.emplace_back(tables.begin() + copy * fat_bytes,
                         tables.begin() + (copy + 1) * fat_bytes);
  return {};
}

// Resizes `bytes` before the read, so its old contents are gone even when a fault comes back.
Fault Volume::read_area(uint32_t first, uint32_t count, std::vector<uint8_t>* bytes) const {
  size_t sector = disk_->sector_size();
  bytes->resize(count * sector);
  return disk_->read(first, count, bytes->data());
}

// Needs a cluster of 2 or more, as a lower one would wrap. With two sectors to a cluster, cluster
// 5 begins 6 sectors into the data area.
uint32_t Volume::cluster_sector(uint16_t cluster) const {
  return bpb_.data_start() + (cluster - FIRST_CLUSTER) * bpb_.sectors_per_cluster;
}

// A chain is never trusted: a cluster met twice, or one that is free, bad, reserved or past the
// volume's end, is an error and never followed.
Fault Volume::walk(uint16_t first, uint32_t size, std::vector<uint16_t>* chain) const {
  chain->clear();
  if (first == 0) return size == 0 ? Fault{} : Fault::of(Fault::Kind::chain_short);
  // At most 2 + 4084 - 1 = 4085, so the bad mark 0xFF7 (4087) fails the range test below without a
  // test of its own.
  unsigned last = FIRST_CLUSTER + bpb_.cluster_count() - 1;
  std::vector<bool> seen(last + 1);
  for (unsigned c = first;;) {
    if (c < FIRST_CLUSTER || c > last) return Fault::of(Fault::Kind::chain_outside);
    if (seen[c]) return Fault::of(Fault::Kind::chain_loop);
    seen[c] = true;
    chain->push_back(static_cast<uint16_t>(c));
    c = fat12_get(fat_, c);
    if (c >= END_OF_CHAIN) break;
  }
  // Only a chain too short is a fault here; a longer one passes, while check_chain is stricter.
  if (uint64_t{chain->size()} * bpb_.cluster_bytes() < size)
    return Fault::of(Fault::Kind::chain_short);
  return {};
}

std::vector<std::string> Volume::names() const {
  std::vector<std::string> out;
  for (unsigned i = 0; i < bpb_.root_entries; ++i) {
    const uint8_t* e = &root_[i * ENTRY_SIZE];
    if (e[0] == END_MARK) break;
    if (e[0] == DELETED || e[ATTRIBUTES_AT] == ATTR_LONG_NAME || (e[ATTRIBUTES_AT] & ATTR_VOLUME))
      continue;
    out.push_back(shown(e));
  }
  return out;
}

// A valid name that is not there is no fault: `exists` stays false and `index` is the first
// reusable slot. With slot 1 deleted and the end mark at slot 3, that is slot 1.
Fault Volume::find(const std::string& name, Entry* entry) const {
  *entry = Entry{};
  std::array<uint8_t, 11> wanted;
  if (!short_name(name, &wanted)) return Fault::of(Fault::Kind::no_such_file);
  wanted = folded(wanted.data());
  std::vector<unsigned> matches;
  for (unsigned i = 0; i < bpb_.root_entries; ++i) {
    const uint8_t* e = &root_[i * ENTRY_SIZE];
    if (e[0] == END_MARK || e[0] == DELETED) {
      if (entry->index == Entry::NO_SLOT) entry->index = i;
      if (e[0] == END_MARK) break;
      continue;
    }
    if (e[ATTRIBUTES_AT] == ATTR_LONG_NAME || (e[ATTRIBUTES_AT] & ATTR_VOLUME)) continue;
    if (folded(e) == wanted) matches.push_back(i);
  }
  if (matches.empty()) return {};
  // Folding can make two stored names equal, such as ones that differ only in case, so neither is
  // picked.
  if (matches.size() > 1) {
    std::vector<std::string> names;
    for (unsigned i : matches) names.push_back(shown(&root_[i * ENTRY_SIZE]));
    std::sort(names.begin(), names.end());
    std::string list = name + ":";
    for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? " " : ", ") + names[i];
    return Fault::of(Fault::Kind::ambiguous, list);
  }
  const uint8_t* e = &root_[matches[0] * ENTRY_SIZE];
  if (e[ATTRIBUTES_AT] & ATTR_DIRECTORY) return Fault::of(Fault::Kind::not_a_file);
  entry->exists = true;
  entry->index = matches[0];
  entry->size = get32(e + SIZE_AT);
  entry->attributes = e[ATTRIBUTES_AT];
  return walk(get16(e + CLUSTER_AT), entry->size, &entry->clusters);
}

// Reading at or past the end gives no bytes and no fault. After a failed disk read `got` still
// counts the runs already copied.
Fault Volume::read(const Entry& entry, uint32_t offset, void* buffer, size_t size,
                   size_t* got) const {
  *got = 0;
  if (!entry.exists || offset >= entry.size) return {};
  size = std::min<size_t>(size, entry.size - offset);
  uint32_t sector_size = disk_->sector_size(), cluster_bytes = bpb_.cluster_bytes();
  std::vector<uint8_t> sectors;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (*got < size) {
    // The clusters from here that follow one another on the disk, read at once.
    uint32_t at = offset + static_cast<uint32_t>(*got);
    size_t index = at / cluster_bytes, last = index;
    uint32_t within = at % cluster_bytes;
    size_t n = std::min<size_t>(size - *got, cluster_bytes - within);
    while (*got + n < size && last + 1 < entry.clusters.size() &&
           entry.clusters[last + 1] == entry.clusters[last] + 1) {
      ++last;
      n = std::min<size_t>(size - *got, n + cluster_bytes);
    }
    uint32_t first_sector = within / sector_size;
    // With sectors and clusters of 1024 bytes, 3000 bytes at offset 1500 start 476 bytes into the
    // second cluster. If the next clusters are adjacent, (476 + 2999) / 1024 + 1 = 4 sectors are
    // read at once.
    uint32_t count = static_cast<uint32_t>((within + n - 1) / sector_size - first_sector + 1);
    sectors.resize(size_t{count} * sector_size);
    if (Fault f = disk_->read(cluster_sector(entry.clusters[index]) + first_sector, count,
                              sectors.data()))
      return f;
    std::memcpy(out + *got, sectors.data() + within % sector_size, n);
    *got += n;
  }
  return {};
}

// Gives an empty file the one chain that no entry owns, if it is unbroken and holds only zeros. On
// any doubt it returns silently with nothing adopted; otherwise check counts these clusters as
// owned when it is called for this slot.
void Volume::adopt(Entry* entry) {
  adopted_.clear();
  adopted_slot_ = Entry::NO_SLOT;
  if (!entry->exists || entry->size != 0 || !entry->clusters.empty()) return;
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  std::vector<uint8_t> owner(entries);
  // Run for its side effect: it marks in `owner` each cluster that the directory tree reaches. A
  // damaged tree makes the marks incomplete, so nothing is adopted.
  if (check_entries(root_.data(), bpb_.root_entries, Entry::NO_SLOT, &owner, 0)) return;
  std::vector<bool> lost(entries), pointed(entries);
  size_t count = 0;
  for (unsigned c = FIRST_CLUSTER; c < entries; ++c) {
    unsigned next = fat12_get(fat_, c);
    if (owner[c] || next == 0 || next == BAD_CLUSTER) continue;
    lost[c] = true;
    ++count;
    if (next < entries) pointed[next] = true;
  }
  unsigned head = 0;
  for (unsigned c = FIRST_CLUSTER; c < entries; ++c)
    if (lost[c] && !pointed[c]) {
      if (head != 0) return;  // two chains: not one store's
      head = c;
    }
  // Lost clusters that form only a loop have no head.
  if (head == 0) return;
  std::vector<uint16_t> chain;
  for (unsigned c = head;;) {
    // Clearing `lost` on the way stops a loop, and clusters 0 and 1 are never set in it, so a link
    // to them ends here too.
    if (c >= entries || !lost[c]) return;
    lost[c] = false;
    chain.push_back(static_cast<uint16_t>(c));
    c = fat12_get(fat_, c);
    if (c >= END_OF_CHAIN) break;
  }
  // Catches a loop beside the chain: 5 to 6 to the end, with 8 and 9 linking to each other, gives
  // a chain of 2 but a count of 4.
  if (chain.size() != count) return;
  // A later copy may still show a cluster free, but a different link there rules the chain out.
  for (const std::vector<uint8_t>& copy : copies_)
    for (uint16_t c : chain)
      if (fat12_get(copy, c) != 0 && fat12_get(copy, c) != fat12_get(fat_, c)) return;
  std::vector<uint8_t> bytes;
  for (uint16_t c : chain) {
    if (read_area(cluster_sector(c), bpb_.sectors_per_cluster, &bytes)) return;
    if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; })) return;
  }
  adopted_ = chain;
  adopted_slot_ = entry->index;
  entry->clusters = std::move(chain);
}

}  // namespace disk

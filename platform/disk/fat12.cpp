#include "platform/disk/fat12.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace disk {

namespace {

constexpr size_t ENTRY_SIZE = 32;
constexpr size_t NAME_SIZE = 8, EXTENSION_SIZE = 3;
constexpr size_t ATTRIBUTES_AT = 11, TIME_AT = 22, DATE_AT = 24, CLUSTER_AT = 26, SIZE_AT = 28;
constexpr uint8_t END_MARK = 0x00, DELETED = 0xE5, KANJI_E5 = 0x05;
constexpr size_t CASE_AT = 12;
constexpr uint8_t ATTR_LONG_NAME = 0x0F, ATTR_VOLUME = 0x08, ATTR_DIRECTORY = 0x10,
                  ATTR_ARCHIVE = 0x20;
constexpr char NO_LABEL[] = "NO NAME    ";  // a boot sector's label field when there is none
constexpr uint8_t NO_SHORT_NAME = 0x20;     // a case byte flag that only a long name may carry
constexpr unsigned FIRST_CLUSTER = 2;
constexpr unsigned END_OF_CHAIN = 0xFF8, LAST_IN_CHAIN = 0xFFF, BAD_CLUSTER = 0xFF7;
constexpr int MAX_DEPTH = 16;  // subdirectories deeper than this are no floppy's
constexpr unsigned MAX_FAT12_CLUSTERS = 4084;

// The PC-98 2HD disk as DOS formats it, for boot sectors that carry no usable parameters.
constexpr Bpb STANDARD_2HD = {1024, 1, 1, 2, 192, 1232, 2, 0xFE};
constexpr unsigned STANDARD_2HD_SECTORS = 1232;
// The layouts DOS gives the floppies of each size: the PC-98's 2HD, 1.44 MB, 1.2 MB, 720 KB,
// 640 KB and 360 KB.
constexpr Bpb STANDARD_LAYOUTS[] = {
    STANDARD_2HD,
    {512, 1, 1, 2, 224, 2880, 9, 0xF0},
    {512, 1, 1, 2, 224, 2400, 7, 0xF9},
    {512, 2, 1, 2, 112, 1440, 3, 0xF9},
    {512, 2, 1, 2, 112, 1280, 2, 0xFB},
    {512, 2, 1, 2, 112, 720, 2, 0xFD},
};

constexpr uint8_t STANDARD_2HD_FAT_START[] = {0xFE, 0xFF, 0xFF};

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
void put16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

Bpb parse_bpb(const uint8_t* boot) {
  Bpb b;
  b.bytes_per_sector = get16(boot + 0x0B);
  b.sectors_per_cluster = boot[0x0D];
  b.reserved_sectors = get16(boot + 0x0E);
  b.fat_count = boot[0x10];
  b.root_entries = get16(boot + 0x11);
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
  uint32_t clusters = b.cluster_count();
  uint64_t fat_entries = uint64_t{b.sectors_per_fat} * b.bytes_per_sector * 2 / 3;
  return clusters >= 1 && clusters <= MAX_FAT12_CLUSTERS && fat_entries >= clusters + 2;
}

// Shift JIS lead bytes: the byte after one is never a letter to fold.
bool kanji_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

void fold_field(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (kanji_lead(p[i])) {
      ++i;
    } else if (p[i] >= 'a' && p[i] <= 'z') {
      p[i] = static_cast<uint8_t>(p[i] - 'a' + 'A');
    }
  }
}

std::array<uint8_t, 11> folded(const uint8_t* entry) {
  std::array<uint8_t, 11> name;
  std::memcpy(name.data(), entry, name.size());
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
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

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

Fault damaged(const char* where) { return Fault::of(Fault::Kind::damaged, where); }

}  // namespace

unsigned fat12_get(const std::vector<uint8_t>& fat, unsigned cluster) {
  size_t at = cluster + cluster / 2;
  unsigned pair = fat[at] | fat[at + 1] << 8;
  return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
}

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
  if ((*out)[0] == DELETED) (*out)[0] = KANJI_E5;
  return true;
}

DosStamp dos_stamp(std::time_t when) {
  // The program has one thread: localtime's shared result is safe here, and portable.
  const std::tm* local = std::localtime(&when);
  if (local == nullptr) return DosStamp{0, 1 << 5 | 1};
  std::tm t = *local;
  int year = t.tm_year + 1900;
  // The fields hold 1980 to 2107.
  if (year < 1980) return DosStamp{0, 1 << 5 | 1};
  if (year > 2107) return DosStamp{23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31};
  int seconds = std::min(t.tm_sec, 59);  // a leap second has no place in the field
  return DosStamp{static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | seconds / 2),
                  static_cast<uint16_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday)};
}

Fault Volume::mount(Container& disk, std::optional<Volume>* volume) {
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
    if (!two_hd || disk.read(STANDARD_2HD.reserved_sectors, fat.data()) ||
        std::memcmp(fat.data(), STANDARD_2HD_FAT_START, sizeof STANDARD_2HD_FAT_START) != 0)
      return Fault::refused("a disk whose boot sector describes no FAT12 volume that fits it");
    bpb = STANDARD_2HD;
    standard = true;
  }
  Volume v(disk, bpb, standard);
  v.boot_ = std::move(boot);
  // Every copy of the FAT in one read: they lie one after the other. A later copy the image
  // cannot give stops no load; a store finds it in its check.
  std::vector<uint8_t> fats;
  size_t fat_bytes = size_t{bpb.sectors_per_fat} * bpb.bytes_per_sector;
  if (v.read_area(bpb.reserved_sectors, bpb.fat_count * bpb.sectors_per_fat, &fats)) {
    if (Fault f = v.read_area(bpb.reserved_sectors, bpb.sectors_per_fat, &fats)) return f;
    fats.resize(fat_bytes * bpb.fat_count);
    for (unsigned copy = 1; copy < bpb.fat_count; ++copy)
      std::copy(fats.begin(), fats.begin() + fat_bytes, fats.begin() + copy * fat_bytes);
  }
  v.fat_.assign(fats.begin(), fats.begin() + fat_bytes);
  for (unsigned copy = 1; copy < bpb.fat_count; ++copy)
    v.copies_.emplace_back(fats.begin() + copy * fat_bytes, fats.begin() + (copy + 1) * fat_bytes);
  if (Fault f = v.read_area(bpb.root_start(), bpb.root_sectors(), &v.root_)) return f;
  volume->emplace(std::move(v));
  return {};
}

Fault Volume::read_area(uint32_t first, uint32_t count, std::vector<uint8_t>* bytes) const {
  size_t sector = disk_->sector_size();
  bytes->resize(count * sector);
  return disk_->read(first, count, bytes->data());
}

uint32_t Volume::cluster_sector(uint16_t cluster) const {
  return bpb_.data_start() + (cluster - FIRST_CLUSTER) * bpb_.sectors_per_cluster;
}

// A chain is never trusted: a cluster met twice, or one that is free, bad, reserved or past the
// volume's end, is an error and never followed.
Fault Volume::walk(uint16_t first, uint32_t size, std::vector<uint16_t>* chain) const {
  chain->clear();
  if (first == 0) return size == 0 ? Fault{} : Fault::of(Fault::Kind::chain_short);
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

Fault Volume::find(const std::string& name, Entry* entry) const {
  *entry = Entry{};
  std::array<uint8_t, 11> wanted;
  if (!short_name(name, &wanted)) return Fault::of_errno(ENOENT);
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

Fault Volume::plan_create(Plan* plan, const std::string& name, DosStamp stamp) const {
  if (plan->entry.exists) return {};
  std::array<uint8_t, 11> stored;
  if (!short_name(name, &stored)) return Fault::of_errno(ENOENT);
  unsigned slot = plan->entry.index;
  if (slot == Entry::NO_SLOT) return Fault::of(Fault::Kind::root_full);
  uint8_t* e = &plan->root[slot * ENTRY_SIZE];
  bool was_end = e[0] == END_MARK;
  // A file past the end mark, hidden from DOS, still holds its clusters for fsck.fat: the end
  // mark a new entry moves would cut it off, or show it to DOS again beside the new one.
  for (unsigned i = slot + 1; was_end && i < bpb_.root_entries; ++i) {
    const uint8_t* past = &plan->root[i * ENTRY_SIZE];
    if (past[0] != END_MARK && past[0] != DELETED && get16(past + CLUSTER_AT) != 0)
      return damaged("a file past the end mark");
  }
  std::memset(e, 0, ENTRY_SIZE);
  std::memcpy(e, stored.data(), stored.size());
  e[ATTRIBUTES_AT] = ATTR_ARCHIVE;  // what DOS gives a file created with no attributes
  put16(e + TIME_AT, stamp.time);
  put16(e + DATE_AT, stamp.date);
  // Entries past the end mark were never in use; keep the mark after the new one.
  if (was_end && slot + 1 < bpb_.root_entries) plan->root[(slot + 1) * ENTRY_SIZE] = END_MARK;
  plan->entry = Entry{true, slot, 0, ATTR_ARCHIVE, {}};
  return {};
}

Fault Volume::plan_write(Plan* plan, uint32_t offset, const void* data, size_t size) const {
  Entry& entry = plan->entry;
  if (!entry.exists) return Fault::of_errno(ENOENT);
  uint64_t end = uint64_t{offset} + size;
  uint64_t new_size = std::max<uint64_t>(entry.size, end);
  uint64_t need = (new_size + bpb_.cluster_bytes() - 1) / bpb_.cluster_bytes();
  if (need > entry.clusters.size()) {
    // Every cluster is found before anything is chained, so a full disk changes nothing.
    std::vector<uint16_t> found;
    unsigned last = FIRST_CLUSTER + bpb_.cluster_count() - 1;
    for (unsigned c = FIRST_CLUSTER; c <= last && entry.clusters.size() + found.size() < need; ++c)
      if (fat12_get(plan->fat, c) == 0) found.push_back(static_cast<uint16_t>(c));
    if (entry.clusters.size() + found.size() < need) return Fault::of(Fault::Kind::disk_full);
    for (uint16_t c : found) {
      if (!entry.clusters.empty()) fat12_set(plan->fat, entry.clusters.back(), c);
      fat12_set(plan->fat, c, LAST_IN_CHAIN);
      entry.clusters.push_back(c);
      // A new cluster holds nothing of an old file past the end of this one.
      for (uint32_t s = 0; s < bpb_.sectors_per_cluster; ++s)
        plan->data[cluster_sector(c) + s].assign(disk_->sector_size(), 0);
    }
  }
  uint32_t old_size = entry.size;
  entry.size = static_cast<uint32_t>(new_size);
  // Bytes between the old end and the write are zeros, as DOS leaves them when it extends.
  if (offset > old_size) {
    std::vector<uint8_t> zeros(offset - old_size, 0);
    if (Fault f = plan_bytes(plan, old_size, zeros.data(), zeros.size())) return f;
  }
  if (Fault f = plan_bytes(plan, offset, static_cast<const uint8_t*>(data), size)) return f;
  if (entry.size != old_size) {
    uint8_t* e = &plan->root[entry.index * ENTRY_SIZE];
    put16(e + CLUSTER_AT, entry.clusters.empty() ? 0 : entry.clusters.front());
    put32(e + SIZE_AT, entry.size);
  }
  trim(plan);
  return {};
}

// Clusters past what the file needs, as a store cut short leaves them, are given back.
void Volume::trim(Plan* plan) const {
  Entry& entry = plan->entry;
  size_t keep = (entry.size + bpb_.cluster_bytes() - 1) / bpb_.cluster_bytes();
  if (keep >= entry.clusters.size()) return;
  for (size_t i = keep; i < entry.clusters.size(); ++i) fat12_set(plan->fat, entry.clusters[i], 0);
  if (keep > 0) fat12_set(plan->fat, entry.clusters[keep - 1], LAST_IN_CHAIN);
  entry.clusters.resize(keep);
  put16(&plan->root[entry.index * ENTRY_SIZE] + CLUSTER_AT,
        entry.clusters.empty() ? 0 : entry.clusters.front());
}

void Volume::plan_truncate(Plan* plan, uint32_t size) const {
  Entry& entry = plan->entry;
  if (!entry.exists || size >= entry.size) return;
  size_t keep = (size + bpb_.cluster_bytes() - 1) / bpb_.cluster_bytes();
  for (size_t i = keep; i < entry.clusters.size(); ++i) fat12_set(plan->fat, entry.clusters[i], 0);
  if (keep > 0 && keep < entry.clusters.size())
    fat12_set(plan->fat, entry.clusters[keep - 1], LAST_IN_CHAIN);
  if (keep < entry.clusters.size()) entry.clusters.resize(keep);
  entry.size = size;
  uint8_t* e = &plan->root[entry.index * ENTRY_SIZE];
  put16(e + CLUSTER_AT, entry.clusters.empty() ? 0 : entry.clusters.front());
  put32(e + SIZE_AT, size);
}

Fault Volume::plan_bytes(Plan* plan, uint32_t offset, const uint8_t* data, size_t size) const {
  uint32_t sector_size = disk_->sector_size();
  for (size_t done = 0; done < size;) {
    uint32_t at = offset + static_cast<uint32_t>(done);
    uint16_t cluster = plan->entry.clusters[at / bpb_.cluster_bytes()];
    uint32_t within = at % bpb_.cluster_bytes();
    uint32_t sector = cluster_sector(cluster) + within / sector_size;
    auto [slot, added] = plan->data.try_emplace(sector);
    if (added) {
      slot->second.resize(sector_size);
      if (Fault f = disk_->read(sector, slot->second.data())) return f;
      plan->data_before[sector] = slot->second;
    }
    size_t n = std::min<size_t>(size - done, sector_size - within % sector_size);
    std::memcpy(slot->second.data() + within % sector_size, data + done, n);
    done += n;
  }
  return {};
}

bool Volume::holds(const Plan& plan, const std::string& bytes) const {
  uint32_t sector_size = disk_->sector_size();
  const std::vector<uint16_t>& chain = plan.before.clusters;
  for (size_t i = 0; i < chain.size(); ++i)
    for (uint32_t s = 0; s < bpb_.sectors_per_cluster; ++s) {
      uint64_t offset = (uint64_t{i} * bpb_.sectors_per_cluster + s) * sector_size;
      if (offset >= bytes.size()) return true;
      auto found = plan.data_before.find(cluster_sector(chain[i]) + s);
      if (found == plan.data_before.end()) continue;
      size_t n = std::min<size_t>(sector_size, bytes.size() - offset);
      if (std::memcmp(found->second.data(), bytes.data() + offset, n) != 0) return false;
    }
  return true;
}

void Volume::plan_stamp(Plan* plan, DosStamp stamp) const {
  const Entry& entry = plan->entry;
  if (!entry.exists) return;
  bool changes = entry.size != plan->before.size || entry.clusters != plan->before.clusters;
  for (const auto& [sector, bytes] : plan->data) {
    auto before = plan->data_before.find(sector);
    changes = changes || before == plan->data_before.end() || before->second != bytes;
  }
  if (!changes) return;
  uint8_t* e = &plan->root[entry.index * ENTRY_SIZE];
  put16(e + TIME_AT, stamp.time);
  put16(e + DATE_AT, stamp.date);
}

void Volume::adopt(Entry* entry) {
  adopted_.clear();
  adopted_slot_ = Entry::NO_SLOT;
  if (!entry->exists || entry->size != 0 || !entry->clusters.empty()) return;
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  std::vector<uint8_t> owner(entries);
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
  if (head == 0) return;
  std::vector<uint16_t> chain;
  for (unsigned c = head;;) {
    if (c >= entries || !lost[c]) return;
    lost[c] = false;
    chain.push_back(static_cast<uint16_t>(c));
    c = fat12_get(fat_, c);
    if (c >= END_OF_CHAIN) break;
  }
  if (chain.size() != count) return;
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
// of that file cut short between the copies leaves them so, its put back at a Retry makes them
// one, and fsck.fat mends them from the first copy with no file lost. The disk is read now, as
// another program may have written both since the mount.
Fault Volume::check_copies(unsigned own) const {
  if (bpb_.fat_count < 2) return {};
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  size_t last_byte = (size_t{entries} * 3 + 1) / 2 - 1;
  unsigned first_cluster = own == Entry::NO_SLOT ? 0 : get16(&root_[own * ENTRY_SIZE + CLUSTER_AT]);
  if (!adopted_.empty() && own == adopted_slot_ && first_cluster == 0)
    first_cluster = adopted_.front();
  std::vector<uint8_t> first, other;
  if (Fault f = read_area(bpb_.reserved_sectors, bpb_.sectors_per_fat, &first)) return f;
  std::vector<bool> mine;
  for (unsigned copy = 1; copy < bpb_.fat_count; ++copy) {
    uint32_t start = bpb_.reserved_sectors + copy * bpb_.sectors_per_fat;
    if (Fault f = read_area(start, bpb_.sectors_per_fat, &other)) return f;
    // As a rule the copies are the same to the byte.
    if (std::memcmp(first.data(), other.data(), last_byte + 1) == 0) continue;
    if (mine.empty()) mine = chain_in(first, first_cluster, entries);
    std::vector<bool> theirs = chain_in(other, first_cluster, entries);
    for (unsigned c = 0; c < entries; ++c)
      if (fat12_get(first, c) != fat12_get(other, c) && !mine[c] && !theirs[c])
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
    bool fits = chain.size() == need || (longer && chain.size() > need);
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

namespace {

// The bits of a FAT copy that hold the entries a plan changes in it, as far as `entries`: in
// a later copy, those where it was apart from the first too.
std::vector<uint8_t> fat_mask(const Plan& plan, const std::vector<uint8_t>& before,
                              unsigned entries) {
  std::vector<uint8_t> mask(plan.fat.size());
  for (unsigned c = 0; c < entries && (c + c / 2 + 1) < plan.fat.size(); ++c) {
    if (fat12_get(plan.fat, c) == fat12_get(before, c)) continue;
    size_t at = c + c / 2;
    mask[at] |= c % 2 == 0 ? 0xFF : 0xF0;
    mask[at + 1] |= c % 2 == 0 ? 0x0F : 0xFF;
  }
  return mask;
}

// The whole of every directory entry a plan changes.
std::vector<uint8_t> root_mask(const Plan& plan) {
  std::vector<uint8_t> mask(plan.root.size());
  for (size_t at = 0; at + ENTRY_SIZE <= plan.root.size(); at += ENTRY_SIZE)
    if (std::memcmp(&plan.root[at], &plan.root_before[at], ENTRY_SIZE) != 0)
      std::memset(&mask[at], 0xFF, ENTRY_SIZE);
  return mask;
}

// Eight bytes at a time: every sector of a store comes here, several times.
bool any(const std::vector<uint8_t>& mask, size_t from, size_t size) {
  const uint8_t* p = mask.data() + from;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word != 0) return true;
  }
  for (; i < size; ++i)
    if (p[i] != 0) return true;
  return false;
}

SectorWrite sector_write(uint32_t sector, const uint8_t* bytes, const uint8_t* before,
                         const uint8_t* mask, size_t size) {
  SectorWrite w;
  w.sector = sector;
  w.bytes.assign(bytes, bytes + size);
  if (before != nullptr) w.before.assign(before, before + size);
  w.mask.assign(mask, mask + size);
  w.unit = size;
  return w;
}

// The bytes of `to` that differ from `from`.
std::vector<uint8_t> differing(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
  std::vector<uint8_t> mask(to.size());
  if (std::memcmp(from.data(), to.data(), to.size()) == 0) return mask;
  for (size_t i = 0; i < to.size(); ++i) mask[i] = from[i] != to[i] ? 0xFF : 0;
  return mask;
}

}  // namespace

std::vector<SectorWrite> Volume::writes(const Plan& plan) const {
  size_t size = disk_->sector_size();
  uint32_t old_size = plan.before.exists ? plan.before.size : 0;
  bool grows = plan.entry.size > old_size;
  // Where each of the file's sectors lies in it, and the new clusters' planned FAT entries.
  std::map<uint32_t, uint64_t> offset_of;
  std::map<uint32_t, std::pair<uint16_t, uint16_t>> claim_of;
  for (size_t i = 0; i < plan.entry.clusters.size(); ++i) {
    uint16_t c = plan.entry.clusters[i];
    bool added = i >= plan.before.clusters.size() || plan.before.clusters[i] != c;
    for (uint32_t s = 0; s < bpb_.sectors_per_cluster; ++s) {
      offset_of[cluster_sector(c) + s] = (uint64_t{i} * bpb_.sectors_per_cluster + s) * size;
      if (added)
        claim_of[cluster_sector(c) + s] = {c, static_cast<uint16_t>(fat12_get(plan.fat, c))};
    }
  }
  std::vector<SectorWrite> staged, final_bytes, fat, entry;
  for (const auto& [sector, bytes] : plan.data) {
    auto where = offset_of.find(sector);
    if (where == offset_of.end()) continue;  // cut off again by the plan
    auto found = plan.data_before.find(sector);
    bool fresh = found == plan.data_before.end();
    std::vector<uint8_t> before = fresh ? std::vector<uint8_t>(size, 0) : found->second;
    std::vector<uint8_t> start = before;
    if (grows && where->second + size > old_size) {
      // Past the old end the file reads zeros first, as a short file extended does, so that
      // once the entry says the new size it still loads as it did.
      size_t from = old_size > where->second ? old_size - where->second : 0;
      std::fill(start.begin() + from, start.end(), 0);
      std::vector<uint8_t> mask = differing(before, start);
      if (fresh) mask.assign(size, 0xFF);
      if (any(mask, 0, size)) {
        staged.push_back(
            sector_write(sector, start.data(), fresh ? nullptr : before.data(), mask.data(), size));
        if (fresh) staged.back().claims.push_back({claim_of[sector].first, 0});
      }
      fresh = false;
    }
    std::vector<uint8_t> mask = differing(start, bytes);
    if (fresh) mask.assign(size, 0xFF);
    if (!any(mask, 0, size)) continue;
    final_bytes.push_back(
        sector_write(sector, bytes.data(), fresh ? nullptr : start.data(), mask.data(), size));
    if (claim_of.count(sector)) final_bytes.back().claims.push_back(claim_of[sector]);
  }
  // The FAT sector that links the new clusters to the file goes last, so that the chain never
  // leads into entries not yet written; a sector that ends a shortened chain goes first.
  const std::vector<uint16_t>& pivot_chain = grows ? plan.before.clusters : plan.entry.clusters;
  auto is_pivot = [&](uint32_t s) {
    if (pivot_chain.empty()) return false;
    size_t at = pivot_chain.back() + pivot_chain.back() / 2;
    return s == at / size || s == (at + 1) / size;
  };
  unsigned fat_entries = FIRST_CLUSTER + bpb_.cluster_count();
  for (uint32_t copy = 0; copy < bpb_.fat_count; ++copy) {
    // A later copy gets the plan's entries, and the save's own where a store cut short between
    // the copies left it apart from the first.
    const std::vector<uint8_t>& before = copy == 0 ? plan.fat_before : plan.copies_before[copy - 1];
    std::vector<uint8_t> mask = fat_mask(plan, before, fat_entries);
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s < bpb_.sectors_per_fat; ++s)
      if (any(mask, s * size, size)) order.push_back(s);
    if (grows) {
      std::stable_partition(order.begin(), order.end(), [&](uint32_t s) { return !is_pivot(s); });
    } else {
      std::stable_partition(order.begin(), order.end(), is_pivot);
    }
    for (uint32_t s : order) {
      fat.push_back(sector_write(bpb_.reserved_sectors + copy * bpb_.sectors_per_fat + s,
                                 &plan.fat[s * size], &before[s * size], &mask[s * size], size));
      fat.back().first_copy = copy == 0;
      fat.back().unit = 1;
    }
  }
  std::vector<uint8_t> entries = root_mask(plan);
  for (uint32_t s = 0; s < bpb_.root_sectors(); ++s)
    if (any(entries, s * size, size)) {
      entry.push_back(sector_write(bpb_.root_start() + s, &plan.root[s * size],
                                   &plan.root_before[s * size], &entries[s * size], size));
      entry.back().unit = ENTRY_SIZE;
    }
  // The entry carries the new length and first cluster with the stamp, or only the stamp.
  bool reshaped = !plan.before.exists || plan.entry.size != plan.before.size ||
                  plan.entry.clusters != plan.before.clusters;
  // A grown file's new length goes out only while the first FAT still holds its new chain:
  // another program's stale FAT written over it would leave a file longer than its chain.
  if (grows && reshaped)
    for (SectorWrite& w : entry)
      for (uint16_t c : plan.entry.clusters)
        if (std::find(plan.before.clusters.begin(), plan.before.clusters.end(), c) ==
            plan.before.clusters.end())
          w.claims.push_back({c, static_cast<uint16_t>(fat12_get(plan.fat, c))});
  std::vector<SectorWrite> out = std::move(staged);
  auto append = [&](std::vector<SectorWrite>& part) {
    for (SectorWrite& w : part) out.push_back(std::move(w));
    part.clear();
  };
  if (grows) append(fat);
  if (reshaped) append(entry);
  append(fat);
  append(final_bytes);
  append(entry);
  return out;
}

// A plan that no longer fits the volume; not every host names ESTALE.
#ifdef ESTALE
constexpr int PLAN_OUTDATED = ESTALE;
#else
constexpr int PLAN_OUTDATED = EBUSY;
#endif

// The clusters a data sector belongs to are still free in the first FAT, or already this
// plan's: another program may have given them to a file of its own since the plan was made.
Fault Volume::claimed(const SectorWrite& w) const {
  size_t size = disk_->sector_size();
  std::vector<uint8_t> fat(bpb_.sectors_per_fat * size);
  std::vector<bool> read(bpb_.sectors_per_fat);
  for (auto [cluster, value] : w.claims) {
    size_t at = cluster + cluster / 2;
    for (size_t s : {at / size, (at + 1) / size}) {
      if (read[s]) continue;
      if (Fault f = disk_->read(bpb_.reserved_sectors + static_cast<uint32_t>(s), &fat[s * size]))
        return f;
      read[s] = true;
    }
    unsigned now = fat12_get(fat, cluster);
    if (now != value) return Fault::of(Fault::Kind::other_writer);
  }
  return {};
}

namespace {

// Under the mask the sector holds what the plan found there, or (but in the first FAT) the
// plan's own bits already.
bool ready(const SectorWrite& w, const std::vector<uint8_t>& now) {
  if (w.before.empty()) return true;
  for (size_t i = 0; i < now.size(); ++i) {
    uint8_t m = w.mask[i], found = now[i] & m;
    if (found != (w.before[i] & m) && (w.first_copy || found != (w.bytes[i] & m))) return false;
  }
  return true;
}

}  // namespace

// Reads the sector as it is now and writes it with only the plan's own bits changed. `was`
// gets what it held, for a put back.
Fault Volume::write_step(const SectorWrite& w, std::vector<uint8_t>* was) {
  if (Fault f = claimed(w)) return f;
  std::vector<uint8_t> now(disk_->sector_size());
  if (Fault f = disk_->read(w.sector, now.data())) return f;
  if (!ready(w, now)) return Fault::of(Fault::Kind::other_writer);
  std::vector<uint8_t> merged = now;
  for (size_t i = 0; i < now.size(); ++i)
    merged[i] = static_cast<uint8_t>((now[i] & ~w.mask[i]) | (w.bytes[i] & w.mask[i]));
  *was = now;
  if (merged == now) return {};
  return disk_->write(w.sector, merged.data());
}

Fault Volume::apply(const Plan& plan) {
  if (disk_->write_protected()) return Fault::of(Fault::Kind::write_protect);
  // A plan made before another was carried out would undo that one's FAT and directory.
  if (plan.fat_before != fat_ || plan.root_before != root_) return Fault::of_errno(PLAN_OUTDATED);
  if (Fault f = check(plan.before.exists ? plan.before.index : Entry::NO_SLOT)) return f;
  std::vector<SectorWrite> list = writes(plan);
  // A new cluster may fall on a sector the image lacks: found now, before anything is written.
  for (const SectorWrite& w : list) {
    uint64_t offset = 0;
    if (Fault f = disk_->find(w.sector, &offset)) return f;
  }
  // The later copies of the FAT must take this plan's entries too: found now, not once the
  // first copy holds them.
  std::vector<uint8_t> now(disk_->sector_size());
  for (const SectorWrite& w : list) {
    if (w.sector < bpb_.reserved_sectors + bpb_.sectors_per_fat || w.sector >= bpb_.root_start())
      continue;
    if (Fault f = disk_->read(w.sector, now.data())) return f;
    if (!ready(w, now)) return damaged("the FAT copies");
  }
  applied_.clear();
  applied_was_.assign(list.size(), {});
  applied_slot_ = plan.entry.index;
  for (size_t i = 0; i < list.size(); ++i) {
    Fault f = write_step(list[i], &applied_was_[i]);
    applied_.push_back(std::move(list[i]));
    if (!f) continue;
    put_back();
    return f;
  }
  fat_ = plan.fat;
  root_ = plan.root;
  // The later copies as this plan leaves them.
  size_t size = disk_->sector_size();
  for (const SectorWrite& w : applied_) {
    if (w.sector < bpb_.reserved_sectors + bpb_.sectors_per_fat || w.sector >= bpb_.root_start())
      continue;
    uint32_t within = w.sector - bpb_.reserved_sectors;
    uint8_t* at = &copies_[within / bpb_.sectors_per_fat - 1][within % bpb_.sectors_per_fat * size];
    for (size_t i = 0; i < size; ++i)
      at[i] = static_cast<uint8_t>((at[i] & ~w.mask[i]) | (w.bytes[i] & w.mask[i]));
  }
  return {};
}

Fault Volume::undo() {
  Fault f = put_back();
  if (!f) f = disk_->sync();
  return f;
}

// The clusters of every file but the one in slot `own`, as the disk holds them now in any copy
// of the FAT: another program may have written both since the apply.
std::vector<bool> Volume::held_by_others(unsigned own) const {
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  std::vector<bool> held(entries);
  std::vector<uint8_t> root;
  std::vector<std::vector<uint8_t>> copies(bpb_.fat_count);
  bool unread = static_cast<bool>(read_area(bpb_.root_start(), bpb_.root_sectors(), &root));
  for (uint32_t copy = 0; copy < bpb_.fat_count && !unread; ++copy) {
    uint32_t start = bpb_.reserved_sectors + copy * bpb_.sectors_per_fat;
    unread = static_cast<bool>(read_area(start, bpb_.sectors_per_fat, &copies[copy]));
  }
  if (unread) {
    held.assign(entries, true);  // nothing known: every link is left as it is
    return held;
  }
  // Directories to read: their entries, and how deep they lie.
  std::vector<std::pair<std::vector<uint8_t>, int>> pending{{std::move(root), 0}};
  while (!pending.empty()) {
    auto [dir, depth] = std::move(pending.back());
    pending.pop_back();
    for (size_t i = 0; i + ENTRY_SIZE <= dir.size(); i += ENTRY_SIZE) {
      const uint8_t* e = &dir[i];
      if (e[0] == END_MARK || e[0] == DELETED || e[ATTRIBUTES_AT] == ATTR_LONG_NAME) continue;
      if (depth == 0 && i / ENTRY_SIZE == own) continue;
      if (depth > 0 && i < 2 * ENTRY_SIZE) continue;  // "." and ".."
      bool directory = e[ATTRIBUTES_AT] & ATTR_DIRECTORY;
      std::vector<uint8_t> sub;
      for (const std::vector<uint8_t>& fat : copies) {
        std::vector<bool> seen(entries);
        for (unsigned c = get16(e + CLUSTER_AT); c >= FIRST_CLUSTER && c < entries && !seen[c];
             c = fat12_get(fat, c)) {
          seen[c] = true;
          if (directory && &fat == &copies.front() && !held[c] && depth < MAX_DEPTH) {
            std::vector<uint8_t> cluster;
            if (read_area(cluster_sector(static_cast<uint16_t>(c)), bpb_.sectors_per_cluster,
                          &cluster))
              held.assign(entries, true);
            sub.insert(sub.end(), cluster.begin(), cluster.end());
          }
          held[c] = true;
        }
      }
      if (!sub.empty()) pending.push_back({std::move(sub), depth + 1});
    }
  }
  return held;
}

// The FAT entries a put back must leave as the apply wrote them: another file's, and those it
// would link again to another file's cluster (one the apply freed and another program took
// since), or to one of these in turn. `cut` says whether a link was left cut.
std::vector<bool> Volume::entries_kept(bool* cut) const {
  *cut = false;
  size_t size = disk_->sector_size();
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  size_t fat_bytes = size_t{bpb_.sectors_per_fat} * size;
  std::vector<bool> kept(entries);
  // Each copy's mask of the apply's bits, its bytes as the apply wrote them and as they were
  // before it.
  std::vector<std::vector<uint8_t>> mask(bpb_.fat_count), wrote(bpb_.fat_count),
      was(bpb_.fat_count);
  for (size_t j = 0; j < applied_.size(); ++j) {
    const SectorWrite& w = applied_[j];
    if (applied_was_[j].empty() || w.sector < bpb_.reserved_sectors ||
        w.sector >= bpb_.root_start())
      continue;
    uint32_t within = w.sector - bpb_.reserved_sectors;
    uint32_t copy = within / bpb_.sectors_per_fat;
    size_t at = size_t{within % bpb_.sectors_per_fat} * size;
    mask[copy].resize(fat_bytes);
    wrote[copy].resize(fat_bytes);
    was[copy].resize(fat_bytes);
    std::copy(w.mask.begin(), w.mask.end(), mask[copy].begin() + at);
    std::copy(w.bytes.begin(), w.bytes.end(), wrote[copy].begin() + at);
    std::copy(applied_was_[j].begin(), applied_was_[j].end(), was[copy].begin() + at);
  }
  if (std::all_of(mask.begin(), mask.end(), [](const auto& m) { return m.empty(); })) return kept;
  std::vector<bool> theirs = held_by_others(applied_slot_);
  auto in_mask = [&](uint32_t copy, unsigned c) {
    return !mask[copy].empty() && c + c / 2 + 1 < fat_bytes && fat12_get(mask[copy], c) != 0;
  };
  for (unsigned c = FIRST_CLUSTER; c < entries; ++c)
    for (uint32_t copy = 0; copy < bpb_.fat_count; ++copy)
      if (theirs[c] && in_mask(copy, c)) kept[c] = true;
  for (bool more = true; more;) {
    more = false;
    for (uint32_t copy = 0; copy < bpb_.fat_count; ++copy)
      for (unsigned c = FIRST_CLUSTER; c < entries; ++c) {
        if (kept[c] || !in_mask(copy, c)) continue;
        unsigned to = fat12_get(was[copy], c);
        if (to >= FIRST_CLUSTER && to < entries && (theirs[to] || kept[to])) {
          kept[c] = more = *cut = true;
        }
      }
  }
  // Past a cut, the clusters the apply freed stay free: linked again, they would be in no file.
  for (uint32_t copy = 0; *cut && copy < bpb_.fat_count; ++copy)
    for (unsigned c = FIRST_CLUSTER; c < entries; ++c)
      if (in_mask(copy, c) && fat12_get(wrote[copy], c) == 0) kept[c] = true;
  return kept;
}

// Puts back, last first, only the bits the last apply changed and only where they still hold
// what it wrote: anything else there is another program's, or a write that never landed.
// Another file's FAT entries are never put back, nor a link into its clusters (the apply freed
// them and another program took them since): that link is left cut, and the directory entry as
// the apply wrote it, as the old length would run past the cut.
Fault Volume::put_back() {
  std::vector<uint8_t> now(disk_->sector_size());
  Fault failed;
  bool cut = false;
  std::vector<bool> kept = entries_kept(&cut);
  bool keeps = std::find(kept.begin(), kept.end(), true) != kept.end();
  for (size_t j = applied_.size(); j-- > 0;) {
    const SectorWrite& w = applied_[j];
    const std::vector<uint8_t>& was = applied_was_[j];
    if (was.empty()) continue;
    bool fat = w.sector >= bpb_.reserved_sectors && w.sector < bpb_.root_start();
    bool directory = w.sector >= bpb_.root_start() && w.sector < bpb_.data_start();
    if (cut && directory) continue;
    std::vector<uint8_t> mask = w.mask;
    if (keeps && fat) {
      // The kept entries' bits, as this sector holds them.
      size_t size = disk_->sector_size();
      size_t start = size_t{(w.sector - bpb_.reserved_sectors) % bpb_.sectors_per_fat} * size;
      for (unsigned c = FIRST_CLUSTER; c < kept.size(); ++c) {
        if (!kept[c]) continue;
        size_t at = c + c / 2;
        uint8_t low = c % 2 == 0 ? 0xFF : 0xF0, high = c % 2 == 0 ? 0x0F : 0xFF;
        if (at >= start && at < start + size) mask[at - start] &= static_cast<uint8_t>(~low);
        if (at + 1 >= start && at + 1 < start + size)
          mask[at + 1 - start] &= static_cast<uint8_t>(~high);
      }
    }
    if (Fault f = disk_->read(w.sector, now.data())) {
      failed = f;
      continue;
    }
    bool changed = false;
    for (size_t from = 0; from < now.size(); from += w.unit) {
      size_t to = std::min(now.size(), from + w.unit);
      bool ours = true;
      for (size_t k = from; k < to; ++k) ours = ours && ((now[k] ^ w.bytes[k]) & w.mask[k]) == 0;
      if (!ours) continue;
      for (size_t k = from; k < to; ++k) {
        uint8_t back = static_cast<uint8_t>((now[k] & ~mask[k]) | (was[k] & mask[k]));
        changed = changed || back != now[k];
        now[k] = back;
      }
    }
    if (!changed) continue;
    if (Fault f = disk_->write(w.sector, now.data())) {
      failed = f;
      break;
    }
  }
  applied_.clear();
  applied_was_.clear();
  return failed;
}

Fault Volume::read_back(const Plan& plan) const {
  // What each sector must hold once every write of the plan is in: the last write's bits.
  std::map<uint32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> expected;
  for (const SectorWrite& w : writes(plan)) {
    auto& [bytes, mask] = expected[w.sector];
    bytes.resize(w.bytes.size());
    mask.resize(w.mask.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<uint8_t>((bytes[i] & ~w.mask[i]) | (w.bytes[i] & w.mask[i]));
      mask[i] |= w.mask[i];
    }
  }
  std::vector<uint8_t> back(disk_->sector_size());
  for (const auto& [sector, want] : expected) {
    if (Fault f = disk_->read(sector, back.data())) return f;
    if (std::memcmp(back.data(), want.first.data(), back.size()) == 0) continue;
    for (size_t i = 0; i < back.size(); ++i)
      if (((back[i] ^ want.first[i]) & want.second[i]) != 0) return Fault::of(Fault::Kind::differs);
  }
  return {};
}

}  // namespace disk

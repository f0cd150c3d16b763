// A change planned in full, then turned into sector writes in a safe order.
#include <algorithm>
#include <cstring>

#include "platform/disk/fat12.h"
#include "platform/disk/fat12_layout.h"

namespace disk {

using namespace fat12_layout;

Fault Volume::plan_create(Plan* plan, const std::string& name, DosStamp stamp) const {
  if (plan->entry.exists) return {};
  std::array<uint8_t, 11> stored;
  if (!short_name(name, &stored)) return Fault::of(Fault::Kind::no_such_file);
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
  if (!entry.exists) return Fault::of(Fault::Kind::no_such_file);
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

namespace {

// The bits of a FAT copy that hold the entries a plan changes in it, as far as `entries`: in
// a later copy, those where it was apart from the first too.
std::vector<uint8_t> fat_mask(const Plan& plan, const std::vector<uint8_t>& before,
                              unsigned entries) {
  std::vector<uint8_t> mask(plan.fat.size());
  size_t size = std::min(plan.fat.size(), before.size());
  // Only the entries with a byte in eight that differ are compared: a store changes few.
  for (size_t word = 0; word < size; word += 8) {
    size_t end = std::min(size, word + 8);
    if (end - word == 8 && word_at(&plan.fat[word]) == word_at(&before[word])) continue;
    // The entries that have a byte here: entry c has bytes c + c / 2 and the one after.
    unsigned first = word == 0 ? 0 : static_cast<unsigned>((word - 1) * 2 / 3);
    for (unsigned c = first; c < entries && c + c / 2 < end; ++c) {
      size_t at = c + c / 2;
      if (at + 1 >= plan.fat.size() || at + 1 < word) continue;
      if (fat12_get(plan.fat, c) == fat12_get(before, c)) continue;
      mask[at] |= c % 2 == 0 ? 0xFF : 0xF0;
      mask[at + 1] |= c % 2 == 0 ? 0x0F : 0xFF;
    }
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
      if (any_set(mask.data(), size)) {
        staged.push_back(
            sector_write(sector, start.data(), fresh ? nullptr : before.data(), mask.data(), size));
        if (fresh) staged.back().claims.push_back({claim_of[sector].first, 0});
      }
      fresh = false;
    }
    std::vector<uint8_t> mask = differing(start, bytes);
    if (fresh) mask.assign(size, 0xFF);
    if (!any_set(mask.data(), size)) continue;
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
      if (any_set(&mask[s * size], size)) order.push_back(s);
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
    if (any_set(&entries[s * size], size)) {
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

}  // namespace disk

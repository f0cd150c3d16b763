// A plan carried out sector by sector, undone where it still can be, and read back.
#include <algorithm>
#include <cstring>

#include "platform/disk/fat12.h"
#include "platform/disk/fat12_layout.h"

namespace disk {

using namespace fat12_layout;

// The clusters a data sector belongs to are still free in the first FAT, or already this
// plan's: another program may have given them to a file of its own since the plan was made.
Fault Volume::claimed(const SectorWrite& w) const {
  if (w.claims.empty()) return {};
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
  // Eight bytes at a time where they all hold the one or (but in the first FAT) the other.
  for (size_t at = 0; at < now.size(); at += 8) {
    size_t n = std::min<size_t>(8, now.size() - at);
    if (same_under_mask(&now[at], &w.before[at], &w.mask[at], n)) continue;
    if (w.first_copy) return false;
    if (same_under_mask(&now[at], &w.bytes[at], &w.mask[at], n)) continue;
    for (size_t i = at; i < at + n; ++i) {
      uint8_t m = w.mask[i], found = now[i] & m;
      if (found != (w.before[i] & m) && found != (w.bytes[i] & m)) return false;
    }
  }
  return true;
}

}  // namespace

// Reads the sector as it is now and writes it with only the plan's own bits changed. `was`
// gets what it held, for an undo.
Fault Volume::write_step(const SectorWrite& w, std::vector<uint8_t>* was) {
  if (Fault f = claimed(w)) return f;
  std::vector<uint8_t> now(disk_->sector_size());
  if (Fault f = disk_->read(w.sector, now.data())) return f;
  if (!ready(w, now)) return Fault::of(Fault::Kind::other_writer);
  bool unchanged = same_under_mask(now.data(), w.bytes.data(), w.mask.data(), now.size());
  *was = now;
  if (unchanged) return {};
  merge_under_mask(now.data(), w.bytes.data(), w.mask.data(), now.size());
  return disk_->write(w.sector, now.data());
}

Fault Volume::apply(const Plan& plan) {
  undo_failed_ = false;
  if (disk_->write_protected()) return Fault::of(Fault::Kind::write_protect);
  // A plan made before another was carried out would undo that one's FAT and directory.
  if (plan.fat_before != fat_ || plan.root_before != root_)
    return Fault::of(Fault::Kind::plan_outdated);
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
  applied_landed_.clear();
  applied_undone_.clear();
  fats_before_.assign(1, fat_);
  fats_before_.insert(fats_before_.end(), copies_.begin(), copies_.end());
  for (size_t i = 0; i < list.size(); ++i) {
    Fault f = write_step(list[i], &applied_was_[i]);
    applied_.push_back(std::move(list[i]));
    applied_landed_.push_back(!f);
    applied_undone_.push_back(false);
    if (!f) continue;
    // The writes not made are kept too: a cut the undo leaves must reach the copies they were for.
    for (size_t k = i + 1; k < list.size(); ++k) {
      applied_.push_back(std::move(list[k]));
      applied_landed_.push_back(false);
      applied_undone_.push_back(false);
    }
    undo_failed_ = static_cast<bool>(revert_last_apply());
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
    merge_under_mask(at, w.bytes.data(), w.mask.data(), size);
  }
  return {};
}

Fault Volume::undo() {
  Fault f = revert_last_apply();
  if (!f) f = disk_->sync();
  return f;
}

// The clusters of every file but the one in slot `own`, as the disk holds them now in any copy
// of the FAT: another program may have written both since the apply. The copies are read before
// the directory and again after it: an undo writes a FAT sector as read here, a file another
// program adds after that read is still found in the directory, and its chain is walked in the
// FAT it wrote, not in an older one; while the copies change in between, the look is made again.
// `copies_now` gets the FAT copies as read, or none when the disk could not be read: every
// cluster is then held, and the fault returned.
Fault Volume::held_by_others(unsigned own, std::vector<bool>* held_out,
                             std::vector<std::vector<uint8_t>>* copies_now) const {
  constexpr int LOOKS = 3;
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  std::vector<bool>& held = *held_out;
  held.assign(entries, false);
  std::vector<uint8_t> root;
  std::vector<std::vector<uint8_t>>& copies = *copies_now;
  auto read_copies = [&](std::vector<std::vector<uint8_t>>* into) {
    into->assign(bpb_.fat_count, {});
    for (uint32_t copy = 0; copy < bpb_.fat_count; ++copy) {
      uint32_t start = bpb_.reserved_sectors + copy * bpb_.sectors_per_fat;
      if (Fault f = read_area(start, bpb_.sectors_per_fat, &(*into)[copy])) return f;
    }
    return Fault{};
  };
  Fault unread;
  std::vector<std::vector<uint8_t>> after;
  for (int look = 1; !unread; ++look) {
    unread = read_copies(&copies);
    if (!unread) unread = read_area(bpb_.root_start(), bpb_.root_sectors(), &root);
    if (!unread) unread = read_copies(&after);
    if (!unread && after == copies) break;
    if (!unread && look == LOOKS) unread = Fault::of(Fault::Kind::other_writer);
  }
  if (unread) {
    held.assign(entries, true);  // nothing known: every link is left as it is
    copies.clear();
    return unread;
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
  return {};
}

// The FAT entries an undo must leave as the apply wrote them: another file's, and those it
// would link again to another file's cluster (one the apply freed and another program took
// since), or to one of these in turn. A freed cluster is taken too, though its directory entry
// may not be on the disk yet, where its entry in any copy holds neither what the apply wrote nor
// what it held before (a write lost, or undone already), or holds anything but free where the
// apply's write there went through (another program's one-cluster file has the end mark the
// save's last cluster had), or anything but what it held before where this undo put that back
// (another program took it meanwhile, as free in an earlier copy, and may have let it go). `cut`
// says whether a link was left cut; `copies_now` gets the FAT copies as the look read them, or none
// when it could not (every entry is then kept, and the fault returned).
Fault Volume::entries_kept(bool* cut, std::vector<bool>* kept_out,
                           std::vector<std::vector<uint8_t>>* copies_now) const {
  *cut = false;
  size_t size = disk_->sector_size();
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  size_t fat_bytes = size_t{bpb_.sectors_per_fat} * size;
  std::vector<bool>& kept = *kept_out;
  kept.assign(entries, false);
  copies_now->clear();
  // Each copy's mask of the apply's bits, its bytes as the apply wrote them and as they were
  // before it, the mask of the writes that went through and are not undone yet, and of those
  // this undo has put back.
  std::vector<std::vector<uint8_t>> mask(bpb_.fat_count), wrote(bpb_.fat_count),
      was(bpb_.fat_count), landed(bpb_.fat_count), undone(bpb_.fat_count);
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
    landed[copy].resize(fat_bytes);
    undone[copy].resize(fat_bytes);
    std::copy(w.mask.begin(), w.mask.end(), mask[copy].begin() + at);
    std::copy(w.bytes.begin(), w.bytes.end(), wrote[copy].begin() + at);
    std::copy(applied_was_[j].begin(), applied_was_[j].end(), was[copy].begin() + at);
    if (applied_landed_[j]) std::copy(w.mask.begin(), w.mask.end(), landed[copy].begin() + at);
    if (applied_undone_[j]) std::copy(w.mask.begin(), w.mask.end(), undone[copy].begin() + at);
  }
  if (std::all_of(mask.begin(), mask.end(), [](const auto& m) { return m.empty(); })) return {};
  std::vector<bool> others_clusters;
  Fault unread = held_by_others(applied_slot_, &others_clusters, copies_now);
  auto in = [&](const std::vector<std::vector<uint8_t>>& m, uint32_t copy, unsigned c) {
    return !m[copy].empty() && c + c / 2 + 1 < fat_bytes && fat12_get(m[copy], c) != 0;
  };
  auto in_mask = [&](uint32_t copy, unsigned c) { return in(mask, copy, c); };
  for (uint32_t copy = 0; copy < copies_now->size(); ++copy)
    for (unsigned c = FIRST_CLUSTER; c < entries; ++c) {
      if (!in_mask(copy, c) || fat12_get(wrote[copy], c) != 0) continue;
      unsigned value = fat12_get((*copies_now)[copy], c), old = fat12_get(was[copy], c);
      if ((value != 0 && (value != old || in(landed, copy, c))) ||
          (value != old && in(undone, copy, c)))
        others_clusters[c] = true;
    }
  for (unsigned c = FIRST_CLUSTER; c < entries; ++c)
    for (uint32_t copy = 0; copy < bpb_.fat_count; ++copy)
      if (others_clusters[c] && in_mask(copy, c)) kept[c] = true;
  // The save's old first cluster is a link too, from its directory entry: taken, the entry is
  // left as the apply wrote it.
  if (applied_slot_ != Entry::NO_SLOT) {
    size_t at = size_t{applied_slot_} * ENTRY_SIZE;
    uint32_t sector = bpb_.root_start() + static_cast<uint32_t>(at / size);
    for (size_t j = 0; j < applied_.size(); ++j) {
      const std::vector<uint8_t>& old = applied_was_[j];
      if (applied_[j].sector != sector || old.empty()) continue;
      const uint8_t* e = &old[at % size];
      unsigned first = e[0] == END_MARK || e[0] == DELETED ? 0 : get16(e + CLUSTER_AT);
      if (first >= FIRST_CLUSTER && first < entries && others_clusters[first]) *cut = true;
    }
  }
  for (bool more = true; more;) {
    more = false;
    for (uint32_t copy = 0; copy < bpb_.fat_count; ++copy)
      for (unsigned c = FIRST_CLUSTER; c < entries; ++c) {
        if (kept[c] || !in_mask(copy, c)) continue;
        unsigned to = fat12_get(was[copy], c);
        if (to >= FIRST_CLUSTER && to < entries && (others_clusters[to] || kept[to])) {
          kept[c] = more = *cut = true;
        }
      }
  }
  // Past a cut, the clusters the apply freed stay free: linked again, they would be in no file.
  for (uint32_t copy = 0; *cut && copy < bpb_.fat_count; ++copy)
    for (unsigned c = FIRST_CLUSTER; c < entries; ++c)
      if (in_mask(copy, c) && fat12_get(wrote[copy], c) == 0) kept[c] = true;
  return unread;
}

// Restores, last first, only the bits the last apply changed and only where they still hold
// what it wrote: anything else there is another program's, or a write that never landed.
// Another file's FAT entries are never restored, nor a link into its clusters (the apply freed
// them and another program took them since): that link is left cut, and the directory entry as
// the apply wrote it, as the old length would run past the cut.
Fault Volume::revert_last_apply() {
  std::vector<uint8_t> now(disk_->sector_size());
  Fault failed;
  bool cut = false;
  std::vector<bool> kept;
  for (size_t j = applied_.size(); j-- > 0;) {
    const SectorWrite& w = applied_[j];
    const std::vector<uint8_t>& was = applied_was_[j];
    if (was.empty()) continue;
    bool fat = w.sector >= bpb_.reserved_sectors && w.sector < bpb_.root_start();
    bool directory = w.sector >= bpb_.root_start() && w.sector < bpb_.data_start();
    // A new cluster's old bytes go back only while no file holds it: another program may have
    // taken it since, and its own bytes there may match the store's (a sector of zeros).
    if (!fat && !directory && w.before.empty()) {
      std::vector<std::vector<uint8_t>> copies_now;
      std::vector<bool> others;
      held_by_others(applied_slot_, &others, &copies_now);  // unread, every cluster is held
      unsigned c = FIRST_CLUSTER + (w.sector - bpb_.data_start()) / bpb_.sectors_per_cluster;
      if (c >= others.size() || others[c]) continue;
    }
    // Another program may take a cluster the apply freed while the undo runs: the files it
    // holds are found again just before each FAT sector is written, not once at the start, and
    // the sector is written as that look read it, so that nothing is judged by a directory read
    // before the bytes it judges; and again before the directory, which may give the save back
    // its first cluster.
    size_t size = disk_->sector_size();
    uint32_t within = w.sector - bpb_.reserved_sectors;
    size_t start = size_t{within % bpb_.sectors_per_fat} * size;
    std::vector<std::vector<uint8_t>> copies_now;
    if (fat || directory) {
      bool cut_now = false;
      Fault unread = entries_kept(&cut_now, &kept, &copies_now);
      // Once more before the undo gives up: a read that failed once may not fail again, and
      // stopping leaves the store's entries on the disk.
      if (unread) unread = entries_kept(&cut_now, &kept, &copies_now);
      cut = cut || cut_now;
      // Not seen, nothing of the FAT is known: the undo stops here, this sector and those
      // before it as the apply left them, as a store cut short there leaves them for the next
      // store to take back, and not one copy undone and the other not.
      if (unread) {
        failed = unread;
        break;
      }
    }
    applied_landed_[j] = false;
    applied_undone_[j] = fat;
    if (cut && directory) continue;
    if (fat && !copies_now.empty()) {
      const std::vector<uint8_t>& copy = copies_now[within / bpb_.sectors_per_fat];
      std::copy(copy.begin() + start, copy.begin() + start + size, now.begin());
    } else if (Fault f = disk_->read(w.sector, now.data())) {
      failed = f;
      continue;
    }
    std::vector<uint8_t> mask = w.mask;
    if (fat) {
      // Out of the mask: the kept entries, and each entry that no longer holds what the apply
      // wrote, whole, so that an entry beside another program's in one byte is still restored
      // and none is restored in half.
      for (unsigned c = FIRST_CLUSTER; c < kept.size(); ++c) {
        size_t at = c + c / 2;
        if (at + 1 < start || at >= start + size) continue;
        uint8_t bits[2] = {static_cast<uint8_t>(c % 2 == 0 ? 0xFF : 0xF0),
                           static_cast<uint8_t>(c % 2 == 0 ? 0x0F : 0xFF)};
        bool keep = kept[c];
        for (size_t k = 0; k < 2 && !keep; ++k) {
          size_t i = at + k - start;
          if (at + k >= start && i < size && ((now[i] ^ w.bytes[i]) & w.mask[i] & bits[k]) != 0)
            keep = true;
        }
        for (size_t k = 0; k < 2 && keep; ++k) {
          size_t i = at + k - start;
          if (at + k >= start && i < size) mask[i] &= static_cast<uint8_t>(~bits[k]);
        }
      }
    }
    const std::vector<uint8_t>& holds = fat ? mask : w.mask;
    bool changed = false;
    for (size_t from = 0; from < now.size(); from += w.unit) {
      size_t n = std::min(now.size(), from + w.unit) - from;
      if (!same_under_mask(&now[from], &w.bytes[from], &holds[from], n)) continue;
      if (same_under_mask(&now[from], &was[from], &mask[from], n)) continue;
      merge_under_mask(&now[from], &was[from], &mask[from], n);
      changed = true;
    }
    if (!changed) continue;
    if (Fault f = disk_->write(w.sector, now.data())) {
      failed = f;
      break;
    }
  }
  if (cut && !failed) failed = carry_cut();
  if (!failed) failed = copies_as_before();
  applied_.clear();
  applied_was_.clear();
  applied_landed_.clear();
  applied_undone_.clear();
  return failed;
}

// A link the undo left cut in the first FAT copy is cut too in the later copies, which the apply
// may never have written: each entry there takes what the first copy holds where it still holds
// what the plan found and the first copy what the plan wrote, so that the copies stay one.
Fault Volume::carry_cut() {
  size_t size = disk_->sector_size();
  std::vector<uint8_t> first, now(size);
  if (Fault f = read_area(bpb_.reserved_sectors, bpb_.sectors_per_fat, &first)) return f;
  for (size_t j = 0; j < applied_.size(); ++j) {
    const SectorWrite& w = applied_[j];
    uint32_t within = w.sector - bpb_.reserved_sectors;
    if (w.before.empty() || w.sector < bpb_.reserved_sectors || w.sector >= bpb_.root_start() ||
        within < bpb_.sectors_per_fat)
      continue;
    size_t start = size_t{within % bpb_.sectors_per_fat} * size;
    if (Fault f = disk_->read(w.sector, now.data())) return f;
    bool changed = false;
    for (unsigned c = FIRST_CLUSTER; c < FIRST_CLUSTER + bpb_.cluster_count(); ++c) {
      size_t at = c + c / 2;
      if (at + 1 < start || at >= start + size) continue;
      uint8_t bits[2] = {static_cast<uint8_t>(c % 2 == 0 ? 0xFF : 0xF0),
                         static_cast<uint8_t>(c % 2 == 0 ? 0x0F : 0xFF)};
      bool cut_here = true, differs = false;
      for (size_t k = 0; k < 2; ++k) {
        size_t i = at + k - start;
        if (at + k < start || i >= size) continue;
        uint8_t m = w.mask[i] & bits[k];
        cut_here = cut_here && ((now[i] ^ w.before[i]) & m) == 0 &&
                   ((first[at + k] ^ w.bytes[i]) & m) == 0;
        differs = differs || ((w.before[i] ^ w.bytes[i]) & m) != 0;
      }
      if (!cut_here || !differs) continue;
      for (size_t k = 0; k < 2; ++k) {
        size_t i = at + k - start;
        if (at + k < start || i >= size) continue;
        uint8_t m = w.mask[i] & bits[k];
        now[i] = static_cast<uint8_t>((now[i] & ~m) | (w.bytes[i] & m));
      }
      changed = true;
    }
    if (changed) {
      if (Fault f = disk_->write(w.sector, now.data())) return f;
    }
  }
  return {};
}

// After an undo, the FAT copies hold the same entries wherever the apply wrote and they were
// the same before it: an undo that could restore one copy and not another, or had to leave a
// link cut in one, has not put the store back.
Fault Volume::copies_as_before() const {
  size_t size = disk_->sector_size();
  size_t fat_bytes = size_t{bpb_.sectors_per_fat} * size;
  std::vector<uint8_t> touched(fat_bytes);
  bool any = false;
  for (const SectorWrite& w : applied_) {
    if (w.sector < bpb_.reserved_sectors || w.sector >= bpb_.root_start()) continue;
    size_t at = size_t{(w.sector - bpb_.reserved_sectors) % bpb_.sectors_per_fat} * size;
    merge_under_mask(&touched[at], w.mask.data(), w.mask.data(), size);
    any = true;
  }
  if (!any || bpb_.fat_count < 2 || fats_before_.size() != bpb_.fat_count) return {};
  std::vector<std::vector<uint8_t>> now(bpb_.fat_count);
  for (uint32_t copy = 0; copy < bpb_.fat_count; ++copy) {
    uint32_t first = bpb_.reserved_sectors + copy * bpb_.sectors_per_fat;
    if (Fault f = read_area(first, bpb_.sectors_per_fat, &now[copy])) return f;
  }
  unsigned entries = FIRST_CLUSTER + bpb_.cluster_count();
  for (unsigned c = FIRST_CLUSTER; c < entries && c + c / 2 + 1 < fat_bytes; ++c) {
    if (fat12_get(touched, c) == 0) continue;
    for (uint32_t copy = 1; copy < bpb_.fat_count; ++copy)
      if (fat12_get(fats_before_[0], c) == fat12_get(fats_before_[copy], c) &&
          fat12_get(now[0], c) != fat12_get(now[copy], c))
        return damaged("the FAT copies");
  }
  return {};
}

Fault Volume::read_back(const Plan& plan) const {
  // What each sector must hold once every write of the plan is in: the last write's bits.
  std::map<uint32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> expected;
  for (const SectorWrite& w : writes(plan)) {
    auto& [bytes, mask] = expected[w.sector];
    bytes.resize(w.bytes.size());
    mask.resize(w.mask.size());
    merge_under_mask(bytes.data(), w.bytes.data(), w.mask.data(), bytes.size());
    // Every bit that a write set is a bit to compare.
    merge_under_mask(mask.data(), w.mask.data(), w.mask.data(), mask.size());
  }
  std::vector<uint8_t> back(disk_->sector_size());
  for (const auto& [sector, want] : expected) {
    if (Fault f = disk_->read(sector, back.data())) return f;
    if (!same_under_mask(back.data(), want.first.data(), want.second.data(), back.size()))
      return Fault::of(Fault::Kind::differs);
  }
  return {};
}

}  // namespace disk

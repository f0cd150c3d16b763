#include "platform/disk/volume_file.h"

#include <algorithm>
#include <cstring>

namespace disk {

namespace {

// A FAT12 file's length is 32 bits; a floppy holds far less.
constexpr uint64_t MAX_LENGTH = 0xFFFFFFFFu;
constexpr uint8_t ATTR_READ_ONLY = 0x01;

bool same_file(const Entry& a, const Entry& b) {
  return a.exists == b.exists && a.index == b.index && a.size == b.size &&
         a.attributes == b.attributes && a.clusters == b.clusters;
}

}  // namespace

Fault VolumeFile::open(ImageFile& image, const std::string& name,
                       std::unique_ptr<VolumeFile>* out) {
  out->reset();
  std::unique_ptr<VolumeFile> file;
  if (Fault f = mount_image(image, &file)) return f;
  if (Fault f = file->look_up(name)) return f;
  *out = std::move(file);
  return {};
}

Fault VolumeFile::mount_image(ImageFile& image, std::unique_ptr<VolumeFile>* out) {
  out->reset();
  std::optional<Container> container;
  if (Fault f = Container::open(image, &container)) return f;
  std::unique_ptr<VolumeFile> file(new VolumeFile(std::move(*container), ""));
  if (Fault f = Volume::mount(file->container_, &file->volume_)) return f;
  *out = std::move(file);
  return {};
}

Fault VolumeFile::look_up(const std::string& name) {
  name_ = name;
  return find_file();
}

Fault VolumeFile::list(ImageFile& image, std::vector<std::string>* names) {
  std::optional<Container> container;
  if (Fault f = Container::open(image, &container)) return f;
  std::optional<Volume> volume;
  if (Fault f = Volume::mount(*container, &volume)) return f;
  *names = volume->names();
  return {};
}

// The volume and the file's entry as the image holds them now; what the handle read before is
// read again when it is needed.
Fault VolumeFile::mount() {
  if (Fault f = Volume::mount(container_, &volume_)) return f;
  return find_file();
}

Fault VolumeFile::find_file() {
  if (Fault f = volume_->find(name_, &entry_)) return f;
  volume_->adopt(&entry_);
  size_ = from_image_ = entry_.size;
  bytes_.clear();
  loaded_.clear();
  dirty_from_ = dirty_to_ = 0;
  checked_ = false;
  return {};
}

// After a write that failed and could not be undone, the image is in a state not known.
Fault VolumeFile::usable() const { return volume_ ? Fault{} : Fault::of(Fault::Kind::no_volume); }

// DOS opens a read-only file for reading only; hidden and system files it writes like any. A
// damaged volume is refused at the first write, before the handle takes a byte.
Fault VolumeFile::writable() {
  if (write_protected()) return Fault::of(Fault::Kind::write_protect);
  if (entry_.attributes & ATTR_READ_ONLY) return Fault::of(Fault::Kind::read_only_file);
  if (!checked_) {
    if (Fault f = volume_->check(entry_.exists ? entry_.index : Entry::NO_SLOT)) return f;
    checked_ = true;
  }
  return {};
}

Fault VolumeFile::create(std::time_t now) {
  if (Fault f = usable()) return f;
  if (entry_.exists) return Fault::of(Fault::Kind::exists);
  if (write_protected()) return Fault::of(Fault::Kind::write_protect);
  Plan plan = volume_->plan(entry_);
  if (Fault f = volume_->plan_create(&plan, name_, dos_stamp(now))) return f;
  return apply(plan);
}

// Reads the file from the image as far as `end`: the bytes past what the handle has.
Fault VolumeFile::load_to(uint64_t end) {
  end = std::min(end, size_);
  if (bytes_.size() >= end) return {};
  size_t have = bytes_.size();
  // The image is read a sector at a time: the rest of the last one is kept too, for the
  // record's next field, which is read next.
  uint64_t sector = volume_->bpb().bytes_per_sector;
  uint64_t whole = std::min<uint64_t>((end + sector - 1) / sector * sector, from_image_);
  end = std::max(end, whole);
  bytes_.resize(end, '\0');  // past what the image holds, a longer length reads zeros
  if (have < from_image_) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(end, from_image_)) - have;
    size_t got = 0;
    Fault f = volume_->read(entry_, static_cast<uint32_t>(have), &bytes_[have], want, &got);
    if (f || got != want) {
      bytes_.resize(have);
      return f ? f : Fault::of(Fault::Kind::missing_sector);
    }
    if (loaded_.size() == have) loaded_.append(bytes_, have, want);
  }
  return {};
}

Fault VolumeFile::read(uint64_t offset, void* buffer, size_t size, size_t* got) {
  *got = 0;
  if (Fault f = usable()) return f;
  if (offset >= size_) return {};
  uint64_t end = std::min<uint64_t>(size_, offset + size);
  if (Fault f = load_to(end)) return f;
  *got = static_cast<size_t>(end - offset);
  std::memcpy(buffer, bytes_.data() + offset, *got);
  return {};
}

Fault VolumeFile::write(uint64_t offset, const void* data, size_t size) {
  if (Fault f = usable()) return f;
  if (!entry_.exists) return Fault::of(Fault::Kind::file_gone);
  if (Fault f = writable()) return changes_nothing(offset, data, size) ? Fault{} : f;
  if (size == 0) return {};
  uint64_t end = offset + size;
  if (end > MAX_LENGTH) return Fault::of(Fault::Kind::disk_full);
  // Everything before the write is read first: the handle's copy is always a whole prefix.
  if (Fault f = load_to(offset)) return f;
  if (bytes_.size() < end) bytes_.resize(end, '\0');
  std::memcpy(&bytes_[offset], data, size);
  size_ = std::max(size_, end);
  if (dirty_from_ == dirty_to_) {
    dirty_from_ = offset;
    dirty_to_ = end;
  } else {
    dirty_from_ = std::min(dirty_from_, offset);
    dirty_to_ = std::max(dirty_to_, end);
  }
  return {};
}

// A write of the bytes the file holds already, as undoing a store refused at its first change
// makes, changes nothing and needs no leave to write.
bool VolumeFile::changes_nothing(uint64_t offset, const void* data, size_t size) {
  uint64_t end = offset + size;
  if (end > size_ || load_to(end)) return false;
  return std::memcmp(bytes_.data() + offset, data, size) == 0;
}

Fault VolumeFile::truncate(uint64_t length) {
  if (Fault f = usable()) return f;
  if (!entry_.exists) return Fault::of(Fault::Kind::file_gone);
  if (Fault f = writable()) return length == size_ ? Fault{} : f;
  if (length > MAX_LENGTH) return Fault::of(Fault::Kind::disk_full);
  if (length < size_) {
    if (Fault f = load_to(length)) return f;
    bytes_.resize(length);
    if (loaded_.size() > length) loaded_.resize(length);
    dirty_to_ = std::min(dirty_to_, length);
    dirty_from_ = std::min(dirty_from_, dirty_to_);
    from_image_ = std::min(from_image_, length);  // lengthened again, the cut part reads zeros
  }
  size_ = length;
  return {};
}

Fault VolumeFile::sync() {
  if (Fault f = usable()) return f;
  bool dirty = dirty_from_ < dirty_to_;
  if (!entry_.exists || (!dirty && size_ == entry_.size)) return container_.sync();
  if (Fault f = writable()) return f;
  // The FAT and the root directory as they are now, with whatever another program wrote since
  // the open: the plan's free clusters are free now. The file itself must be as it was. The
  // boot sector is the open's: a disk given other parameters since moves the FAT and the root
  // directory, and the save's entry and chain are no longer found the same there.
  Entry entry;
  if (Fault f = volume_->refresh()) return f;
  if (Fault f = volume_->find(name_, &entry)) return f;
  volume_->adopt(&entry);
  if (!same_file(entry, entry_)) return Fault::of(Fault::Kind::other_writer);
  Plan plan = volume_->plan(entry_);
  volume_->plan_truncate(&plan, static_cast<uint32_t>(size_));
  // Only the bytes that change: the rest of the sector is merged in as it is when it is written,
  // so that a byte another program wrote since is not undone by this handle's copy of it. A
  // write that changes nothing is planned all the same, empty: the plan then gives back clusters
  // past the length.
  bool planned = false;
  for (uint64_t at = dirty_from_; dirty && at < dirty_to_;) {
    if (at < loaded_.size() && bytes_[at] == loaded_[at]) {
      ++at;
      continue;
    }
    uint64_t end = at + 1;
    while (end < dirty_to_ && (end >= loaded_.size() || bytes_[end] != loaded_[end])) ++end;
    Fault f = volume_->plan_write(&plan, static_cast<uint32_t>(at), bytes_.data() + at, end - at);
    if (f) return f;
    planned = true;
    at = end;
  }
  if (dirty && !planned) {
    Fault f = volume_->plan_write(&plan, static_cast<uint32_t>(dirty_from_), bytes_.data(), 0);
    if (f) return f;
  }
  if (size_ > plan.entry.size) {
    // A length set longer than anything written: zeros, as on a host file.
    std::string zeros(size_ - plan.entry.size, '\0');
    if (Fault f = volume_->plan_write(&plan, plan.entry.size, zeros.data(), zeros.size())) return f;
  }
  // The file's sectors the plan writes, as it read them just now, must still hold what this
  // handle read: another program may have put a file of its own in the save's place, its
  // entry and chain the same.
  if (!volume_->holds(plan, loaded_)) return Fault::of(Fault::Kind::other_writer);
  volume_->plan_stamp(&plan, dos_stamp(std::time(nullptr)));
  return apply(plan);
}

Fault VolumeFile::apply(const Plan& plan) {
  Fault f = volume_->apply(plan);
  if (!f) {
    // The file is now as the image holds it, and what is read from here on comes from the
    // image, so that a read back reads the disk.
    entry_ = plan.entry;
    size_ = from_image_ = entry_.size;
    bytes_.clear();
    loaded_.clear();
    dirty_from_ = dirty_to_ = 0;
    if (Fault synced = container_.sync()) return synced;
    f = volume_->read_back(plan);
    if (!f) return {};
    // A write the disk lost, or another program's since: the rest is undone too, or the
    // FAT copies would stay apart.
    container_.forget_reads();
    if (volume_->undo()) {
      volume_.reset();
      return f;
    }
  } else if (volume_->undo_failed()) {
    container_.sync();
    volume_.reset();
    return f;
  }
  // The volume has undone what it could; what the image holds now is read again.
  container_.sync();
  if (mount()) volume_.reset();
  return f;
}

}  // namespace disk

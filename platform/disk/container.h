// The disk inside an image file: which bytes of the file hold each logical sector, and whether
// the disk may be written. Knows sectors and offsets only; nothing of FAT.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/fault.h"
#include "platform/disk/image.h"

namespace disk {

struct Geometry {
  unsigned cylinders = 0;
  unsigned heads = 0;
  unsigned sectors = 0;  // a track's
  uint32_t total() const { return cylinders * heads * sectors; }
};

// What an image's header and size say about the disk it holds.
struct Layout {
  static constexpr int64_t MISSING = -1;
  std::string format;  // "raw", ".fdi", ".d88", ".nfd R0", ".nfd R1"
  unsigned sector_size = 0;
  Geometry geometry;
  bool write_protected = false;  // the image's own flag
  // Where each logical sector's bytes begin in the file, in the order DOS numbers them
  // (cylinder, then head, then sector); MISSING where the image holds none that can be read.
  std::vector<int64_t> offsets;
};

// Where the sectors of each track lie, found in the image when they are first asked for.
class TrackMap {
 public:
  virtual ~TrackMap() = default;
  // The offsets of the track's sectors 1 to the geometry's sectors a track, MISSING for one the
  // image cannot give; a track the image does not hold whole is the fault that refuses it.
  virtual Fault locate(ImageFile& file, unsigned track, int64_t* offsets) const = 0;
};

// Why a file that is none of the known kinds is refused.
inline constexpr const char* NOT_A_FLOPPY_IMAGE =
    "not a floppy image: neither .d88, .nfd nor .fdi, and not the size of a raw one";

// Recognises the image by its contents and size, never by its name, and finds every sector. A
// file that is none of the known kinds, or one that is cut short or damaged, is the fault
// `refused`, saying why. Drive B reads on demand (Container::open); the tests and the image
// fuzzer's oracle want every sector's place at once.
Fault read_layout(ImageFile& file, Layout* layout);

class Container {
 public:
  // Over a layout with every sector found.
  Container(ImageFile& file, Layout layout);
  // Recognises the image as read_layout does, from its header and the tracks that decide its
  // geometry; every other track is read, and checked, when one of its sectors is first wanted.
  static Fault open(ImageFile& file, std::optional<Container>* out);

  const std::string& format() const { return layout_.format; }
  unsigned sector_size() const { return layout_.sector_size; }
  uint32_t sector_count() const { return static_cast<uint32_t>(layout_.offsets.size()); }
  // The image's flag, or an image file that cannot be written.
  bool write_protected() const { return layout_.write_protected || !file_.writable(); }
  // Where the sector's bytes begin: missing_sector for one the image lacks, or the fault that
  // refuses the track it would be on.
  Fault find(uint32_t sector, uint64_t* offset) const;
  // `count` whole sectors from `first`, one after the other; neighbours that lie close
  // together in the file are read at once.
  Fault read(uint32_t first, uint32_t count, void* buffer) const;
  Fault read(uint32_t sector, void* buffer) const { return read(sector, 1, buffer); }
  Fault write(uint32_t sector, const void* data);
  Fault sync() { return file_.sync(); }
  void forget_reads() { file_.forget_reads(); }

 private:
  static constexpr int64_t UNREAD = -2;
  Container(ImageFile& file, Layout layout, std::shared_ptr<const TrackMap> tracks)
      : file_(file), layout_(std::move(layout)), tracks_(std::move(tracks)) {}

  ImageFile& file_;
  // Its offsets are UNREAD where the track has not been read yet.
  mutable Layout layout_;
  std::shared_ptr<const TrackMap> tracks_;
  // What a read of sectors apart from one another read, kept for the next such read.
  mutable ReadBuffer span_;
};

}  // namespace disk

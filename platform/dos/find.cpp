/*
 * Looks through the given folders and floppy images for a save and prints what each one holds.
 * find_saves hands each path to a Finder, which sends a folder to look_in_folder and a regular
 * file to look_at_file and on to look_in_image. A folder's own save is told first, then its
 * regular files are tried as images, without entering subfolders. Files are opened in look mode,
 * and one that cannot be read gets a line of its own while the search goes on. The Finder's count
 * of saves holding any bytes decides the exit status.
 */
#include "platform/dos/find.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/disk/container.h"
#include "platform/disk/fat12.h"
#include "platform/dos/drive_b.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/printable.h"
#include "platform/dos/system.h"
#include "platform/host/messages.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {

// Kept in lower case because is_save_name compares a lowered name with it; a capital here would
// match nothing in a folder.
constexpr const char* SAVE_NAME = "cntl.sv";
constexpr const char* IMAGE_SAVE_NAME = "CNTL.SV";  // as DOS lists it

// The host's or the disk's words for why a file could not be read.
std::string cannot_read(const std::string& why) {
  return host::fill(host::tr("cannot read it: %s"), {host::tr(why.c_str())});
}

// Holds the reader by reference, so the SaveReader must outlive the search. The count runs across
// all the paths of one call.
struct Finder {
  const SaveReader& reader;
  int saves = 0;

  void say(const std::string& path, const std::string& words) {
    std::string line = host::for_user(printable(path.c_str()) + ": " + words + "\n");
    if (host::HostError e = host::write_output(1, line.data(), line.size()))
      end_on_host_error(N_("cannot write to standard output"), e.error);
  }

  // What a save's first bytes hold; a save counts as found when it holds any.
  std::string contents(const std::string& bytes, uint64_t size) {
    // The size is the whole file's, while the bytes stop at reader.size. An empty save gets its
    // line but is not counted; a short one is: with a reader.size of 100, a 40-byte save counts
    // and is marked as only 40 of its 100 bytes.
    if (size == 0) return host::tr("empty (0 bytes)");
    ++saves;
    std::string words = reader.summary(bytes.data(), bytes.size());
    if (size < reader.size)
      words += host::fill(host::tr(" (only %s of its %s bytes)"),
                          {std::to_string(size), std::to_string(reader.size)});
    return words;
  }

  void look_in_image(const std::string& path, DriveFile& file, bool named);
  void look_in_folder(const std::string& dir, const std::string& shown);
  void look_at_file(Drive& folder, const std::string& name, const std::string& path, bool named);
  void look_at(const std::string& path, const std::string& shown);
};

// The disk's kind, as its sectors tell it; empty for one of another size.
std::string disk_kind(const disk::Container& c) {
  struct Kind {
    unsigned sector_size;
    uint32_t sectors;
    const char* name;
  };
  // Sector size and count must both match: 1232 sectors of 1024 bytes are a 2HD, but 1232 sectors
  // of 512 bytes match no row and give an empty kind.
  static constexpr Kind KINDS[] = {{1024, 1232, "2HD"},
                                   {512, 2400, "2HC"},
                                   {512, 2880, "1.44 MB"},
                                   {512, 1440, "720 KB"},
                                   {512, 1280, "2DD"}};
  for (const Kind& k : KINDS)
    if (c.sector_size() == k.sector_size && c.sector_count() == k.sectors) return k.name;
  return "";
}

// A raw image is named by a word, the others by their file's suffix, which stays as it is.
std::string image_words(const disk::Container& c) {
  std::string kind = disk_kind(c);
  std::string format = c.format() == "raw" ? host::tr(N_("raw")) : c.format();
  // The blank comes with the kind, so a raw 2HD disk reads "raw 2HD image" and one of no listed
  // size "raw image".
  return host::fill(host::tr("%s image"), {format + (kind.empty() ? "" : " " + kind)});
}

void Finder::look_in_image(const std::string& path, DriveFile& file, bool named) {
  uint64_t size = 0;
  if (DriveError e = file.size(&size)) return say(path, cannot_read(e.words));
  FileImage image(file, size, false);
  std::optional<disk::Container> container;
  if (disk::Fault f = disk::Container::open(image, &container)) {
    // Only a file named on the command line is told that it is none.
    bool none = f.kind == disk::Fault::Kind::refused && f.detail == disk::NOT_A_FLOPPY_IMAGE;
    if (!none) return say(path, cannot_read(disk::describe(f)));
    if (named) say(path, host::tr(disk::describe(f).c_str()));
    return;
  }
  // From here on a failure is told after the words for the image, so the line shows how far the
  // look got.
  std::string what = image_words(*container);
  std::optional<disk::Volume> volume;
  if (disk::Fault f = disk::Volume::mount(*container, &volume))
    return say(path, what + ": " + cannot_read(disk::describe(f)));
  disk::Entry entry;
  if (disk::Fault f = volume->find(SAVE_NAME, &entry))
    return say(path, what + ", " + IMAGE_SAVE_NAME + ": " + cannot_read(disk::describe(f)));
  if (!entry.exists) return say(path, host::fill(host::tr("%s, no %s"), {what, IMAGE_SAVE_NAME}));
  // The buffer is the smaller of the two sizes, so a huge entry costs no more than reader.size. It
  // is then cut to what was read, so the summary takes no filler zeros for data.
  std::string bytes(std::min<uint64_t>(entry.size, reader.size), '\0');
  size_t got = 0;
  if (disk::Fault f = volume->read(entry, 0, bytes.data(), bytes.size(), &got))
    return say(path, what + ", " + IMAGE_SAVE_NAME + ": " + cannot_read(disk::describe(f)));
  bytes.resize(got);
  say(path, what + ", " + IMAGE_SAVE_NAME + ": " + contents(bytes, entry.size));
}

// A regular file of a folder, opened only to read; what is not one is passed over.
void Finder::look_at_file(Drive& folder, const std::string& name, const std::string& path,
                          bool named) {
  std::unique_ptr<DriveFile> file;
  if (DriveError e = folder.open(name, OpenMode::look, &file)) {
    // No line for these: the name may have become something else since it was looked at.
    if (e.fault == DriveFault::not_regular || e.fault == DriveFault::is_folder) return;
    return say(path, cannot_read(e.words));
  }
  // Every early return in look_in_image comes back here, so the one close below serves them all.
  look_in_image(path, *file, named);
  close_quietly(file);
}

bool is_save_name(const std::string& name) {
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == SAVE_NAME;
}

// The first bytes of a folder's save, as many as the utility reads, and its whole size.
DriveError read_folder_save(Drive& folder, const std::string& name, size_t most, std::string* bytes,
                            uint64_t* size) {
  Look what = Look::missing;
  if (DriveError e = folder.look(name, &what)) return e;
  if (what == Look::directory) return host::drive_fault(DriveFault::is_folder);
  if (what != Look::regular) return DriveError{DriveFault::not_regular, NOT_REGULAR};
  std::unique_ptr<DriveFile> file;
  if (DriveError e = folder.open(name, OpenMode::look, &file)) return e;
  DriveError e = file->size(size);
  // This read_at appends, so the caller's string must come in empty. A failed read still reaches
  // the close, and its error is returned after it.
  if (!e) e = read_at(*file, 0, static_cast<size_t>(std::min<uint64_t>(*size, most)), *bytes);
  close_quietly(file);
  return e;
}

// The folder's own save, matched in any case as drive B matches it, then its images.
void Finder::look_in_folder(const std::string& dir, const std::string& shown) {
  std::unique_ptr<Drive> folder = sys().drive_b.open_folder(dir);
  std::vector<std::string> names;
  if (DriveError e = folder->list(&names)) return say(shown, cannot_read(e.words));
  // Sorting makes the order of the lines independent of the order in which the drive lists its
  // names.
  std::sort(names.begin(), names.end());
  std::vector<std::string> saves;
  std::copy_if(names.begin(), names.end(), std::back_inserter(saves), is_save_name);
  std::string folder_shown = shown.empty() ? "." : shown;
  // With two matches neither is read or counted, as either may be the stale one. The list brings
  // its own leading blank, since the pattern has none after its colon.
  if (saves.size() > 1) {
    std::string list;
    for (const std::string& n : saves) list += (list.empty() ? " " : ", ") + n;
    say(folder_shown, host::fill(host::tr("folder: two files match %s:%s"), {SAVE_NAME, list}));
  } else if (saves.size() == 1) {
    std::string bytes;
    uint64_t size = 0;
    std::string words = host::fill(host::tr("folder, %s: "), {saves[0]});
    if (DriveError e = read_folder_save(*folder, saves[0], reader.size, &bytes, &size))
      say(folder_shown, words + cannot_read(e.words));
    else
      say(folder_shown, words + contents(bytes, size));
  }
  for (const std::string& n : names) {
    Look what = Look::missing;
    // The save was dealt with above and is not tried as an image. A name that cannot be looked at
    // is passed over without a line.
    if (is_save_name(n) || folder->look(n, &what) || what != Look::regular) continue;
    // "disks" and "a.img" show as "disks/a.img" where the separator is a slash; "disks/" gets no
    // second one, and an empty prefix leaves "a.img" alone.
    bool separated = shown.empty() || shown.back() == host::PATH_SEPARATOR || shown.back() == '/';
    look_at_file(*folder, n, shown + (separated ? "" : std::string(1, host::PATH_SEPARATOR)) + n,
                 false);
  }
}

void Finder::look_at(const std::string& path, const std::string& shown) {
  Look what = Look::missing;
  if (DriveError e = host::look_path(path, &what)) return say(shown, cannot_read(e.words));
  if (what == Look::directory) return look_in_folder(path, shown);
  if (what != Look::regular) return say(shown, host::tr("neither a folder nor a floppy image"));
  // A drive opens names within its folder, so the path is split and its folder opened as a drive.
  // Being named by the user, a file that is no image is told so.
  auto [dir, name] = split_path(path);
  std::unique_ptr<Drive> folder = sys().drive_b.open_folder(dir);
  look_at_file(*folder, name, shown, true);
}

}  // namespace

int find_saves(const std::vector<std::string>& paths, const SaveReader& reader) {
  Finder finder{reader};
  // The empty shown path keeps the current folder's files free of a prefix; the folder's own save
  // is shown under ".".
  if (paths.empty()) finder.look_at(".", "");
  for (const std::string& p : paths) finder.look_at(p, p);
  // Finding only empty saves still gives 1, though each of them had its line.
  if (finder.saves > 0) return 0;
  say_line(
      host::fill(host::tr("minueta: no %s with anything in it, in any image or folder looked at"),
                 {IMAGE_SAVE_NAME}));
  return 1;
}

}  // namespace dos

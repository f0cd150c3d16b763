#include "tests/fuzz/memory_drive.h"

#include <algorithm>
#include <cstring>

namespace memory_drive {

namespace {

using host::DriveError;
using host::DriveFault;

// How an injected failure acts: as a failure; as a call a signal cut short, which the host
// makes again where it loops and which fails elsewhere; or as a file system without locks,
// where a lock is no failure.
enum class How { fails, interrupted, no_locks };

struct Failure {
  DriveFault fault;
  How how = How::fails;
};

// The failures a fault's parameter chooses, each as the host would tell it: a disk error, a
// full disk or quota, a file too large, no access, a read-only file system, no right, no such
// file, a name taken, a signal, a file held, no locks (three ways), a stale handle or no memory,
// a folder, a path through no folder, too many links, a name too long.
constexpr Failure FAILURES[] = {{DriveFault::io},
                                {DriveFault::full},
                                {DriveFault::full},
                                {DriveFault::io},
                                {DriveFault::refused},
                                {DriveFault::read_only},
                                {DriveFault::refused},
                                {DriveFault::missing},
                                {DriveFault::exists},
                                {DriveFault::io, How::interrupted},
                                {DriveFault::in_use},
                                {DriveFault::io, How::no_locks},
                                {DriveFault::io, How::no_locks},
                                {DriveFault::io, How::no_locks},
                                {DriveFault::io},
                                {DriveFault::io},
                                {DriveFault::io},
                                {DriveFault::is_folder},
                                {DriveFault::io},
                                {DriveFault::io},
                                {DriveFault::io}};

DriveError error(DriveFault fault) { return host::drive_fault(fault); }
DriveError error(const Failure* f) { return f == nullptr ? DriveError{} : error(f->fault); }
bool interrupted(const Failure* f) { return f != nullptr && f->how == How::interrupted; }

// The failure the call is to meet, null for none; `size` may come back smaller, `lost` set.
const Failure* inject(Op op, size_t* size = nullptr, bool* lost = nullptr) {
  State& s = state();
  // Killed at an image's close, which a destructor may make: the process is gone from the next
  // call on, and the close changes nothing.
  if (s.dying && op != CLOSE) throw Killed{};
  unsigned n = ++s.counts[op];
  for (const Fault& f : s.faults) {
    if (f.op % OPS != op || f.nth != n) continue;
    bool transfer = size != nullptr && *size > 1;
    ++s.faults_made;
    switch (f.action % 8) {
      case 3:
        if (s.watcher->other_program_writes(op, f.param)) return nullptr;
        break;
      case 7:
        if (!s.image || op != CLOSE) throw Killed{};
        s.dying = true;
        return nullptr;
      case 1:
      case 5:
        if (transfer) {
          // A read gives at least a byte; a write may give none, as a full disk does.
          *size = lost != nullptr ? f.param % *size : 1 + f.param % (*size - 1);
          return nullptr;
        }
        break;
      case 2:
      case 6:
        if (lost != nullptr) {
          *lost = true;
          return nullptr;
        }
        break;
    }
    return &FAILURES[f.param % (sizeof FAILURES / sizeof FAILURES[0])];
  }
  return nullptr;
}

// The node a new handle of `name` reaches, or why its open fails. `create` makes a missing file
// only.
DriveError open_node(const std::string& name, bool create, bool writes, int* node, bool* again) {
  State& s = state();
  s.watcher->before_open();
  const Failure* f = inject(OPEN);
  *again = interrupted(f);
  if (f != nullptr) return error(f);
  s.watcher->opening(name, create);
  auto found = s.names.find(name);
  if (found == s.names.end()) {
    if (!create) return error(DriveFault::missing);
    *node = s.new_node(Type::regular, "");
    s.names[name] = Name{*node, ""};
    s.watcher->created(name);
  } else {
    if (create) return error(DriveFault::exists);
    *node = s.node_of(name);
    if (*node < 0) return error(DriveFault::missing);
  }
  if (s.nodes[*node].type == Type::directory && writes) return error(DriveFault::is_folder);
  return {};
}

struct Folder : host::Drive {
  DriveError list(std::vector<std::string>* names) override {
    State& s = state();
    s.watcher->before_list();
    if (const Failure* f = inject(LIST)) {
      s.watcher->listed(nullptr);
      return error(f);
    }
    *names = s.names_on_drive();
    s.watcher->listed(names);
    return {};
  }
  // What a name is, a link followed: a link to nothing is a dangling one.
  DriveError look(const std::string& name, host::Look* what) override {
    if (const Failure* f = inject(LOOK)) return error(f);
    State& s = state();
    auto found = s.names.find(name);
    int node = found == s.names.end() ? -1 : s.node_of(name);
    if (node < 0) {
      *what = found == s.names.end() ? host::Look::missing : host::Look::dangling_link;
      return {};
    }
    Type type = s.nodes[node].type;
    *what = type == Type::regular     ? host::Look::regular
            : type == Type::directory ? host::Look::directory
                                      : host::Look::other;
    return {};
  }
  DriveError open(const std::string& name, host::OpenMode mode,
                  std::unique_ptr<host::DriveFile>* out) override {
    bool writes = mode != host::OpenMode::read_only, again = false;
    int node = -1;
    DriveError e;
    do {
      e = open_node(name, mode == host::OpenMode::create, writes, &node, &again);
    } while (again);
    if (e) return e;
    auto file = std::make_unique<File>(node, writes);
    if (DriveError e = file->check_regular()) return e;
    *out = std::move(file);
    return {};
  }
  DriveError sync_directory() override { return error(inject(SYNC_NAMES)); }
};

}  // namespace

State& state() {
  static State s;
  return s;
}

int State::new_node(Type type, const std::string& data) {
  Node n;
  n.type = type;
  n.data = data;
  nodes.push_back(std::move(n));
  return static_cast<int>(nodes.size()) - 1;
}

int State::node_of(const std::string& name) const {
  auto found = names.find(name);
  if (found == names.end()) return -1;
  if (found->second.link.empty()) return found->second.node;
  auto target = names.find(found->second.link);
  return target == names.end() || !target->second.link.empty() ? -1 : target->second.node;
}

std::vector<std::string> State::names_on_drive() const {
  std::vector<std::string> all;
  for (const auto& [n, entry] : names) all.push_back(n);
  return all;
}

File::File(int node, bool writes)
    : node_(node), writes_(writes), number_(state().handles++), drive_id_(state().id) {
  ++state().open_handles;
}

File::~File() {
  if (open_ && drive_id_ == state().id) --state().open_handles;
}

DriveError File::check_regular() {
  if (const Failure* f = inject(SETTLE)) return error(f);
  Type type = file().type;
  if (type == Type::directory) return error(DriveFault::is_folder);
  if (type != Type::regular) return DriveError{DriveFault::not_regular, host::NOT_REGULAR};
  return {};
}

DriveError File::lock() {
  const Failure* f;
  do {
    f = inject(LOCK);
  } while (interrupted(f));
  if (f == nullptr && file().locked_by_other) return DriveError{DriveFault::in_use, host::IN_USE};
  if (f == nullptr || f->how == How::no_locks) return {};
  return error(f);
}

DriveError File::identity(host::FileIdentity* id) {
  if (const Failure* f = inject(IDENTITY)) return error(f);
  *id = host::FileIdentity{1, static_cast<uint64_t>(node_) + 1};
  return {};
}

DriveError File::read_at(uint64_t offset, char* buffer, size_t size, size_t* got) {
  auto at = static_cast<size_t>(offset);
  const Failure* f;
  do {
    size_t asked = size, n = size;
    Watcher& w = *state().watcher;
    w.before_call(*this, READ, at);
    f = inject(READ, &n);
    w.after_fault();
    if (f == nullptr) {
      const std::string& bytes = file().bytes();
      n = at >= bytes.size() ? 0 : std::min(n, bytes.size() - at);
      std::memcpy(buffer, bytes.data() + at, n);
      *got = n;
      w.after_read(*this, at, asked, n);
    }
    w.call_done();
  } while (interrupted(f));
  return error(f);
}

DriveError File::write_at(uint64_t offset, const char* data, size_t size, size_t* done) {
  const Failure* f;
  do {
    size_t n = size;
    bool lost = false;
    Watcher& w = *state().watcher;
    w.before_call(*this, WRITE, static_cast<size_t>(offset));
    f = inject(WRITE, &n, &lost);
    w.after_fault();
    if (f == nullptr) {
      w.write(*this, static_cast<size_t>(offset), data, n, size, lost);
      *done = n;
    }
    w.call_done();
  } while (interrupted(f));
  if (f != nullptr) return error(f);
  if (*done == 0 && size > 0) return error(DriveFault::full);
  return {};
}

DriveError File::size(uint64_t* size) {
  if (const Failure* f = inject(SIZE)) return error(f);
  *size = file().bytes().size();
  return {};
}

DriveError File::set_size(uint64_t size) {
  if (const Failure* f = inject(SET_SIZE)) return error(f);
  state().watcher->set_size(*this, static_cast<size_t>(size));
  return {};
}

DriveError File::sync() { return error(inject(SYNC)); }

DriveError File::close() {
  // A handle of an input that is over, closed as the system is cleared: nothing of it is left.
  if (drive_id_ != state().id) return error(DriveFault::io);
  state().watcher->closing(*this);
  const Failure* f = inject(CLOSE);
  open_ = false;
  --state().open_handles;
  // A close that a signal cuts short has closed the file all the same.
  bool done = f == nullptr || f->how == How::interrupted;
  state().watcher->closed(*this, f == nullptr, done);
  return done ? DriveError{} : error(f);
}

std::unique_ptr<host::Drive> folder() { return std::make_unique<Folder>(); }

}  // namespace memory_drive

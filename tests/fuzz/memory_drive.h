// Drive B held in memory for the session fuzzer: names, files and handles that answer the drive
// interface as a host's folder does, and the input's faults, each the failure a real drive gives
// in its own words. What the harness judges it is told through a Watcher, call by call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/drive.h"

namespace memory_drive {

enum class Type { regular, fifo, directory };

struct Node {
  Type type = Type::regular;
  std::string data;
  bool locked_by_other = false;
  bool held_by_other = false;    // open for writing in another program, which takes no lock
  std::string* image = nullptr;  // drive B's image: its bytes, which the harness holds
  std::string& bytes() { return image != nullptr ? *image : data; }
};

struct Name {
  int node = -1;
  std::string link;  // a symbolic link to another name of the drive, when not empty
};

// The drive's calls, as drive B makes them.
enum Op : uint8_t {
  OPEN,
  READ,
  WRITE,
  SET_SIZE,
  SYNC,
  CLOSE,
  SETTLE,  // the open's look at what it opened
  LOCK,
  IDENTITY,
  SIZE,
  LOOK,
  LIST,
  SYNC_NAMES,
  OPS
};

// The nth call of an op does something else: fails, moves fewer bytes, reports a write it never
// made, comes after another program's write (between the store's own calls), or never comes:
// the process is killed there.
struct Fault {
  uint8_t op, nth, action, param;
};

// A kill at a call: the session is gone.
struct Killed {};

class File;

// What the harness sees of the drive's calls, and the other program it plays.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // Another program writes just before the call `op` (a fault's doing); false where it cannot,
  // and the call fails instead.
  virtual bool other_program_writes(Op op, uint8_t param) = 0;
  virtual void before_list() = 0;
  virtual void listed(const std::vector<std::string>* names) = 0;  // null when it failed
  virtual void before_open() = 0;
  virtual void opening(const std::string& name, bool create) = 0;  // past the open's fault
  virtual void created(const std::string& name) = 0;
  // Around each read and write at `at`: before it, after its fault is known, once it is over.
  virtual void before_call(File& f, Op op, size_t at) = 0;
  virtual void after_fault() = 0;
  virtual void call_done() = 0;
  virtual void after_read(File& f, size_t at, size_t asked, size_t got) = 0;
  // The write as the drive makes it: the harness judges it and changes the bytes, unless lost.
  virtual void write(File& f, size_t at, const char* bytes, size_t size, size_t asked,
                     bool lost) = 0;
  virtual void set_size(File& f, size_t size) = 0;
  virtual void closing(File& f) = 0;
  // `clean`: the close worked; `done`: that, or a signal cut it short, which closes all the same.
  virtual void closed(File& f, bool clean, bool done) = 0;
};

// The drive's whole state: the harness makes the names and files of each input here.
struct State {
  std::vector<Node> nodes;
  std::map<std::string, Name> names;
  std::vector<Fault> faults;
  unsigned counts[OPS] = {};
  unsigned open_handles = 0;  // made and not yet closed
  unsigned handles = 0;       // made in all, each numbered by its order
  unsigned id = 0;            // which input's drive; 0 once it is over
  unsigned faults_made = 0;   // the faults that came, a kill included
  bool image = false;         // drive B is an image in the folder
  bool dying = false;         // killed at a close that could not end it there
  Watcher* watcher = nullptr;

  int new_node(Type type, const std::string& data);
  int node_of(const std::string& name) const;  // through one link; -1 for none
  std::vector<std::string> names_on_drive() const;
};
State& state();

// One open file of the drive.
class File : public host::DriveFile {
 public:
  File(int node, bool writes);
  ~File() override;
  int node() const { return node_; }
  bool writes() const { return writes_; }
  unsigned number() const { return number_; }
  Node& file() { return state().nodes[node_]; }
  // What the drive's open checks once the file is open.
  host::DriveError check_regular();

  host::DriveError lock() override;
  host::DriveError identity(host::FileIdentity* id) override;
  host::DriveError writable() override { return {}; }
  host::DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override;
  host::DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) override;
  host::DriveError size(uint64_t* size) override;
  host::DriveError set_size(uint64_t size) override;
  host::DriveError sync() override;
  host::DriveError close() override;

 private:
  int node_;
  bool writes_;
  unsigned number_;
  bool open_ = true;
  unsigned drive_id_;
};

// Drive B's folder, over state().
std::unique_ptr<host::Drive> folder();

}  // namespace memory_drive

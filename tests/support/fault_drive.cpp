/*
 * Puts one shared drive in front of the drive it is given and forwards calls to it. Opening a file
 * wraps the inner file in a FaultFile that reports back to the same drive, so the counts and hooks
 * for directory and file calls sit in one object. around_the_folder() has to run first, and
 * `inner` stays null until the around_folder function it installs is called.
 */
#include "tests/support/fault_drive.h"

#include "platform/dos/system.h"

namespace {

FaultDrive the_drive;

class FaultFile : public host::DriveFile {
  using Error = host::DriveError;

 public:
  FaultFile(FaultDrive& drive, std::unique_ptr<host::DriveFile> inner)
      : drive_(drive), inner_(std::move(inner)) {}

  Error lock() override {
    return pass(LOCK, [&] { return inner_->lock(); });
  }
  Error identity(host::FileIdentity* id) override {
    return pass(INFO, [&] { return inner_->identity(id); });
  }
  // Passed straight through: this call is not counted and `before` cannot fail it.
  Error writable() override { return inner_->writable(); }
  Error read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override {
    return pass(READ, [&] {
      return drive_.read ? drive_.read(*inner_, offset, buffer, size, got)
                         : inner_->read_at(offset, buffer, size, got);
    });
  }
  Error write_at(uint64_t offset, const char* data, size_t size, size_t* done) override {
    return pass(WRITE, [&] {
      return drive_.write ? drive_.write(*inner_, offset, data, size, done)
                          : inner_->write_at(offset, data, size, done);
    });
  }
  Error size(uint64_t* size) override {
    return pass(INFO, [&] { return inner_->size(size); });
  }
  Error set_size(uint64_t size) override {
    return pass(WRITE, [&] { return inner_->set_size(size); });
  }
  Error sync() override {
    return pass(SYNC, [&] { return inner_->sync(); });
  }
  // The file is gone even when the close reports an error, as on Linux.
  Error close() override {
    // The inner close runs even when `before` fails the call, so the file under is still closed;
    // after_close is asked only when neither gave an error.
    Error failed = drive_.call(CLOSE);
    Error e = inner_->close();
    if (!failed && !e && drive_.after_close) failed = drive_.after_close();
    return failed ? failed : e;
  }

 private:
  template <class Call>
  Error pass(CallKind kind, Call call) {
    if (Error e = drive_.call(kind)) return e;
    return call();
  }

  FaultDrive& drive_;
  std::unique_ptr<host::DriveFile> inner_;
};

}  // namespace

host::DriveError FaultDrive::call(CallKind kind) {
  // Counted first, so a hook can pick a call by its number: failing when calls_of[READ] == 3 hits
  // the third read.
  ++calls_of[kind];
  return before ? before(kind) : Error{};
}

host::DriveError FaultDrive::list(std::vector<std::string>* names) {
  if (Error e = call(LIST)) return e;
  return inner->list(names);
}

host::DriveError FaultDrive::look(const std::string& name, host::Look* what) {
  return inner->look(name, what);
}

host::DriveError FaultDrive::open(const std::string& name, host::OpenMode mode,
                                  std::unique_ptr<host::DriveFile>* out) {
  if (Error e = call(OPEN)) return e;
  std::unique_ptr<host::DriveFile> file;
  if (Error e = inner->open(name, mode, &file)) return e;
  *out = std::make_unique<FaultFile>(*this, std::move(file));
  return {};
}

host::DriveError FaultDrive::sync_directory() {
  if (Error e = call(NAMES)) return e;
  return inner->sync_directory();
}

FaultDrive& around_the_folder() {
  // The same object is assigned over, so references taken earlier see the counts at 0 and the
  // hooks empty.
  the_drive = FaultDrive{};
  dos::sys().drive_b.around_folder = [](host::Drive& folder) -> host::Drive& {
    the_drive.inner = &folder;
    return the_drive;
  };
  return the_drive;
}

FaultDrive& the_folder() { return the_drive; }

host::DriveError io_error() { return host::drive_fault(host::DriveFault::io); }

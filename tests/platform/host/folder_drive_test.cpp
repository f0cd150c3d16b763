// The folder drive's own promises, on the drive itself: what takes the save's name after the look
// is refused at the open without hanging or taking the terminal, and a create makes a new file
// only, never opening one that is there nor following a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/host/drive.h"
#include "tests/support/run.h"

namespace {

using host::OpenMode;

const char* const SAVE = "cntl.sv";

// The open as drive B makes it: the error that refuses the file, if any.
host::DriveError open_save(host::Drive& drive, OpenMode mode) {
  std::unique_ptr<host::DriveFile> file;
  return drive.open(SAVE, mode, &file);
}

// Each thing that takes the name between the look and the open, and what the open then says.
// A FIFO opened to read would wait for a writer, and a read of it for data, without end: an
// alarm ends the test there.
TEST(FolderDrive, WhatTakesTheNameAfterTheLookIsRefusedAtTheOpen) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> swap_in;
    host::DriveFault fault;  // what the refusal says
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       host::DriveFault::not_regular},
      {"a link to a device",
       [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       host::DriveFault::not_regular},
      {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
       host::DriveFault::is_folder},
  };
  for (const Case& c : cases) {
    for (OpenMode mode : {OpenMode::read_only, OpenMode::read_write}) {
      SCOPED_TRACE(std::string(c.name) + (mode == OpenMode::read_only ? ", to read" : ""));
      TempDir dir;
      write_file(dir.file(SAVE), std::string(5699, 's'));
      std::unique_ptr<host::Drive> drive = host::folder(dir.path());
      host::Look what;
      ASSERT_FALSE(drive->look(SAVE, &what));
      ASSERT_EQ(what, host::Look::regular);
      ASSERT_EQ(unlink(dir.file(SAVE).c_str()), 0);
      c.swap_in(dir.file(SAVE));
      alarm(10);
      host::DriveError e = open_save(*drive, mode);
      alarm(0);
      EXPECT_TRUE(e) << "opened as a save";
      EXPECT_EQ(e.fault, c.fault) << e.words;
      if (c.fault == host::DriveFault::not_regular) {
        EXPECT_EQ(e.words, host::NOT_REGULAR);
      }
    }
  }
}

// A terminal in the save's place is refused too, and never becomes the terminal of a process
// that has none, as it would for a session leader opening it without O_NOCTTY.
TEST(FolderDrive, ATerminalInTheSavesPlaceIsNeverTaken) {
  int master, slave;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  TempDir dir;
  ASSERT_EQ(symlink(name, dir.file(SAVE).c_str()), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // a session with no terminal
    std::unique_ptr<host::Drive> drive = host::folder(dir.path());
    host::DriveError e = open_save(*drive, OpenMode::read_write);
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    _exit(!e ? 1 : e.words != host::NOT_REGULAR ? 2 : tty >= 0 ? 3 : 0);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "opened as a save";
  EXPECT_NE(WEXITSTATUS(status), 2) << "refused for another reason";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the terminal became the process's own";
}

// Create makes a missing file only: a file that is there, in any form, stays as it is and is
// refused as one that exists, and a link, dangling or not, is never followed to make or open its
// target.
TEST(FolderDrive, ACreateMakesANewFileOnly) {
  struct Case {
    const char* name;
    std::function<void(const TempDir& dir)> make;
    const char* untouched;   // a file that must be as it was; nullptr when none
    const char* never_made;  // a name that must still be missing; nullptr when none
  };
  const Case cases[] = {
      {"a save that is there", [](const TempDir& d) { write_file(d.file(SAVE), "old"); }, SAVE,
       nullptr},
      {"a link to nothing",
       [](const TempDir& d) { ASSERT_EQ(symlink("elsewhere", d.file(SAVE).c_str()), 0); }, nullptr,
       "elsewhere"},
      {"a link to a file",
       [](const TempDir& d) {
         write_file(d.file("target"), "old");
         ASSERT_EQ(symlink("target", d.file(SAVE).c_str()), 0);
       },
       "target", nullptr},
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.file(SAVE).c_str(), 0644), 0); },
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    std::unique_ptr<host::Drive> drive = host::folder(dir.path());
    std::unique_ptr<host::DriveFile> file;
    alarm(10);
    host::DriveError e = drive->open(SAVE, OpenMode::create, &file);
    alarm(0);
    EXPECT_TRUE(e) << "opened what was there";
    EXPECT_EQ(e.fault, host::DriveFault::exists) << e.words;
    if (c.untouched != nullptr) {
      EXPECT_EQ(read_file(dir.file(c.untouched)), "old");
    }
    if (c.never_made != nullptr) {
      EXPECT_FALSE(file_exists(dir.file(c.never_made)));
    }
  }
  // And the missing save is made, empty.
  TempDir dir;
  std::unique_ptr<host::Drive> drive = host::folder(dir.path());
  std::unique_ptr<host::DriveFile> file;
  EXPECT_FALSE(drive->open(SAVE, OpenMode::create, &file));
  EXPECT_EQ(read_file(dir.file(SAVE)), "");
}

}  // namespace

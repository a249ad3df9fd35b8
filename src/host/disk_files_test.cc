#include "host/disk_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/file_texts.h"
#include "support/test_folder.h"
#include "text/failure.h"

namespace dalven::host {
namespace {

using ::dalven::testing::read_all;
using ::dalven::testing::write_text;

class DiskFiles : public ::testing::Test {
 protected:
  DiskFiles() {
    for (const char* name :
         {"FS1.OBT", "fs2.obt", "Mixed.Obt", "TWIN.OBT", "twin.obt",
          "averyverylongname.obt", "a+b.obt", " lead.obt", "ServList.txt"}) {
      folder_.write(name, std::string("content of ") + name);
    }
    folder_.make_folder("X.OBT");
    folder_.make_folder("Sub Folder Long");
    folder_.write("Sub Folder Long/inner.txt", "inner");
    folder_.link("link.obt", "FS1.OBT");
    folder_.link("dangle.obt", "missing.obt");
  }

  testing::TestFolder folder_;
  DiskFileSystem files_{folder_.path()};
};

TEST_F(DiskFiles, OpensEveryEntryByItsShortName) {
  const struct {
    std::string name;
    std::string real_name;
  } cases[] = {
      {"FS1.OBT", "FS1.OBT"},
      {"FS2.OBT", "fs2.obt"},
      {"MIXED.OBT", "Mixed.Obt"},
      {"TWIN.OBT", "TWIN.OBT"},
      {"TWIN~1.OBT", "twin.obt"},
      {"AVERYV~1.OBT", "averyverylongname.obt"},
      {"AB~1.OBT", "a+b.obt"},
      {"LEAD~1.OBT", " lead.obt"},
      {"LINK.OBT", "FS1.OBT"},
      {"SUBFOL~1/INNER.TXT", "Sub Folder Long/inner.txt"},
      {"SUBFOL~1\\INNER.TXT", "Sub Folder Long/inner.txt"},
      {"SUBFOL~1/../FS2.OBT", "fs2.obt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(*files_.open_input(c.name)), folder_.read(c.real_name))
        << c.name;
  }
}

TEST_F(DiskFiles, FailsWithTheCause) {
  using Operation = std::function<void(DiskFileSystem&, const std::string&)>;
  const Operation open_input = [](DiskFileSystem& files,
                                  const std::string& name) {
    files.open_input(name);
  };
  const Operation open_output = [](DiskFileSystem& files,
                                   const std::string& name) {
    files.open_output(name);
  };
  const Operation write = [](DiskFileSystem& files, const std::string& name) {
    write_text(*files.open_output(name), "x");
  };
  const Operation remove = [](DiskFileSystem& files, const std::string& name) {
    files.remove(name);
  };
  const struct {
    const Operation& operation;
    std::string name;
    int error;
  } cases[] = {
      {open_input, "NONE.OBT", ENOENT},
      {open_input, "NODIR/FS1.OBT", ENOENT},
      {open_input, "DANGLE.OBT", ENOENT},
      {open_input, "X.OBT", EISDIR},
      {open_input, "FS1.OBT/A", ENOTDIR},
      {open_output, "NODIR/NEW.TXT", ENOENT},
      {open_output, "X.OBT", EISDIR},
      {remove, "NONE.OBT", ENOENT},
      {remove, "X.OBT", EISDIR},
  };
  for (const auto& c : cases) {
    try {
      c.operation(files_, c.name);
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.subject(), c.name);
      EXPECT_EQ(failure.cause(), std::strerror(c.error)) << c.name;
    }
  }
}

// An output replaces the entry of its name with a new file: what a symbolic
// link points to is never written, created or emptied, and other names of
// a replaced file keep its old bytes.
TEST_F(DiskFiles, OutputsReplaceLinksAndFilesInsteadOfWritingThroughThem) {
  testing::TestFolder elsewhere;
  elsewhere.write("victim.txt", "precious");
  folder_.link("filelist.txt", elsewhere.path_of("victim.txt"));
  folder_.link("OBITS.CSV", elsewhere.path_of("missing.txt"));
  ASSERT_EQ(::link(folder_.path_of("ServList.txt").c_str(),
                   folder_.path_of("second.txt").c_str()),
            0);
  const struct {
    std::string name;
    std::string real_name;
  } cases[] = {
      {"FILELIST.TXT", "filelist.txt"},
      {"OBITS.CSV", "OBITS.CSV"},
      {"SERVLIST.TXT", "ServList.txt"},
  };
  for (const auto& c : cases) {
    write_text(*files_.open_output(c.name), "new " + c.name);
    struct stat status {};
    ASSERT_EQ(::lstat(folder_.path_of(c.real_name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
    EXPECT_EQ(folder_.read(c.real_name), "new " + c.name);
  }
  EXPECT_EQ(elsewhere.read("victim.txt"), "precious");
  EXPECT_EQ(elsewhere.names(), std::set<std::string>{"victim.txt"});
  EXPECT_EQ(folder_.read("second.txt"), "content of ServList.txt");
}

// A long output has room reserved on disk ahead of its bytes; at its close
// the file ends where its bytes end, on disk as in its size, whether the
// last write ended in a reserved stretch or not.
TEST_F(DiskFiles, LongOutputsTakeNoMoreRoomThanTheirBytes) {
  const std::string piece(1 << 20, 'r');
  for (const std::size_t extra : {std::size_t{0}, std::size_t{12345}}) {
    std::unique_ptr<text::OutputSink> output = files_.open_output("OBITS.CSV");
    for (int i = 0; i < 20; ++i) output->write(piece.data(), piece.size());
    output->write(piece.data(), extra);
    output->close();
    struct stat status {};
    ASSERT_EQ(::stat(folder_.path_of("OBITS.CSV").c_str(), &status), 0);
    const off_t size = 20 * piece.size() + extra;
    EXPECT_EQ(status.st_size, size);
    // Blocks of 512 bytes; a file system may round up to its own blocks.
    EXPECT_LE(status.st_blocks * 512, size + 65536) << "extra " << extra;
    EXPECT_EQ(folder_.read("OBITS.CSV"), std::string(size, 'r'));
  }
}

// The bytes of a pair of writes come in order, each whole.
TEST_F(DiskFiles, PairsOfWritesKeepTheirOrder) {
  const std::string rows(300 * 1024, 'r');
  std::unique_ptr<text::OutputSink> output = files_.open_output("OBITS.CSV");
  output->write_pair("head,", rows);
  output->write_pair("", "end");
  output->close();
  EXPECT_EQ(folder_.read("OBITS.CSV"), "head," + rows + "end");
}

// A big file with another name is replaced, and closed on another thread:
// its entry is gone at once all the same, and the other name keeps its
// bytes.
TEST_F(DiskFiles, OutputsReplaceBigFilesAsOthers) {
  const std::string big(3 << 20, 'x');
  for (int round = 0; round < 2; ++round) {
    folder_.write("OBITS.CSV", big);
    const std::string kept = "kept" + std::to_string(round) + ".txt";
    ASSERT_EQ(::link(folder_.path_of("OBITS.CSV").c_str(),
                     folder_.path_of(kept).c_str()),
              0);
    write_text(*files_.open_output("OBITS.CSV"), "new");
    EXPECT_EQ(folder_.read("OBITS.CSV"), "new");
    EXPECT_EQ(folder_.read(kept), big);
  }
}

// A big old file of this user with no other name is written over in place,
// and ends where the new bytes end, also when the output is dropped without
// its close (a run that stopped) or when the new bytes are the longer.
TEST_F(DiskFiles, BigOldFilesOfTheirOwnAreWrittenOverInPlace) {
  const std::string old(3 << 20, 'x');
  const std::string piece(1 << 20, 'n');
  for (const int pieces : {0, 2, 5}) {
    for (const bool closed : {true, false}) {
      folder_.write("OBITS.CSV", old);
      ASSERT_EQ(::chmod(folder_.path_of("OBITS.CSV").c_str(), 0640), 0);
      struct stat before {};
      ASSERT_EQ(::stat(folder_.path_of("OBITS.CSV").c_str(), &before), 0);
      {
        std::unique_ptr<text::OutputSink> output =
            files_.open_output("OBITS.CSV");
        for (int i = 0; i < pieces; ++i) {
          output->write(piece.data(), piece.size());
        }
        output->write("end", 3);
        if (closed) output->close();
      }
      struct stat after {};
      ASSERT_EQ(::stat(folder_.path_of("OBITS.CSV").c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << pieces << " " << closed;
      EXPECT_EQ(after.st_mode & 0777, 0640u);
      std::string expected;
      for (int i = 0; i < pieces; ++i) expected += piece;
      EXPECT_EQ(folder_.read("OBITS.CSV"), expected + "end")
          << pieces << " " << closed;
    }
  }
}

TEST_F(DiskFiles, OutputsThatCannotReplaceTheirEntryFail) {
  ASSERT_EQ(::mkfifo(folder_.path_of("PIPE.TXT").c_str(), 0600), 0);
  folder_.write("READONLY.TXT", "kept");
  ::chmod(folder_.path_of("READONLY.TXT").c_str(), 0444);
  const struct {
    std::string name;
    std::string cause;
    bool as_root;  // the superuser may write a read-only file
  } cases[] = {
      {"X.OBT", std::strerror(EISDIR), true},
      {"PIPE.TXT", "not a regular file", true},
      {"READONLY.TXT", std::strerror(EACCES), false},
  };
  for (const auto& c : cases) {
    if (!c.as_root && ::geteuid() == 0) continue;
    try {
      files_.open_output(c.name);
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.subject(), c.name);
      EXPECT_EQ(failure.cause(), c.cause) << c.name;
    }
  }
  if (::geteuid() != 0) {
    EXPECT_EQ(folder_.read("READONLY.TXT"), "kept");
  }
}

TEST_F(DiskFiles, TellsWhetherInputAndOutputAreOneFile) {
  const auto output = files_.open_output("REPORT.CSV");
  folder_.link("self.obt", "REPORT.CSV");
  const auto output_identity = output->identity();
  ASSERT_TRUE(output_identity);
  EXPECT_EQ(files_.open_input("SELF.OBT")->identity(), output_identity);
  EXPECT_NE(files_.open_input("FS1.OBT")->identity(), output_identity);
}

TEST_F(DiskFiles, KeepsTrackOfEntriesMadeAndRemoved) {
  write_text(*files_.open_output("SERVLIST.TXT"), "servers");
  write_text(*files_.open_output("NEW.TXT"), "new");
  folder_.write("other.txt", "by another program");
  EXPECT_EQ(folder_.read("ServList.txt"), "servers");
  EXPECT_EQ(folder_.read("NEW.TXT"), "new");
  EXPECT_EQ(read_all(*files_.open_input("NEW.TXT")), "new");
  EXPECT_EQ(read_all(*files_.open_input("OTHER.TXT")), "by another program");

  for (const char* name : {"NEW.TXT", "SERVLIST.TXT", "TWIN~1.OBT"}) {
    files_.remove(name);
    EXPECT_THROW(files_.open_input(name), Failure) << name;
  }
  const std::set<std::string> names = folder_.names();
  for (const char* name : {"NEW.TXT", "ServList.txt", "twin.obt"}) {
    EXPECT_EQ(names.count(name), 0u) << name;
  }
  EXPECT_EQ(names.count("TWIN.OBT"), 1u);
}

// Names missing from those read are created without reading the folder
// again. An entry of the same name that another program made meanwhile is
// replaced; one of another case stays, and the new file is made beside it.
TEST_F(DiskFiles, OutputsMissingFromTheNamesReadAreCreatedBesideNewEntries) {
  EXPECT_EQ(read_all(*files_.open_input("FS1.OBT")), folder_.read("FS1.OBT"));
  folder_.write("other.txt", "made meanwhile");
  folder_.write("averyverylong0.obt", "sorts first");
  write_text(*files_.open_output("OTHER.TXT"), "other");
  write_text(*files_.open_output("ABSENT.TXT"), "absent");
  EXPECT_EQ(folder_.read("OTHER.TXT"), "other");
  EXPECT_EQ(folder_.read("other.txt"), "made meanwhile");
  EXPECT_EQ(folder_.read("ABSENT.TXT"), "absent");
  // The aliases read first still hold: the folder was not read again.
  EXPECT_EQ(read_all(*files_.open_input("AVERYV~1.OBT")),
            folder_.read("averyverylongname.obt"));
  // Read afresh, the upper-cased name keeps its short name.
  EXPECT_EQ(read_all(*DiskFileSystem(folder_.path()).open_input("OTHER.TXT")),
            "other");
  files_.remove("OTHER.TXT");
  EXPECT_EQ(folder_.names().count("OTHER.TXT"), 0u);
  EXPECT_EQ(folder_.read("other.txt"), "made meanwhile");

  folder_.write("SAME.TXT", "made meanwhile");
  write_text(*files_.open_output("SAME.TXT"), "same");
  EXPECT_EQ(folder_.read("SAME.TXT"), "same");
  EXPECT_EQ(read_all(*files_.open_input("SAME.TXT")), "same");
}

// Threads open inputs without waiting for the one that makes and removes
// entries meanwhile, and always find the files of their names.
TEST_F(DiskFiles, InputsOpenFromThreadsWhileEntriesAreMadeAndRemoved) {
  constexpr int kThreads = 4;
  constexpr int kOpens = 300;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &wrong] {
      for (int i = 0; i < kOpens; ++i) {
        const char* name = i % 2 == 0 ? "FS2.OBT" : "AVERYV~1.OBT";
        const char* real_name =
            i % 2 == 0 ? "fs2.obt" : "averyverylongname.obt";
        if (read_all(*files_.open_regular_input(name)) !=
            folder_.read(real_name)) {
          ++wrong;
        }
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    write_text(*files_.open_output("MADE.TXT"), "made");
    files_.remove("MADE.TXT");
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(folder_.names().count("MADE.TXT"), 0u);
}

TEST_F(DiskFiles, EntriesMadeLeaveTheAliasesAlreadySeenAsTheyAre) {
  // Read afresh, the new name would sort first and take the alias ~1.
  EXPECT_EQ(read_all(*files_.open_input("AVERYV~1.OBT")),
            folder_.read("averyverylongname.obt"));
  write_text(*files_.open_output("AVERYVERYLONGNAME0.OBT"), "made");
  EXPECT_EQ(read_all(*files_.open_input("AVERYV~1.OBT")),
            folder_.read("averyverylongname.obt"));
  EXPECT_EQ(read_all(*files_.open_input("AVERYV~2.OBT")), "made");
  write_text(*files_.open_output("AVERYV~2.OBT"), "made again");
  EXPECT_EQ(folder_.read("AVERYVERYLONGNAME0.OBT"), "made again");
  files_.remove("AVERYV~2.OBT");
  EXPECT_EQ(folder_.names().count("AVERYVERYLONGNAME0.OBT"), 0u);
  EXPECT_EQ(read_all(*files_.open_input("AVERYV~1.OBT")),
            folder_.read("averyverylongname.obt"));
}

// Inputs are opened without waiting and only as regular files: a FIFO
// without a writer and a device fail at once, and open_regular_input gives
// nothing for them.
TEST_F(DiskFiles, InputsThatAreNoRegularFileFailWithoutWaiting) {
  ASSERT_EQ(::mkfifo(folder_.path_of("PIPE.OBT").c_str(), 0600), 0);
  folder_.link("device.obt", "/dev/null");
  for (const char* name : {"PIPE.OBT", "DEVICE.OBT"}) {
    try {
      files_.open_input(name);
      ADD_FAILURE() << name << " was opened";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.subject(), name);
      EXPECT_EQ(failure.cause(), "not a regular file") << name;
    }
    EXPECT_EQ(files_.open_regular_input(name), nullptr) << name;
  }
}

// An input opened again is read only while it is the very file made: a
// link, a FIFO or another file put at its name fails with the cause given.
TEST_F(DiskFiles, InputsOpenedAgainAreTheFileMadeOrNothing) {
  const std::function<void()> swaps[] = {
      [] {},
      [this] { folder_.link("MADE.TXT", folder_.path_of("FS1.OBT")); },
      [this] {
        ASSERT_EQ(::mkfifo(folder_.path_of("MADE.TXT").c_str(), 0600), 0);
      },
      [this] { folder_.write("MADE.TXT", "made"); },
  };
  bool first = true;
  for (const auto& swap : swaps) {
    // Held open meanwhile, as the callers hold it: no other file can take
    // its identity.
    std::unique_ptr<text::OutputSink> output = files_.open_output("MADE.TXT");
    const std::optional<text::FileIdentity> made = output->identity();
    ASSERT_TRUE(made);
    output->write("made", 4);
    if (!first) std::filesystem::remove(folder_.path_of("MADE.TXT"));
    swap();
    try {
      const auto input = files_.open_input_again("MADE.TXT", *made, "gone");
      EXPECT_TRUE(first) << "a file put in its place was opened";
      EXPECT_EQ(read_all(*input), "made");
    } catch (const Failure& failure) {
      EXPECT_FALSE(first);
      EXPECT_EQ(failure.subject(), "MADE.TXT");
      EXPECT_EQ(failure.cause(), "gone");
    }
    output->close();
    std::filesystem::remove(folder_.path_of("MADE.TXT"));
    first = false;
  }
}

// An empty file for another program is made under its exact name, in place
// of every entry of that name apart from case; a link there is removed, not
// written through.
TEST_F(DiskFiles, EmptyFilesTakeThePlaceOfTheirNameInEveryCase) {
  testing::TestFolder elsewhere;
  elsewhere.write("victim.txt", "precious");
  folder_.write("FILELIST.TXT", "old");
  folder_.link("FileList.txt", elsewhere.path_of("victim.txt"));
  EXPECT_EQ(read_all(*files_.open_input("FILELIST.TXT")), "old");
  const DiskFileSystem::MadeFile made = files_.create_empty("filelist.txt");
  struct stat status {};
  ASSERT_EQ(::lstat(folder_.path_of("filelist.txt").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(made.identity,
            (text::FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                static_cast<std::uint64_t>(status.st_ino)}));
  const std::set<std::string> names = folder_.names();
  EXPECT_EQ(names.count("FILELIST.TXT") + names.count("FileList.txt"), 0u);
  EXPECT_EQ(elsewhere.read("victim.txt"), "precious");
  EXPECT_EQ(read_all(*files_.open_input("FILELIST.TXT")), "");
}

constexpr uid_t kOtherUser = 1001;

// Makes the link `path` itself belong to `uid`; false when this process may
// not give files away (only the superuser may).
bool give_to(const std::string& path, uid_t uid) {
  return ::lchown(path.c_str(), uid, static_cast<gid_t>(-1)) == 0;
}

// In a folder that others than its owner may write, a link is followed
// only when it belongs to the user running or to the folder's owner, also
// when a link that may be followed leads to it; in a folder only its owner
// may write, any link is followed. A link's text is resolved from its own
// folder.
TEST(DiskFileLinks, LinksOfAnotherUserInASharedFolderAreNotFollowed) {
  testing::TestFolder folder;
  folder.write("FS1.OBT", "the log");
  folder.link("MINE.OBT", "FS1.OBT");
  folder.link("THEIRS.OBT", "FS1.OBT");
  folder.link("CHAIN.OBT", "THEIRS.OBT");
  folder.make_folder("SUB");
  folder.link("SUB/UP.OBT", "../FS1.OBT");
  if (!give_to(folder.path_of("THEIRS.OBT"), kOtherUser) ||
      !give_to(folder.path_of("SUB/UP.OBT"), kOtherUser)) {
    GTEST_SKIP() << "files cannot be given to another user here";
  }
  const std::string refused =
      "a link made by another user (uid 1001) is not followed";
  const struct {
    mode_t folder_mode;
    const char* name;
    bool followed;
  } cases[] = {
      {0777, "MINE.OBT", true},     {0777, "THEIRS.OBT", false},
      {0777, "CHAIN.OBT", false},   {0777, "SUB/UP.OBT", true},
      {01733, "THEIRS.OBT", false}, {0755, "THEIRS.OBT", true},
      {0755, "CHAIN.OBT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in a folder of mode " +
                 std::to_string(c.folder_mode));
    ASSERT_EQ(::chmod(folder.path().c_str(), c.folder_mode), 0);
    DiskFileSystem files(folder.path());
    for (const bool regular_only : {false, true}) {
      try {
        const auto input = regular_only ? files.open_regular_input(c.name)
                                        : files.open_input(c.name);
        EXPECT_TRUE(c.followed);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(read_all(*input), "the log");
      } catch (const Failure& failure) {
        EXPECT_FALSE(c.followed) << failure.what();
        EXPECT_EQ(failure.subject(), c.name);
        EXPECT_EQ(failure.cause(), refused);
      }
    }
  }
  ::chmod(folder.path().c_str(), 0700);
}

}  // namespace
}  // namespace dalven::host

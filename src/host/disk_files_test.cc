#include "host/disk_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "support/test_folder.h"
#include "text/failure.h"

namespace dalven::host {
namespace {

std::string read_all(text::InputSource& input) {
  std::string content;
  char buffer[7];  // small, so that reads take several calls
  while (std::size_t count = input.read(buffer, sizeof buffer)) {
    content.append(buffer, count);
  }
  return content;
}

void write_text(text::OutputSink& output, const std::string& content) {
  output.write(content.data(), content.size());
  output.close();
}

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
    folder_.link("full.txt", "/dev/full");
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
      {write, "FULL.TXT", ENOSPC},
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

}  // namespace
}  // namespace dalven::host

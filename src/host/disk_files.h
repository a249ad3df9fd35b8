// The files of one folder on disk, seen through short names: every entry has
// one short name (its own upper-cased name when that fits the short-name
// rules, else a generated alias PREFIX~N), and the text files open them by
// that name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "text/file_system.h"

namespace dalven::host {

// Each component of a name ('/' and '\' separate them; a leading one starts
// at the root) names the entry of its folder whose real name equals it
// exactly, or else the one whose short name equals it apart from case. The
// short names of a folder are read once and read again when this object
// creates or removes an entry there, or when a name is not found.
class DiskFileSystem : public text::FileSystem {
 public:
  // `directory`: the folder that relative names start from, usually ".".
  explicit DiskFileSystem(std::string directory = ".");

  std::unique_ptr<text::InputSource> open_input(
      const std::string& name) override;
  // An existing entry is emptied (symbolic links are followed); otherwise a
  // new file with the upper-cased last component is created.
  std::unique_ptr<text::OutputSink> open_output(
      const std::string& name) override;
  void remove(const std::string& name) override;

  // The path on disk of the existing entry that `name` names. Throws Failure
  // when there is none.
  std::string locate(const std::string& name);

 private:
  // The names of one folder, as the components of a name are looked up.
  struct Folder {
    std::unordered_set<std::string> real_names;
    std::unordered_map<std::string, std::string> real_name_by_short_name;

    std::optional<std::string> find(std::string_view component) const;
  };

  // Where a name leads: its folder on disk, its last component and, when
  // that names an existing entry, the entry's real name.
  struct Location {
    std::string folder;
    std::string component;
    std::optional<std::string> real_name;
  };

  Location resolve(const std::string& name);
  std::optional<std::string> find_entry(const std::string& folder,
                                        std::string_view component,
                                        const std::string& name);
  const Folder& read_folder(const std::string& folder, const std::string& name);
  void forget(const std::string& folder);

  std::string directory_;
  std::unordered_map<std::string, Folder> folders_;
};

}  // namespace dalven::host

// The files of one folder on disk, seen through short names: every entry has
// one short name (its own upper-cased name when that fits the short-name
// rules, else a generated alias PREFIX~N), and the text files open them by
// that name.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/posix_io.h"
#include "host/short_names.h"
#include "text/file_system.h"

namespace dalven::host {

// Each component of a name ('/' and '\' separate them; a leading one starts
// at the root) names the entry of its folder whose real name equals it
// exactly, or else the one whose short name equals it apart from case. The
// short names of a folder are read once, kept up to date as this object
// creates or removes entries there (an added entry takes a free short name,
// so the short names already seen never change), and read again when a
// name is not found or a create or remove fails. Relative
// names are opened from a descriptor of the folder, taken at the first use,
// so they stay in that folder even when it is renamed meanwhile.
//
// The names of a folder, once read or changed, are never changed in place:
// a change makes a new set of them. So the threads that open inputs of the
// folder relative names start from find them without taking a lock, and
// only a name not found there waits for the others.
class DiskFileSystem : public text::FileSystem {
 public:
  // `directory`: the folder that relative names start from, usually ".".
  explicit DiskFileSystem(std::string directory = ".");
  // Waits for the closing of a removed file (see open_output()).
  ~DiskFileSystem() override;
  DiskFileSystem(const DiskFileSystem&) = delete;
  DiskFileSystem& operator=(const DiskFileSystem&) = delete;

  // Opened without waiting (O_NONBLOCK), and only a regular file: a
  // directory fails as EISDIR, anything else (a FIFO, a device) as "not a
  // regular file". Symbolic links are followed, so a log may be linked in
  // from elsewhere, but a link that lies in a folder users other than its
  // owner may write, and belongs neither to the user running the program
  // nor to the folder's owner, fails: "a link made by another user (uid N)
  // is not followed".
  std::unique_ptr<text::InputSource> open_input(
      const std::string& name) override;
  // The same, but anything that is no regular file gives nothing.
  std::unique_ptr<text::InputSource> open_regular_input(
      const std::string& name) override;
  // Opens the file `name` names again, never through a symbolic link and
  // without waiting, when it is still the regular file `made` that this
  // program wrote or created there and still holds open (so that no other
  // file can have taken its identity); anything else fails with
  // `replaced_cause`, and nothing of it is read. Failures name the file
  // upper-cased, as the text files name it.
  std::unique_ptr<text::InputSource> open_input_again(
      const std::string& name, const text::FileIdentity& made,
      std::string_view replaced_cause);
  // A file made for another program to write, held open by this one.
  struct MadeFile {
    FileDescriptor held;
    text::FileIdentity identity;
  };
  // Creates the empty file `real_name` in the folder relative names start
  // from, under exactly that name, for another program to write: every
  // entry of that name apart from case is removed first as open_output()
  // removes one, and the new file is created exclusively, never through a
  // link.
  MadeFile create_empty(const std::string& real_name);
  // Never writes through a symbolic link or into an existing file: an
  std::unique_ptr<text::OutputSink> open_output(
      const std::string& name) override;
  void remove(const std::string& name) override;
  // The real name of the entry, found as an open finds it.
  std::optional<std::string> name_on_disk(const std::string& name) override;

  // flock(2) on the folder's descriptor, which creates no file. A file
  // system that has no locks runs without one.
  bool lock_folder() override;
  void unlock_folder() override;

  // The entries of the folder relative names start from, with their short
  // names, in byte order of the short names: the cached ones, read when
  // there are none. `name` is the subject of the failure when the folder
  // cannot be read.
  std::vector<ShortNameEntry> short_names(const std::string& name);

  // The path on disk of the existing entry that `name` names. Throws Failure
  // when there is none.
  std::string locate(const std::string& name);

  // The folder that relative names start from.
  const std::string& directory() const { return directory_; }
  // Drops the cached names: every folder is read again at its next look-up.
  void read_names_afresh();

 private:
  // The names of one folder at one moment (defined with the code).
  class FolderNames;
  class NameTable;

  // Where a name leads: its folder (relative to the folder descriptor, ""
  // for that folder itself, or absolute), its last component and, when that
  // names an existing entry, the entry's real name.
  struct Location {
    std::string folder;
    std::string component;
    std::optional<std::string> real_name;
  };

  // The folder descriptor and the path of the entry `name` names: found
  // without the lock when it can be, else under it.
  std::pair<int, std::string> find_input(const std::string& name);
  // The same without the lock, for a name of one component found in the
  // names of the folder relative names start from; nothing otherwise.
  std::optional<std::pair<int, std::string>> find_input_without_lock(
      const std::string& name);
  std::string locate_unlocked(const std::string& name);
  // What a last component missing from the cached names of its folder
  // means: the folder may have changed, so it is read again; or, for an
  // entry about to be created, that it does not exist.
  enum class MissingLast { kReadAgain, kTakeAsNew };
  Location resolve(const std::string& name,
                   MissingLast missing_last = MissingLast::kReadAgain);
  std::optional<std::string> find_entry(
      const std::string& folder, std::string_view component,
      const std::string& name,
      MissingLast missing_last = MissingLast::kReadAgain);
  const FolderNames& read_folder(const std::string& folder,
                                 const std::string& name);
  // Makes `names` the names of `folder`.
  const FolderNames& publish(const std::string& folder,
                             std::unique_ptr<const FolderNames> names);
  void forget(const std::string& folder);
  // Keep the cached names of `folder` up to date after this object created
  // the new entry `real_name` there or removed it.
  void note_created(const std::string& folder, const std::string& real_name);
  void note_removed(const std::string& folder, const std::string& real_name);
  // The descriptor of the folder relative names start from; `name` is the
  // subject of the failure when it cannot be opened.
  int folder_descriptor(const std::string& name);
  // Removes the entry `path` names so that a new file can take its place.
  void make_room(const std::string& path, const std::string& name);
  // A new file `path` (O_EXCL, never through a link); closed on failure,
  // with errno set.
  FileDescriptor create_exclusive(const std::string& path,
                                  const std::string& name);
  // Creates the entry `location` names, missing from the cached names,
  // under its upper-cased name and notes it; closed when that name exists
  // (EEXIST); throws Failure on any other error.
  FileDescriptor create_missing(const Location& location,
                                const std::string& name);
  // Closes `fd` on a thread of its own (here when none starts).
  void close_aside(FileDescriptor fd);

  // Over the folder descriptor and the cache of names: inputs may be
  // opened from several threads.
  std::mutex mutex_;
  std::string directory_;
  FileDescriptor folder_;
  std::unordered_map<std::string, std::unique_ptr<const FolderNames>> folders_;

  // Read without the lock: the descriptor of folder_ once it is open, and
  // the names of that folder ("" in folders_). Names replaced there wait in
  // retired_ until no thread is looking them up.
  std::atomic<int> folder_fd_ = -1;
  std::atomic<const FolderNames*> here_ = nullptr;
  std::atomic<unsigned> readers_without_lock_ = 0;
  std::vector<std::unique_ptr<const FolderNames>> retired_;
  std::thread closer_;  // closing a removed file
#ifdef _WIN32
  // The named mutex that locks the folder, where the system has no lock of
  // a folder's descriptor.
  std::shared_ptr<void> folder_lock_;
#endif
};

}  // namespace dalven::host

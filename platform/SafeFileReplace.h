#pragma once
// Saving a file without harming what its path was. Every save of the program (documents,
// the settings store, texture pictures) goes through SafeFileReplace:
//
//   SafeFileReplace save;
//   const int fd = save.Begin(path);      // -1: nothing was touched, Message() says why
//   ... write the new content to fd ...   // on any failure: save.Abort() (or let it go)
//   if (!save.Commit()) ...               // the old file is still there, Message() says why
//
// What Begin does with the path:
// - A symbolic link is followed, through a chain of them (at most 40, as the system's own
//   lookup allows), a relative link's text taken from the link's own folder; the file the
//   last link names is the one replaced, and the links stay links. A dangling link's file
//   is created, as writing through the link would create it; its folder must exist.
// - A target that exists and is no regular file (a folder, a device, a pipe, a socket) is
//   refused with kNotRegularFile before anything is made: renaming over it would destroy a
//   device node, and writing into it would claim a save that never happened (/dev/full
//   answers writes with success until the flush).
// - The new content goes to a temporary file in the target's folder, so that the rename
//   stays within one file system. Its name says whose it is: "." + the target's name +
//   ".crsave-" + 16 hexadecimal digits (the target's name shortened to fit the system's
//   name limit). The writer holds an exclusive lock (flock) on it for as long as it
//   exists, from before the name counts as made to after the rename: that is how any save
//   tells a temporary still being written from one whose writer was killed. A flock
//   belongs to the open file, not to the process, so a second save of the same process
//   (a document's texture pictures beside it) sees the first one's file locked too, and
//   another descriptor closing on the file does not drop the lock.
// - Before making its own, Begin removes the save temporaries of that folder whose writer
//   is gone: names of that exact form, regular files of this user, whose lock it can take.
//   A temporary that another save is writing at the same moment is locked and stays.
//
// What Commit does:
// - The temporary file gets the target's permission bits and, where the system allows,
//   its owner and group (silently kept as they are when not). The bits are set only now,
//   so that a killed save's temporary stays readable to its owner, whose next save must
//   open it to test its lock. For a target that does not exist yet the temporary file is
//   made with the mode given to Begin, less the umask (and as a default ACL says).
// - The temporary file is synced, renamed over the target, and the folder is synced, so
//   that after a crash the path holds either the old file or the whole new one.
// - Hard links: when the target has more than one name, a rename would give the new
//   content to this name only and leave the others on the old file. The other names are
//   kept together instead: the content is complete and synced in the temporary file first
//   (a save that fails before that point leaves the target untouched), then the space is
//   reserved in the target and the file-size limit checked (a full disk or the limit fails
//   here, before a byte of the target changes), and only then is the content copied into
//   the target itself, which is cut to its new length and synced. What stays at risk is a
//   crash or an I/O error in the middle of that copy; refusing hard-linked targets instead
//   would make every such save fail, and splitting them silently is the fault this
//   avoids.
// - On any failure the temporary file is removed and the target is as it was (but for the
//   middle of a hard-linked copy, above).
//
// Failures are told apart: kNotRegularFile (refused), kCannotCreate (the temporary file
// could not be made: a missing folder, no permission, a read-only file system, a loop of
// links) and kWriteFailed (writing, syncing or putting the content in place failed: a full
// disk, the file-size limit, an I/O error). A caller that writes to the descriptor itself
// and meets an error reports it with FailWrite(errno), so that Message() says that writing
// failed.
#include <sys/types.h>

#include <string>

namespace platform {

class SafeFileReplace {
 public:
  enum class Failure { kNone, kNotRegularFile, kCannotCreate, kWriteFailed };

  SafeFileReplace() = default;
  // An unfinished save is aborted.
  ~SafeFileReplace();
  SafeFileReplace(const SafeFileReplace&) = delete;
  SafeFileReplace& operator=(const SafeFileReplace&) = delete;

  // Resolves path, checks it, clears the folder of killed saves' temporaries and makes
  // this save's temporary file. The descriptor to write the new content to (open for
  // reading and writing, at offset 0), owned by this object: the caller never closes it.
  // -1 on failure, with nothing touched. newFileMode is the mode (before the umask) of a
  // target that does not exist yet.
  int Begin(const std::string& path, mode_t newFileMode = 0666);
  // Puts the written content in place (see above). True on success; on failure the
  // temporary file is gone and Failed() and Message() say what went wrong. The
  // descriptor is closed either way.
  bool Commit();
  // Removes the temporary file and closes the descriptor; the target stays as it was.
  void Abort();
  // Records a failed write to the descriptor (errno of the write) and aborts.
  void FailWrite(int osError);

  int Fd() const { return fd_; }
  // The file that is replaced: the path with its links followed.
  const std::string& TargetPath() const { return target_; }
  const std::string& TemporaryPath() const { return temporary_; }
  Failure Failed() const { return failure_; }
  int OsError() const { return osError_; }
  // What went wrong, for a person: "writing 'x' failed: No space left on device", "'x' is
  // not a regular file: refusing to replace it", "cannot make the new file for 'x':
  // Permission denied".
  std::string Message() const;
  // The same for a failure met by a writer that does not use this object's descriptor.
  static std::string Describe(Failure failure, int osError, const std::string& path);

  // Whether name has the form of a save temporary's name (no folder part).
  static bool IsSaveTemporaryName(const std::string& name);
  // Removes the save temporaries in folder whose writer is gone (see above). The number
  // removed.
  static int RemoveStaleTemporaries(const std::string& folder);

 private:
  bool Fail(Failure failure, int osError);
  bool CopyIntoTarget();
  void Release();

  int fd_ = -1;
  std::string path_;  // as given
  std::string target_;
  std::string folder_;
  std::string temporary_;
  bool targetExists_ = false;
  bool hardLinked_ = false;
  dev_t targetDevice_ = 0;
  ino_t targetInode_ = 0;
  mode_t targetMode_ = 0;
  uid_t targetOwner_ = 0;
  gid_t targetGroup_ = 0;
  Failure failure_ = Failure::kNone;
  int osError_ = 0;
};

}  // namespace platform

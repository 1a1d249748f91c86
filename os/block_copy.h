// The block copy of a file: every copy of the program (a backup before a
// repair, the dated copy of profiles.ini, the transfer's files, add-mail's
// files) reads through here and writes through TFileSicuro.
#pragma once

#include "os/safe_file.h"

#include <cstddef>
#include <functional>
#include <string>

namespace corvalent {

// The progress step of the block copy: bytes copied between two calls of
// its callback.
inline constexpr std::size_t BloccoCopia = 4194304;
// The piece read and written at a time when the kernel does not copy by
// itself.
inline constexpr std::size_t PezzoCopia = 131072;

// Copies the regular file sorgente (links followed) to the end of file, in
// steps of BloccoCopia: in the kernel (copy_file_range(2); on btrfs or XFS
// the copy may share the source's blocks, and stays independent of it for
// every reader and writer), or, where the file systems refuse that, by read
// and write in pieces of PezzoCopia through one buffer per thread, made on
// first need and kept: the memory of a copy stays the same whatever the
// number and the size of the files. After each step, dopoBlocco (when set)
// is called with the step's size; when it returns false, the copy stops
// there. The copy ends when a read gives no bytes, or when the source, looked
// at again after a short step, has no more bytes than were copied: a file
// that grows meanwhile is copied to its new end. Then, also after a stop,
// file gets the source's modification time and permission bits as they are
// after the last read (a file system without permission bits keeps the
// file's own). file is neither completed nor put in place.
// Returns false when dopoBlocco stopped the copy. Raises EErroreFile when the
// source cannot be opened or read (a read error never passes for the end of
// the file; a folder, a FIFO or a device is refused unread), a write fails or
// the time cannot be set.
bool CopiaInFile(const std::string& sorgente, TFileSicuro& file,
                 const std::function<bool(std::size_t byte)>& dopoBlocco = {});

// The same for the entry nome of the open folder cartella (a descriptor, or
// AT_FDCWD), without looking that folder up again: a job that copies a
// folder's files one after the other opens the folder once. sorgente names
// the file in errors.
bool CopiaInFile(int cartella, const std::string& nome, const std::string& sorgente, TFileSicuro& file,
                 const std::function<bool(std::size_t byte)>& dopoBlocco = {});

// Copies a file (links followed) to a new file, which keeps the source's
// modification time and permission bits (run as root, the owner and group
// of the folder it is made in), is readable by its owner only until then, and
// is flushed to the disk. Never replaces anything: an existing destination,
// even a dangling link, is a failure. Raises on any failure, leaving no
// partial copy behind.
void CopiaFileNuovo(const std::string& origine, const std::string& destinazione);

}  // namespace corvalent

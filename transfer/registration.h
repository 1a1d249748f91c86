// The registry of profiles of a profile root: registering a new profile in
// profiles.ini (and, for a new default profile, in installs.ini), and the
// list of the profiles registered under one root that the transfer and
// restore windows offer.
#pragma once

#include "profiles/discovery.h"

#include <string>
#include <vector>

namespace corvalent {

// Registers the folder relPath (relative to root, which ends with "/") as a
// new profile called nome, or "nome 2", "nome 3", ... when that name is taken
// (letter case ignored), in root's profiles.ini; with predefinito it becomes
// the default profile of every installation listed there and in installs.ini.
// The whole registration holds the root's lock (posix::TBloccoCartella), so
// that registrations into one root, in this process or others, run one after
// the other, each reading profiles.ini once it holds the lock.
// Before the change each file is copied beside itself under its name +
// ".corvalent-yyyymmdd-hhnnss" (the local time, see os/clock.h), keeping its
// modification time, through a temporary file renamed to that name only
// when nothing has it; a copy whose name is taken, or that fails, is skipped.
// Each file is written once, through a new file renamed over the old one;
// when installs.ini cannot be written, profiles.ini gets its old bytes back.
// Raises the INI facility's error (EErroreFile) when a file cannot be read or
// written.
void RegistraProfilo(const std::string& radice, const std::string& relPath, const std::string& nome,
                     bool predefinito);

// Makes relPath the default of the installation sections of one file: in a
// file named "installs.ini" every section, otherwise every section whose
// name begins with "Install". Does nothing when the file does not exist.
void ImpostaPredefinitoInstallazioni(const std::string& file, const std::string& relPath);

// The profiles registered in root's profiles.ini whose folder is a profile
// folder (holds a prefs.js, links followed), the default first: the profile
// name (its Path when it has no Name) and its folder. Empty without
// profiles.ini; raises EErroreFile when the file cannot be read.
void ElencaProfiliIn(const std::string& radice, std::vector<TVoceElenco>& elenco);

}  // namespace corvalent

// Whether the mail program has a profile open.
//
// Thunderbird and Betterbird hold a POSIX record lock on the file
// ".parentlock" of the profile they have open. The test only asks the system
// whether such a lock is held; it never creates, changes or locks anything.
#pragma once

#include "checks/findings.h"

#include <string>

namespace corvalent {

// True when another process holds a lock on the folder's ".parentlock". The
// folder may end with "/" or not. A missing ".parentlock" (or folder), one
// that cannot be opened, or a lock query that fails counts as not in use.
// Locks held by this process itself are never reported.
bool ProfiloInUso(const std::string& cartella);

// Appends at most one finding: an error when the profile is in use, else an
// information when a leftover "lock" entry (file, folder or link, even a
// dangling one) is in the folder. A "lock" link beside a ".parentlock" file
// that nobody holds is what a normal quit leaves: no finding. The folder
// ends with "/".
void ControllaBlocco(const std::string& cartella, TListaProblemi& lista);

}  // namespace corvalent

// Reading a profile archive: which entry names are safe to restore.
#pragma once

#include <string_view>

namespace corvalent {

// Whether an entry name may become a path under the restore's folder: false
// when it is empty, begins with "/", or holds a "\", a ":" or a NUL byte
// anywhere, or when one of its components between "/" is exactly "." or
// "..". Empty components ("a//b", a final "/") are allowed. The writer tests
// every name with it too, so that no archive is made that the restore would
// refuse.
bool PercorsoSicuro(std::string_view nome);

}  // namespace corvalent

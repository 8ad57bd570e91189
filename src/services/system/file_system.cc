/*
 * Words an entry's permission bits and ownership as one line of text.
 */
#include "services/system/file_system.h"

#include <cstdio>

namespace varnoke {

std::string permissionsWords(const EntryPermissions& permissions) {
  char mode[8];
  // The mask leaves at most four octal digits, which fit the buffer with their terminator.
  std::snprintf(mode, sizeof mode, "%04o", permissions.mode & 07777u);
  return "mode " + std::string(mode) + ", owner " + permissions.owner.value_or("unknown") +
         ", group " + permissions.group.value_or("unknown");
}

}  // namespace varnoke

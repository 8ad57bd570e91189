// DOS file names: how a name that a user or a settings file wrote becomes the
// full name of what it designates under the rules of DOS, and which names are
// the system's own devices. Pure rules: nothing here touches the host
// (host_path.h finds a resolved name there). There is one drive, C:; its root
// is the host's root and its current directory the working directory. The
// rules apply to what the caller wrote, never to the working directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/failure/failure.h"

namespace varnoke {

// The devices the system resolves itself, in any directory and with any
// extension: NUL, CON, AUX (= COM1), COM1-COM4, PRN (= LPT1), LPT1-LPT3.
enum class DosDevice { kNull, kConsole, kCom1, kCom2, kCom3, kCom4, kLpt1, kLpt2, kLpt3 };

// The host device behind a DOS device: /dev/null, the controlling terminal
// /dev/tty, /dev/ttyS0-3, /dev/lp0-2.
std::string_view hostDevicePath(DosDevice device);

// One component of a full name.
struct NameComponent {
  std::string written;  // as the caller wrote it; the host name for the working directory's
  std::string dos;      // its DOS form: upper case and 8.3 (working directory: upper case only)
  char separator = '\\';  // the separator that stands before it in the full name
  bool fromWorkingDirectory = false;
};

// The current directory of drive C:, in DOS form.
struct CurrentDirectory {
  std::vector<NameComponent> components;  // from the root down; empty at the root
};

// The current directory of C: for an absolute host working directory. Its
// components are taken as they are: upper-cased, never cut to 8.3 nor checked.
CurrentDirectory currentDirectoryOf(std::string_view hostWorkingDirectory);

// Which rule refused a name, so that the refusal can be put in plain words.
enum class NameRefusal {
  kNone,
  kNoSuchDrive,          // a drive other than C: (error 68)
  kAboveRoot,            // a ".." that would go above the root
  kLeadingDot,           // a component that begins with "." and goes on
  kForbiddenCharacter,   // a character below 32 or one of "+,:;<=>[]|
  kSecondDot,            // two dots in one component
  kLongNameAndExtension, // a name part of more than 8 characters, then a dot
  kTooLong,              // a full name of more than 129 characters
  kWildcard,             // a "*" or "?" in the last component
};

// The outcome of resolving a name.
struct ResolvedName {
  // 0 when the name is good; otherwise errors::kBadFileName (64) or, for a
  // name without a root on a drive that does not exist, kDeviceUnavailable
  // (68). A name with a root keeps its drive as written and resolves; the
  // missing drive is met when the name is looked up on the host.
  Error error = 0;
  char drive = 'C';
  std::string fullName;                   // e.g. "C:\BOARD\PAGE.TXT"
  std::vector<NameComponent> components;  // from the root down; empty for the root itself
  // Set when the last component, as the caller wrote it, names a device of
  // the system on drive C:.
  std::optional<DosDevice> device;
  // When the name is refused: the rule, and the component it refused, as
  // the caller wrote it (empty for kNoSuchDrive and kTooLong).
  NameRefusal refusal = NameRefusal::kNone;
  std::string refusedComponent;
  // A name without a root starts in the working directory: the host finds it
  // from there, never through the working directory's own ancestors.
  // levelsUp is how many of the working directory's components its ".."
  // took away (components still marked fromWorkingDirectory are the rest).
  bool relative = false;
  std::size_t levelsUp = 0;
};

// The longest full name, counted as if the working directory were the root.
inline constexpr std::size_t kMaxFullNameLength = 129;

// Resolves a file name to its full form: the drive ("X:" prefix, else C:),
// the current directory unless the name begins with "\" or "/", letters
// a-z to upper case, "." and ".." taken out (above the root: 64), components
// that begin with a dot, hold a character below 32 or one of "+,:;<=>[]|,
// or hold a second dot fail with 64; a name part of nine or more characters
// gets a dot before its ninth, which then counts as the component's dot; an
// extension keeps three characters; more than 129 characters fails with 64;
// a "*" or "?" in the last component fails with 64. Both "\" and "/" separate
// components and stand in the full name as written; empty components (a
// doubled or trailing separator) are passed over.
ResolvedName resolveFileName(std::string_view name, const CurrentDirectory& current);

// resolveFileName in the current directory of a host working directory.
ResolvedName resolveFileName(std::string_view name, std::string_view hostWorkingDirectory);

// The text with its ASCII letters upper-cased, as DOS upper-cases names;
// every other byte is kept.
std::string upperCased(std::string_view text);

// The DOS form of one component (neither "." nor ".."): upper case and cut
// to 8.3 by the rules above, without a trailing dot; nullopt when the
// component breaks a rule. Wildcards are ordinary characters here.
std::optional<std::string> dosFormOf(std::string_view component);

// The rule that dosFormOf breaks on the component; kNone when it has a
// DOS form.
NameRefusal refusalOf(std::string_view component);

}  // namespace varnoke

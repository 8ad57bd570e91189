/*
 * Starts varnoke on a pseudo-terminal, stands in for both the modem and the person at the
 * keyboard, and examines what the program sent to each. ModemPort gathers bytes only when update()
 * is called, so code that waits for lines has to update the port at each look. The start functions
 * meet in startVarnokeIn, which sets up terminal modes, user and directory before the exec.
 * finishRun then leads a run to its exit through a chain of cutPause calls. The functions at the
 * end take the raw bytes the terminal received and need no running program.
 */
#include "support/paging_run.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "services/failure/location.h"
#include "support/reachable_programs.h"

namespace varnoke::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The result is four characters, such as \x1B for ESC, so the buffer has room for them and the
// closing NUL.
std::string hexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

std::string printable(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    text += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : hexByte(byte);
  }
  return text;
}

// The length of the control sequence the console's drawing sends at the
// start of `rest` (which starts with ESC), or 0 when it is not one of them.
std::size_t ownSequenceLength(std::string_view rest) {
  // "\x1b[12;5H" matches and gives 7, while "\x1b[1m" gives 0 because colours have to start from a
  // reset. A sequence added to the console's drawing has to be added here too, or foreignControls
  // reports it.
  static const std::regex kOwn(
      "\x1b\\[(?:"
      "\\d+;\\d+H"             // cursor placement
      "|0(?:;\\d+)*m"          // colours, always from a reset
      "|\\?7[hl]|\\?25[hl]"    // autowrap, cursor visibility
      "|2J"                    // the whole terminal cleared
      ")");
  std::match_results<std::string_view::const_iterator> match;
  std::string_view head = rest.substr(0, 64);
  // match_continuous ties the match to the first byte. Without it a known sequence further on
  // would be found and its length wrongly applied to the start.
  if (!std::regex_search(head.begin(), head.end(), match, kOwn,
                         std::regex_constants::match_continuous)) {
    return 0;
  }
  return static_cast<std::size_t>(match.length(0));
}

// The length of the UTF-8 character at the start of `rest` and its code
// point, or 0 when the bytes are not one.
std::size_t utf8Character(std::string_view rest, char32_t& codePoint) {
  // The caller must pass at least one byte, as byte(0) is read before any size check.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  // The lead byte gives the length. 0xC0 and 0xC1 could only start overlong forms of ASCII, and
  // bytes from 0xF5 up would pass U+10FFFF, so both get 0, as does a stray continuation byte.
  std::size_t length = byte(0) < 0x80 ? 1 : byte(0) >= 0xC2 && byte(0) < 0xE0 ? 2
                     : byte(0) >= 0xE0 && byte(0) < 0xF0 ? 3 : byte(0) >= 0xF0 && byte(0) < 0xF5 ? 4 : 0;
  if (length == 0 || rest.size() < length) return 0;
  // The mask keeps the lead byte's payload bits. For C3 A9 the length is 2 and the mask 0x1F,
  // leaving 3; the loop then makes 3 << 6 | 0x29, which is 0xE9.
  codePoint = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
  }
  return length;
}

}  // namespace

// --- ModemPort -------------------------------------------------------------------------------

ModemPort::ModemPort() {
  termios raw{};
  cfmakeraw(&raw);
  char name[128];
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    throw std::runtime_error("no pseudo-terminal for the port");
  }
  // Neither end may leak into a started program: a master inherited there would keep the device
  // alive after unplug() closes this one.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Non-blocking, so that update() comes back when nothing more is waiting instead of hanging the
  // test.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  path_ = name;
}

ModemPort::~ModemPort() {
  unplug();
  if (slave_ >= 0) ::close(slave_);
}

void ModemPort::update() {
  if (master_ < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(master_, buffer, sizeof buffer);
    // No data yet, end of file and an error all end the look in the same way; what was read before
    // stays in received_.
    if (count <= 0) return;
    received_.append(buffer, static_cast<std::size_t>(count));
  }
}

// Splits the whole history afresh at each call. "ATH\r\nATH1\r\nAT" gives ATH and ATH1, with start
// moving from 0 to 5 to 11; the unfinished AT is left out until its CR LF arrives.
std::vector<std::string> ModemPort::lines() const {
  std::vector<std::string> complete;
  std::size_t start = 0;
  for (std::size_t end; (end = received_.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    complete.push_back(received_.substr(start, end - start));
  }
  return complete;
}

void ModemPort::stopOutput() { tcflow(slave_, TCOOFF); }

void ModemPort::processOutput() {
  termios modes{};
  tcgetattr(slave_, &modes);
  // With both flags on, a line feed goes out as CR LF, so a written "ATH\r\n" arrives as
  // "ATH\r\r\n" and lines() would show it with a trailing CR.
  modes.c_oflag |= OPOST | ONLCR;
  tcsetattr(slave_, TCSANOW, &modes);
}

bool ModemPort::outputProcessed() const {
  termios modes{};
  return tcgetattr(slave_, &modes) == 0 && (modes.c_oflag & OPOST) != 0 &&
         (modes.c_oflag & ONLCR) != 0;
}

void ModemPort::fillQueue() {
  int flags = fcntl(slave_, F_GETFL);
  // A blocking write would hang the test once the queue is full. The old flags are put back at the
  // end.
  fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
  // The kernel moves what was written on in steps: fill until even single
  // bytes find no room and a moment's wait frees none.
  const std::string block(4096, 'x');
  // Each pass tries blocks of 4096, 2048 and so on down to 1 byte, and the loop ends only after a
  // full pass in which no write succeeded.
  for (bool tookAny = true; tookAny;) {
    tookAny = false;
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (::write(slave_, block.data(), size) > 0) tookAny = true;
    }
    usleep(20'000);
  }
  fcntl(slave_, F_SETFL, flags);
}

// Can be called twice: the -1 keeps the destructor from closing the descriptor again and makes
// update() return at once.
void ModemPort::unplug() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

// --- RunDirectory ----------------------------------------------------------------------------

RunDirectory::RunDirectory() {
  std::string pattern = (fs::temp_directory_path() / "varnoke-run-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. It creates the
  // directory with mode 0700, so a test using startVarnokeAs has to give that user access first.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no run directory");
  path_ = pattern;
}

RunDirectory::~RunDirectory() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void RunDirectory::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers it as well.
  if (!out) throw std::runtime_error("cannot write " + std::string(name));
}

void RunDirectory::writeSettings(std::string_view port, std::string_view pageFile,
                                 std::string_view pagerNumber) const {
  std::string settings;
  for (std::string_view line : {port, pageFile, pagerNumber}) {
    settings += line;
    settings += "\r\n";
  }
  write("VARNOKE.CFG", settings);
}

std::optional<std::string> RunDirectory::contents(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty string, not nullopt, because only the open is checked.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool RunDirectory::has(std::string_view name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself; following it would make a dangling link seem absent.
  return fs::symlink_status(path_ / name, ignored).type() != fs::file_type::not_found;
}

// --- Starting the program --------------------------------------------------------------------

std::vector<std::string> varnokeEnvironment() {
  std::vector<std::string> environment;
  // The glyphs are UTF-8 whatever locale the tests were started in.
  for (std::string& entry : PtyScreen::inheritedEnvironment()) {
    // LC_ALL and LC_CTYPE both outrank LANG, so the LANG added below would have no effect if
    // either stayed.
    bool locale = entry.rfind("LC_ALL=", 0) == 0 || entry.rfind("LC_CTYPE=", 0) == 0 ||
                  entry.rfind("LANG=", 0) == 0;
    if (entry.rfind("COMSPEC=", 0) != 0 && !locale) environment.push_back(std::move(entry));
  }
  environment.push_back("LANG=C.UTF-8");
  return environment;
}

void execVarnoke(const std::vector<std::string>& environment) {
  execVarnokeAt(VARNOKE_PROGRAM, environment);
}

void execVarnokeAt(const std::string& program, const std::vector<std::string>& environment) {
  // The pointers borrow from the caller's strings, which have to live until the exec. execve wants
  // both arrays ended by a null pointer.
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  execve(argv[0], argv, envp.data());
  // Reached only when execve failed. _exit skips the exit handlers and stream flushing that the
  // child copied from the test process.
  _exit(127);
}

// Both startVarnokeIn and modesAsFound call this instead of sharing a stored value, so a change
// made here applies to the modes set and the modes expected alike.
termios userTerminalModes() {
  int master = -1, slave = -1;
  termios modes{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &modes);
    ::close(master);
    ::close(slave);
  }
  // Backspace in place of the usual DEL, and Ctrl-Y in place of Ctrl-U.
  modes.c_cc[VERASE] = 0x08;
  modes.c_cc[VKILL] = 0x19;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  modes.c_iflag |= IXANY;
  return modes;
}

::testing::AssertionResult modesAsFound(const termios& now) {
  const termios found = userTerminalModes();
  std::ostringstream differences;
  // Taking the values as unsigned long makes the c_cc entries print as hex numbers; as unsigned
  // char they would print as raw characters.
  auto compare = [&](const char* what, unsigned long was, unsigned long is) {
    if (was != is) differences << ' ' << what << " was " << std::hex << was << " is " << is;
  };
  compare("c_iflag", found.c_iflag, now.c_iflag);
  compare("c_oflag", found.c_oflag, now.c_oflag);
  compare("c_cflag", found.c_cflag, now.c_cflag);
  compare("c_lflag", found.c_lflag, now.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    compare(("c_cc[" + std::to_string(i) + "]").c_str(), found.c_cc[i], now.c_cc[i]);
  }
  if (differences.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "terminal modes not as found:" << differences.str();
}

namespace {

// enterFirst: the working directory is entered before the user is taken,
// so the program inherits it as a board's user does from its login.
std::unique_ptr<PtyScreen> startVarnokeIn(const std::string& where,
                                          const std::vector<std::string>& environment,
                                          const TestUser* user, bool enterFirst = false) {
  const termios modes = userTerminalModes();
  // The copy is made here, before the child exists and while the test still has its own rights.
  // Without a user the build's program is run directly.
  const std::string program = user != nullptr ? reachableCopyOf(VARNOKE_PROGRAM) : VARNOKE_PROGRAM;
  return PtyScreen::start([&modes, &where, &environment, &program, user, enterFirst]() -> int {
    // A return of 126 means the terminal or directory could not be set up, 125 that the user could
    // not be taken; 127 is left to a failed exec.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) return 126;
    if (enterFirst && chdir(where.c_str()) != 0) return 126;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (user != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
      return 125;
    }
    // This chdir runs with the user's rights, so it fails where that user may not search the path.
    if (!enterFirst && chdir(where.c_str()) != 0) return 126;
    execVarnokeAt(program, environment);
  });
}

}  // namespace

std::unique_ptr<PtyScreen> startVarnoke(const RunDirectory& directory,
                                        const std::vector<std::string>& environment) {
  return startVarnokeIn(directory.path().string(), environment, nullptr);
}

std::optional<TestUser> unprivilegedUser(std::string* whyNot) {
  if (geteuid() != 0) {
    *whyNot = "only a test run as root can start varnoke as another user";
    return std::nullopt;
  }
  struct passwd* entry = getpwnam("nobody");
  // An entry with uid 0 is refused, since dropping to it would leave the program running as root.
  if (entry == nullptr || entry->pw_uid == 0) {
    *whyNot = "this system has no unprivileged user nobody";
    return std::nullopt;
  }
  // The name is copied into the TestUser because getpwnam's result may be overwritten by a later
  // call.
  return TestUser{entry->pw_uid, entry->pw_gid, entry->pw_name};
}

std::unique_ptr<PtyScreen> startVarnokeAs(const TestUser& user, const RunDirectory& directory,
                                          const std::vector<std::string>& environment) {
  return startVarnokeIn(directory.path().string(), environment, &user);
}

std::unique_ptr<PtyScreen> startVarnokeAsIn(const TestUser& user,
                                            const std::filesystem::path& workingDirectory,
                                            const std::vector<std::string>& environment) {
  return startVarnokeIn(workingDirectory.string(), environment, &user, true);
}

// --- Watching and driving the run ------------------------------------------------------------

bool inRunMode(const PtyScreen& screen) {
  return (screen.terminalModes().c_lflag & ICANON) == 0;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  for (auto giveUp = std::chrono::steady_clock::now() + timeout;;) {
    if (condition()) return true;
    // The second look matters when the test was held up between the first one and the clock: the
    // condition may have come true meanwhile.
    if (std::chrono::steady_clock::now() >= giveUp) return condition();
    usleep(10'000);
  }
}

void letTimePass(PtyScreen& screen, std::chrono::milliseconds time) {
  // The condition never holds, so waitUntil runs for its full time while still taking in output. A
  // plain sleep would leave that output unread, and a full terminal buffer would block the
  // program.
  screen.waitUntil([](const PtyScreen&) { return false; }, time);
}

bool cutPause(PtyScreen& screen, const std::function<bool()>& ready,
              std::chrono::milliseconds timeout) {
  if (!screen.waitUntil([&](const PtyScreen& s) { return ready() && inRunMode(s); }, timeout)) {
    return false;
  }
  letTimePass(screen, 150ms);
  // The mode is checked again because a command may have started during the 150 ms. The result is
  // true even when no key was sent: it speaks only of `ready` and raw mode having held.
  if (inRunMode(screen)) screen.send("x");
  return true;
}

// Rows are searched one at a time, so text that wraps onto a second row is not found.
bool showsText(const PtyScreen& screen, std::string_view text) {
  for (int row = 1; row <= PtyScreen::kRows; ++row) {
    if (screen.rowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

bool waitForPortLines(PtyScreen& screen, ModemPort& port, std::size_t count,
                      std::chrono::milliseconds timeout) {
  bool arrived = screen.waitUntil(
      [&](const PtyScreen&) {
        port.update();
        // The count covers everything since the port was made, not just lines that arrive during
        // this call.
        return port.lines().size() >= count;
      },
      timeout);
  // Each look reads the screen before the port, so the lines may have come
  // after the screen's last read: what the program drew before it sent
  // them is read in now.
  screen.update();
  return arrived;
}

std::optional<ChildExit> finishRun(PtyScreen& screen, ModemPort& port) {
  // Three lines are ATH, ATH1 and the ATDT dial line of kUsualPageLines.
  if (!waitForPortLines(screen, port, 3)) return std::nullopt;
  std::optional<ChildExit> ended = finishRunFromTheCall(screen);
  // Takes in what was sent after the dial line, such as the final ATH, so the caller can compare
  // lines() without updating.
  port.update();
  return ended;
}

// The results of the cutPause calls are ignored on purpose: a missed pause only makes the run
// longer, and waitForExit alone decides the outcome.
std::optional<ChildExit> finishRunFromTheCall(PtyScreen& screen) {
  auto shows = [&screen](std::string_view text) {
    return [&screen, text] { return showsText(screen, text); };
  };
  cutPause(screen, [] { return true; });  // the call's 30 seconds
  cutPause(screen, [] { return true; });  // and its last second
  cutPause(screen, shows("Page Successful!"));
  cutPause(screen, shows("Done!"));
  // The closing credits take the window's place of "Done!".
  cutPause(screen, [&] { return !showsText(screen, "Done!"); });
  return screen.waitForExit(std::chrono::seconds(10));
}

std::optional<ShownReport> reportOnScreen(const PtyScreen& screen) {
  static const std::regex kReport("(.+) in module VARNOKE  at address ([0-9A-F]{4}):([0-9A-F]{4})");
  for (int row = 1; row <= PtyScreen::kRows; ++row) {
    std::string text = screen.rowText(row);
    std::smatch match;
    // The whole row has to match, with nothing after the offset. "Disk full in module VARNOKE  at
    // address 0012:00A4" gives the message "Disk full", segment 0x12 (18) and offset 0xA4 (164).
    if (std::regex_match(text, match, kReport)) {
      return ShownReport{row, match[1].str(),
                         static_cast<unsigned>(std::stoul(match[2].str(), nullptr, 16)),
                         static_cast<unsigned>(std::stoul(match[3].str(), nullptr, 16))};
    }
  }
  return std::nullopt;
}

unsigned segmentOfSource(std::string_view sourceName) { return segmentOf(sourceName); }

// The timeout applies to the prompt and then afresh to the exit, so the call can take about twice
// as long.
std::optional<ChildExit> answerKeyWait(PtyScreen& screen, std::chrono::milliseconds timeout) {
  if (!screen.waitForText("Hit any key to return to system", timeout)) return std::nullopt;
  return typeUntilExit(screen, "k", timeout);
}

std::optional<ChildExit> typeUntilExit(PtyScreen& screen, std::string_view key,
                                       std::chrono::milliseconds timeout) {
  // A round lasts up to about 600 ms, the pause and then the wait for the exit, so 10 seconds
  // allow some 17 keys. The last round may run past the deadline.
  for (auto giveUp = PtyScreen::Clock::now() + timeout; PtyScreen::Clock::now() < giveUp;) {
    letTimePass(screen, 300ms);  // past the delay in which typed keys are discarded
    screen.send(key);
    if (std::optional<ChildExit> ended = screen.waitForExit(300ms)) return ended;
  }
  return std::nullopt;
}

void preparePage(const RunDirectory& directory, const std::string& port) {
  directory.writeSettings(port, kPageFile, "555");
  directory.write(kPageFile, kPageRequest);
}

std::string pagerSymbolsOf(std::string_view number) {
  std::string symbols;
  for (char c : number) {
    // "555-1234 #2" becomes "5551234#2"; commas are dropped too.
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') symbols += c;
  }
  return symbols;
}

std::size_t wholeDrawingsIn(std::string_view sent) {
  std::size_t count = 0;
  for (std::size_t at = sent.find("\x1b[2J"); at != std::string_view::npos;
       at = sent.find("\x1b[2J", at + 1)) {
    ++count;
  }
  return count;
}

std::string plainWordsLine(std::string_view sent) {
  if (sent.size() < 2 || sent.substr(sent.size() - 2) != "\r\n") return {};
  // The search runs from the end and the line may follow drawing bytes directly: "\x1b[0mvarnoke:
  // no port\r\n" gives "varnoke: no port". The prefix ends in a space, so it cannot overlap the
  // final CR LF and the length below cannot wrap.
  std::size_t start = sent.rfind("varnoke: ");
  if (start == std::string_view::npos) return {};
  std::string_view line = sent.substr(start, sent.size() - 2 - start);
  // A line break or ESC after the prefix means the last bytes are not one plain line.
  if (line.find_first_of("\r\n\x1b") != std::string_view::npos) return {};
  return std::string(line);
}

std::vector<std::string> foreignControls(std::string_view sent) {
  // Every line the end leaves on the standard error ("varnoke: ...").
  while (true) {
    std::string line = plainWordsLine(sent);
    if (line.empty()) break;
    // Lines come off from the last to the first, and 2 is the CR LF. Only the tail is cut, so the
    // offsets reported below still count from the start of what was sent.
    sent.remove_suffix(line.size() + 2);
  }
  std::vector<std::string> foreign;
  std::size_t i = 0;
  while (i < sent.size()) {
    unsigned char byte = static_cast<unsigned char>(sent[i]);
    std::string_view rest = sent.substr(i);
    if (byte == 0x1B) {
      if (std::size_t own = ownSequenceLength(rest); own > 0) {
        i += own;
        continue;
      }
      foreign.push_back("at " + std::to_string(i) + ": " + printable(rest.substr(0, 12)));
      // Only the ESC is passed over, so the rest of an unknown sequence is scanned as text:
      // "\x1b[K" gives one entry, and "[K" adds none.
      ++i;
      continue;
    }
    // CR, LF and TAB count as foreign too, since the drawing places the cursor by sequences.
    if (byte < 0x20 && byte != 0x07) {
      foreign.push_back("at " + std::to_string(i) + ": " + hexByte(byte));
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    std::size_t length = utf8Character(rest, codePoint);
    if (length == 0) {
      foreign.push_back("at " + std::to_string(i) + ": not UTF-8 " + hexByte(byte));
      // Moving on by one byte finds the next character again. A cut-off E2 94 at the end therefore
      // gives two entries.
      ++i;
    } else {
      // These controls can arrive as valid UTF-8: C2 9B decodes to U+009B. DEL is reported under
      // the same C1 label.
      if (codePoint == 0x7F || (codePoint >= 0x80 && codePoint < 0xA0)) {
        foreign.push_back("at " + std::to_string(i) + ": C1 " + printable(rest.substr(0, length)));
      }
      i += length;
    }
  }
  return foreign;
}

}  // namespace varnoke::testing

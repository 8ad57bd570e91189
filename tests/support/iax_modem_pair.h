// Two software modems (Debian's iaxmodem) that call each other over IAX2 on
// 127.0.0.1, with no telephone exchange between them. Modem A is the
// caller: its device is the port a test hands to the program under test.
// Modem B answers on the first ring and logs the number it was called with
// ("Incoming call connected 555, ...") and every touch-tone digit it hears
// ("Received DTMF '4'"), so a test can read back what was dialled.
//
// A connected modem in data mode ignores a later ATH, so each test starts a
// fresh pair; the pair is ended by the process ids of its two modems.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke::e2e {

// True when iaxmodem, its configuration directory /etc/iaxmodem and stdbuf
// (which keeps the modems' logs line-buffered) are installed.
bool iaxModemInstalled();

class IaxModemPair {
 public:
  // Writes both modems' configuration files into a fresh directory under
  // /tmp, on two free UDP ports, starts both modems and makes them ready:
  // both devices exist and are in raw mode without echo, A has answered
  // "AT" and B has taken "ATS0=1" (answer on the first ring), each with OK.
  // Throws std::runtime_error, with what the modems logged, when this does
  // not happen within `startTimeout`; whatever was started is then ended.
  explicit IaxModemPair(std::chrono::milliseconds startTimeout = std::chrono::seconds(10));
  IaxModemPair(const IaxModemPair&) = delete;
  IaxModemPair& operator=(const IaxModemPair&) = delete;
  // Ends both modems by their process ids and removes the directory.
  ~IaxModemPair();

  // The pair's own directory; it is removed with the pair.
  const std::string& directory() const { return directory_.path; }
  // A's device: the port to dial through.
  const std::string& callerDevice() const { return callerDevice_; }

  // Sends an AT command line (with its CR) to the answerer, as its owner
  // would set it up, and waits for its OK; false when the OK does not come
  // within `timeout`.
  bool commandAnswerer(std::string_view command, std::chrono::milliseconds timeout) const;

  // Ends the answerer's call as a paging service does once it has the
  // digits: with the answerer in fax class 1 (AT+FCLASS=1) it is sending
  // when the call is up, so DLE ETX ends that and ATH hangs up, which the
  // caller hears (NO CARRIER) and leaves the call for its command mode.
  // False when the answerer does not take the ATH within `timeout`.
  bool hangUpAnswerer(std::chrono::milliseconds timeout) const;

  // What each modem has logged on its standard output so far.
  std::string callerLog() const;
  std::string answererLog() const;

  // Polls B's log until `done` holds for it; false when it still does not
  // after `timeout`. Never waits longer than that.
  bool waitForAnswererLog(const std::function<bool(std::string_view log)>& done,
                          std::chrono::milliseconds timeout) const;
  // waitForAnswererLog until B's log holds `lines` in order (hasLinesInOrder).
  bool waitForAnswererLines(const std::vector<std::string>& lines,
                            std::chrono::milliseconds timeout) const;

  // Both logs and error outputs, for a failure message.
  std::string describe() const;

 private:
  // One modem and its keeper. iaxmodem started as root changes to the
  // uucp user, which clears a parent-death signal, so a small keeper
  // process (a child of the test) starts the modem and ends it by its
  // process id (SIGTERM, then SIGKILL after a bounded wait) as soon as its
  // pipe from the test closes: when stop() closes it, or when the test
  // process dies.
  class ModemProcess {
   public:
    ModemProcess() = default;
    ModemProcess(const ModemProcess&) = delete;
    ModemProcess& operator=(const ModemProcess&) = delete;
    ~ModemProcess() { stop(); }

    // Starts iaxmodem with the configuration called `name`, standard input
    // from /dev/null and standard output and error appended to the files.
    void start(const std::string& name, const std::string& outputPath,
               const std::string& errorPath);
    // Tells the keeper to end the modem, without waiting, so that two
    // modems end side by side.
    void requestStop();
    // Ends the modem and reaps its keeper, within a bounded time.
    void stop();
    // True once the modem has ended (its keeper is then reaped).
    bool hasEnded();

   private:
    pid_t keeper_ = -1;
    int keeperPipe_ = -1;  // the test's end; the keeper stops the modem at its close
  };

  struct TemporaryDirectory {
    TemporaryDirectory();
    ~TemporaryDirectory();
    std::string path;
  };

  std::string file(std::string_view name) const { return directory_.path + "/" + std::string(name); }

  // Declared in this order so that the modems end before the directory goes.
  TemporaryDirectory directory_;
  std::string callerDevice_;
  std::string answererDevice_;
  ModemProcess caller_;
  ModemProcess answerer_;
};

// True when `log` has, for each entry of `lines` in turn, a line that
// contains it, each on a later line than the one found for the entry before.
bool hasLinesInOrder(std::string_view log, const std::vector<std::string>& lines);

// The touch-tone digits in an answering modem's log, in the order heard:
// each "Received DTMF '<n>'" line gives the character '0' + n (so '*', which
// the modem logs as -6, comes back as '*'). A line whose number cannot be
// read gives '?', so that it is not lost from a comparison.
std::string receivedDtmf(std::string_view log);

}  // namespace varnoke::e2e

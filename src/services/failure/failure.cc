#include "services/failure/failure.h"

#include <cstdio>
#include <cstdlib>

namespace varnoke {
namespace {
FailureHandler* installedHandler = nullptr;
}  // namespace

FailureHandler* installFailureHandler(FailureHandler* handler) {
  FailureHandler* previous = installedHandler;
  installedHandler = handler;
  return previous;
}

void reportFailure(Error error, CallSite site) {
  if (installedHandler != nullptr) installedHandler->handle(error, site);
  std::fprintf(stderr, "\r\nvarnoke: error %d at %s:%u\r\n", error, site.file,
               static_cast<unsigned>(site.line));
  std::abort();
}

void endOnTerminationRequest(int signal) {
  if (installedHandler != nullptr) installedHandler->terminate(signal);
  std::abort();
}

ReportedFailure::ReportedFailure(Error error, CallSite site)
    : std::runtime_error("reported failure " + std::to_string(error)),
      error(error),
      site(site) {}

TerminationRequested::TerminationRequested(int signal)
    : std::runtime_error("termination request " + std::to_string(signal)),
      signal(signal) {}

ThrowingFailureHandler::ThrowingFailureHandler()
    : previous_(installFailureHandler(this)) {}

ThrowingFailureHandler::~ThrowingFailureHandler() {
  installFailureHandler(previous_);
}

void ThrowingFailureHandler::handle(Error error, CallSite site) {
  throw ReportedFailure(error, site);
}

}  // namespace varnoke

namespace varnoke {
void ThrowingFailureHandler::terminate(int signal) { throw TerminationRequested(signal); }
}  // namespace varnoke

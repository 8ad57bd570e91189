/*
 * Passes failures and termination requests to the single handler held in installedHandler, and
 * aborts when there is none or when it returns. Handlers nest by each keeping the pointer that
 * installFailureHandler gave back, so they must be removed in the reverse order of their
 * installation. ThrowingFailureHandler does this in its constructor and destructor.
 */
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

void reportFailure(Error error, CallSite site) { reportFailure(Failure{error, site, {}, {}}); }

void reportFailure(const Failure& failure) {
  // A handler leaves by ending the process or by throwing, so the lines below serve the case of no
  // handler.
  if (installedHandler != nullptr) installedHandler->handle(failure);
  std::fprintf(stderr, "\r\nvarnoke: error %d at %s:%u\r\n", failure.error, failure.site.file,
               static_cast<unsigned>(failure.site.line));
  std::abort();
}

void endOnTerminationRequest(int signal) {
  if (installedHandler != nullptr) installedHandler->terminate(signal);
  std::abort();
}

// Copies both strings, because the failure may be a temporary that is gone once the exception is
// caught.
ReportedFailure::ReportedFailure(const Failure& failure)
    : std::runtime_error("reported failure " + std::to_string(failure.error)),
      error(failure.error),
      site(failure.site),
      message(failure.message),
      hostDetail(failure.hostDetail) {}

TerminationRequested::TerminationRequested(int signal)
    : std::runtime_error("termination request " + std::to_string(signal)),
      signal(signal) {}

ThrowingFailureHandler::ThrowingFailureHandler()
    : previous_(installFailureHandler(this)) {}

ThrowingFailureHandler::~ThrowingFailureHandler() {
  installFailureHandler(previous_);
}

void ThrowingFailureHandler::handle(const Failure& failure) { throw ReportedFailure(failure); }

}  // namespace varnoke

namespace varnoke {
void ThrowingFailureHandler::terminate(int signal) { throw TerminationRequested(signal); }
}  // namespace varnoke

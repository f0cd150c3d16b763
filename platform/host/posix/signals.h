// The signals that end the process by default, in two kinds: those sent from outside, which may
// wait while a record is written and must give the terminal back first, and the program's own
// faults, which cannot wait but still give the terminal back.
#pragma once

#include <signal.h>

#include <iterator>
#include <vector>

namespace host {

// SIGXFSZ is not among them: it is ignored, so a size limit is an error a write reports.
// Given one at a time: the set that a store holds is made without a list in between.
template <typename Take>
void each_ending_signal(Take take) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU,
                  SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS})
    take(sig);
#ifdef SIGPWR
  take(SIGPWR);
#endif
#ifdef SIGSTKFLT
  take(SIGSTKFLT);
#endif
#ifdef SIGPOLL
  take(SIGPOLL);
#endif
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN, last = SIGRTMAX; sig <= last; ++sig) take(sig);
#endif
}

inline std::vector<int> ending_signals() {
  std::vector<int> s;
  each_ending_signal([&s](int sig) { s.push_back(sig); });
  return s;
}

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
inline std::vector<int> fault_signals() {
  return std::vector<int>(std::begin(FAULT_SIGNALS), std::end(FAULT_SIGNALS));
}

// The signals that wait while a record is written, as a set for sigprocmask: the ending
// signals, and the fault signals too, since another process may send one (kill -SEGV); a real
// fault cannot wait, and the system delivers it all the same.
inline sigset_t held_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  each_ending_signal([&set](int sig) { sigaddset(&set, sig); });
  for (int sig : FAULT_SIGNALS) sigaddset(&set, sig);
  return set;
}

}  // namespace host

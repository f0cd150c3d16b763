// The signals that end the process by default, in two kinds: those sent from outside, which may
// wait while a record is written and must give the terminal back first, and the program's own
// faults, which cannot wait but still give the terminal back.
#pragma once

#include <signal.h>

#include <vector>

namespace host {

// SIGXFSZ is not among them: it is ignored, so a size limit is an error a write reports.
inline std::vector<int> ending_signals() {
  std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                        SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS};
#ifdef SIGPWR
  s.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  s.push_back(SIGSTKFLT);
#endif
#ifdef SIGPOLL
  s.push_back(SIGPOLL);
#endif
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) s.push_back(sig);
#endif
  return s;
}

inline std::vector<int> fault_signals() { return {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}; }

// The signals that wait while a record is written, as a set for sigprocmask: the ending
// signals, and the fault signals too, since another process may send one (kill -SEGV); a real
// fault cannot wait, and the system delivers it all the same.
inline sigset_t held_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const auto& list : {ending_signals(), fault_signals()})
    for (int sig : list) sigaddset(&set, sig);
  return set;
}

}  // namespace host

#include <pthread.h>

#include "base/thread_name.h"

void SetCurrentThreadName(const std::string& name) {
  // Linux keeps 15 characters and a terminator; longer names would be refused outright.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

uintptr_t CurrentThreadKey() { return static_cast<uintptr_t>(pthread_self()); }

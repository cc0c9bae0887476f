// The korbo program: everything happens in app::Main, which tests call too.
#include "app/program.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifndef KORBO_APP_ID
#define KORBO_APP_ID "org.example.Korbo"
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // glibc gives each new thread a heap of its own, up to eight per core; a
  // round's thousands of short-lived allocations on the I/O threads then
  // leave several half-used heaps behind. Two hold the program's few threads
  // well and keep memory at rest low.
  mallopt(M_ARENA_MAX, 2);
#endif
  korbo::app::MainOptions options;
  options.appId = KORBO_APP_ID;
  return korbo::app::Main(argc, argv, options);
}

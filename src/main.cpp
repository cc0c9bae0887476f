// The korbo program: everything happens in app::Main, which tests call too.
#include "app/program.h"
#include "platform/allocator.h"

#ifndef KORBO_APP_ID
#define KORBO_APP_ID "org.example.Korbo"
#endif

int main(int argc, char** argv) {
  korbo::platform::SetUpAllocator();
  korbo::app::MainOptions options;
  options.appId = KORBO_APP_ID;
  return korbo::app::Main(argc, argv, options);
}

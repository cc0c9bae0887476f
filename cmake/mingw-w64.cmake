# Cross-compiles the Qt-free core for 64-bit Windows with Debian's MinGW-w64
# (posix thread model, for std::thread and std::mutex). Programs run under
# wine64; libraries come from the MinGW sysroot and KORBO_WINDOWS_PREFIX,
# where scripts/test-windows puts what it cross-builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(KORBO_WINDOWS_PREFIX "$ENV{KORBO_WINDOWS_PREFIX}" CACHE PATH "Cross-built libraries")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KORBO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs; one static program per test, so no DLL is missing under Wine.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "$ENV{KORBO_WINE}" CACHE FILEPATH "wine64 loader")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Cross-compiles for 64-bit Windows with Debian's mingw-w64.
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# With -DZORNIK_MINGW_SHARED_RUNTIME=ON programs use the compiler's runtime DLLs (libstdc++-6,
# libgcc_s_seh-1, libwinpthread-1), as the DLLs of Qt for Windows do: the window program is built so.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZORNIK_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix flavour gives std::thread and std::mutex.
set(CMAKE_C_COMPILER ${ZORNIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORNIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORNIK_MINGW_TRIPLE}-windres)

# ZORNIK_QT_WINDOWS: a Qt built for Windows (scripts/build-windows.sh), searched like the
# compiler's own folder.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORNIK_MINGW_TRIPLE} ${ZORNIK_QT_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZORNIK_MINGW_SHARED_RUNTIME ZORNIK_QT_WINDOWS)

# Otherwise programs run without the compiler's DLLs beside them (under Wine and on a bare
# Windows machine).
if(NOT ZORNIK_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

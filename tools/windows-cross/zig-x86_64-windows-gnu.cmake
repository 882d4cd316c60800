# Cross build for 64-bit Windows with clang from PyPI's ziglang, target
# x86_64-windows-gnu: it links the Universal CRT, as python.org's CPython
# and the extensions built for it do, and carries its own C++ runtime
# (libc++, linked in), so python.exe needs no compiler DLLs to load the
# modules. The wrappers in zig/ run the zig binary named by QUORVEX_ZIG.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QX_ZIG_TOOLS ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_C_COMPILER ${QX_ZIG_TOOLS}/zig-cc)
set(CMAKE_CXX_COMPILER ${QX_ZIG_TOOLS}/zig-c++)
set(CMAKE_AR ${QX_ZIG_TOOLS}/zig-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QX_ZIG_TOOLS}/zig-ranlib CACHE FILEPATH "")
set(CMAKE_RC_COMPILER ${QX_ZIG_TOOLS}/zig-rc)

# QUORVEX_CROSS_PREFIX: where the script installed GoogleTest built by this compiler.
set(CMAKE_FIND_ROOT_PATH ${QUORVEX_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

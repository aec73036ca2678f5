# Toolchain for the i386 tree: the host g++ with -m32 and the i386
# multiarch libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(MORLIX_ARCH i386 CACHE STRING "" FORCE)

# pkg-config for the i386 packages: the triplet wrapper when it exists,
# else the plain one pointed at the i386 pkg-config folders.
find_program(MORLIX_PKG_CONFIG_I386 NAMES i686-linux-gnu-pkg-config)
if(MORLIX_PKG_CONFIG_I386)
  set(PKG_CONFIG_EXECUTABLE ${MORLIX_PKG_CONFIG_I386} CACHE FILEPATH "" FORCE)
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

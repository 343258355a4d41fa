# i686 Windows, the release build: built and linked here, never run.
set(VORSUM_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

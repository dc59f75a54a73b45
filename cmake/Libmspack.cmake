# libmspack's cabinet decoder, built for Windows from Debian's source package.
if(NOT LIBMSPACK_SOURCE_DIR)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-libmspack.sh ${CMAKE_BINARY_DIR}/third_party
    OUTPUT_VARIABLE LIBMSPACK_SOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "libmspack source package could not be fetched")
  endif()
  set(LIBMSPACK_SOURCE_DIR ${LIBMSPACK_SOURCE_DIR} CACHE PATH "libmspack source tree")
endif()
set(_ms ${LIBMSPACK_SOURCE_DIR}/mspack)
add_library(mspack_cab STATIC
  ${_ms}/system.c ${_ms}/cabd.c ${_ms}/mszipd.c ${_ms}/lzxd.c ${_ms}/qtmd.c)
target_include_directories(mspack_cab SYSTEM PUBLIC ${_ms})
# The cabinet component gives libmspack its own file system; the default one, which prints
# and so would bring the C library's formatting along, is left out.
target_compile_definitions(mspack_cab PRIVATE MSPACK_NO_DEFAULT_SYSTEM)
# No unwind tables: nothing unwinds through it, and a table would keep every function of
# its file in a program however few are called.
target_compile_options(mspack_cab PRIVATE -w -O2 ${TARVEX_SIZE_FLAGS} -fno-asynchronous-unwind-tables)

# The licence texts of the toolchain's libraries that every exe links statically (the mingw-w64
# runtime with winpthreads, libstdc++ and libgcc under the GCC runtime library exception), copied
# from the Debian packages that installed them into licenses/ of the build folder.
# scripts/release.sh ships every file of that folder, so a library that copies its own licence
# there ships it too.
set(TAVIX_LICENSE_DIR "${CMAKE_BINARY_DIR}/licenses")
if(TAVIX_RELEASE)
  set(missing_licence FATAL_ERROR)
else()
  set(missing_licence WARNING)
endif()
foreach(lib libstdc++.a libgcc.a libgcc_eh.a libwinpthread.a libmingw32.a libmingwex.a libmsvcrt.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  if(NOT rc EQUAL 0 OR NOT EXISTS "/usr/share/doc/${owner}/copyright")
    message(${missing_licence} "no Debian copyright file found for ${lib} (${path})")
    continue()
  endif()
  # Packages built from one source share a doc folder: one text per folder.
  file(REAL_PATH "/usr/share/doc/${owner}/copyright" copyright)
  get_filename_component(folder "${copyright}" DIRECTORY)
  get_filename_component(folder "${folder}" NAME)
  configure_file("${copyright}" "${TAVIX_LICENSE_DIR}/${folder}.txt" COPYONLY)
endforeach()
# The runtime library exception is an exception to the GPL version 3, which its text names.
if(EXISTS /usr/share/common-licenses/GPL-3)
  configure_file(/usr/share/common-licenses/GPL-3 "${TAVIX_LICENSE_DIR}/GPL-3.txt" COPYONLY)
else()
  message(${missing_licence} "no /usr/share/common-licenses/GPL-3")
endif()

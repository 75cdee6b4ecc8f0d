# Installing and packaging: the program, its manual page, the bash and zsh
# completions and the README. `make install`, `make uninstall` and
# `make package` drive these rules; `cmake --install` does the same.
include(GNUInstallDirs)

configure_file(${PROJECT_SOURCE_DIR}/doc/velmar.1.in ${PROJECT_BINARY_DIR}/doc/velmar.1 @ONLY)

install(TARGETS velmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/doc/velmar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${VELMAR_COMPLETION_DIR}/velmar
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# zsh searches /usr/local/share/zsh/site-functions, but a system package's
# functions belong in /usr/share/zsh/vendor-completions; the prefix is known
# only when installing (cmake --install --prefix, cpack), so the folder is
# chosen then.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(velmar_zsh_dir vendor-completions)
  else()
    set(velmar_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/zsh/\${velmar_zsh_dir}\"
    TYPE FILE FILES \"${VELMAR_COMPLETION_DIR}/_velmar\")
")

# libcurl is opened with dlopen at the first request, so no library the
# program links names it and the package tools cannot find it; it is needed
# for every request, so the package that holds it is a dependency of its own.
set(curl_package libcurl4)
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY AND CURL_LIBDIR AND EXISTS "${CURL_LIBDIR}/libcurl.so.4")
  file(REAL_PATH "${CURL_LIBDIR}/libcurl.so.4" curl_file)
  execute_process(COMMAND ${DPKG_QUERY} -S "${curl_file}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE owner ERROR_QUIET)
  if(rc EQUAL 0 AND owner MATCHES "^([^:, ]+)")
    set(curl_package "${CMAKE_MATCH_1}")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VENDOR QUINTO)
set(CPACK_PACKAGE_CONTACT "VELMAR developers <velmar@velmar.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen terminal coding agent")
# The package's long description, under the summary line.
set(CPACK_PACKAGE_DESCRIPTION [[
VELMAR streams a language model's replies from an OpenAI-style
chat-completions service, runs the shell commands and file reads and
writes the model asks for in the folder it was started in, and sends the
real output back until the task is done. Destructive commands wait for
confirmation, writes stay inside the working folder, and every run is
recorded in an audit log.]])
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velmar.dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries the program links (RE2, utf8proc, fmt, libseccomp, the C++ runtime) are
# found by dpkg-shlibdeps with their versions; libcurl is added by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${curl_package}")
include(CPack)

# Removes what installing this build puts in place: the build is installed
# once more into a scratch folder with the same prefix, and every file found
# there is removed from the same place under $ENV{DESTDIR} (the root when
# unset). Working from the install rules rather than from a manifest means a
# packaging run, which installs into a folder of its own, cannot make it
# remove the wrong files. Folders named velmar left empty go too (the
# README's); other folders stay, since they may have been there before.
# Run with -DBUILD=<build folder> -DPREFIX=<the prefix installed to>.
file(REAL_PATH "${BUILD}" BUILD)
set(scratch "${BUILD}/uninstall-scratch")
file(REMOVE_RECURSE "${scratch}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${scratch}"
    ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list what ${BUILD} installs")
endif()
file(GLOB_RECURSE ours RELATIVE "${scratch}" LIST_DIRECTORIES false "${scratch}/*")
file(REMOVE_RECURSE "${scratch}")

set(folders "")
foreach(file IN LISTS ours)
  set(path "$ENV{DESTDIR}/${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "velmar")
    list(APPEND folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()

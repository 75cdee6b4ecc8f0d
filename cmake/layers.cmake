# The layers depend one way: a file of a layer may include only its own
# layer's headers and those of the layers its library links, directly or
# through another layer. Each library waits for a check of its folder, so a
# wrong include stops the build before that layer is compiled.
function(velmar_reachable_layers lib out)
  set(seen "")
  set(todo ${lib})
  # Each library enters the list once, so this ends.
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(usage ${t} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS direct usage)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(dep MATCHES "^velmar_" AND TARGET ${dep} AND NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  list(TRANSFORM seen REPLACE "^velmar_" "")
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(velmar_check_layers)
  foreach(layer IN LISTS ARGN)
    velmar_reachable_layers(velmar_${layer} below)
    list(APPEND below ${layer})
    list(JOIN below "," allowed)
    set(dir ${PROJECT_SOURCE_DIR}/src/${layer})
    file(GLOB files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
    set(stamp ${PROJECT_BINARY_DIR}/layers/${layer}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DDIR=${dir} -DALLOWED=${allowed} -DSTAMP=${stamp}
        -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
      DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
      VERBATIM)
    add_custom_target(velmar_${layer}_layer DEPENDS ${stamp})
    add_dependencies(velmar_${layer} velmar_${layer}_layer)
  endforeach()
endfunction()

# The layered libraries. src/layers.txt orders the folders of src/lib into
# layers, lowest first; every layer becomes the static library vexa_<layer>,
# linked to the layer just below it, so whatever links a layer gets it and
# everything under it and nothing above. Each layer's objects are also all
# linked, against the layers below only, into a check program
# (layers/layer_check_<layer> in the build tree; the top layer's is the
# daemon): an object that calls into a higher layer fails the default build
# even when no program uses it.

set(VEXA_LAYERS_FILE ${CMAKE_SOURCE_DIR}/src/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEXA_LAYERS_FILE})

# Sets VEXA_LAYERS (the layer names, lowest first) and the two parallel lists
# VEXA_LAYER_PREFIXES (paths below src/) and VEXA_LAYER_OF_PREFIX (their layer).
function(vexa_read_layers)
  file(STRINGS ${VEXA_LAYERS_FILE} lines)
  set(layers "")
  set(prefixes "")
  set(owners "")
  set(last "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(REGEX MATCHALL "[^ \t]+" words "${line}")
    if(NOT words)
      continue()
    endif()
    list(POP_FRONT words layer)
    if(NOT layer STREQUAL last)
      if(layer IN_LIST layers)
        message(FATAL_ERROR "src/layers.txt: the lines of layer '${layer}' must follow each other")
      endif()
      list(APPEND layers ${layer})
      set(last ${layer})
    endif()
    foreach(prefix IN LISTS words)
      list(APPEND prefixes ${prefix})
      list(APPEND owners ${layer})
    endforeach()
  endforeach()
  set(VEXA_LAYERS ${layers} PARENT_SCOPE)
  set(VEXA_LAYER_PREFIXES ${prefixes} PARENT_SCOPE)
  set(VEXA_LAYER_OF_PREFIX ${owners} PARENT_SCOPE)
endfunction()

# The layer of a path below src/ (a file, or a module without its extension):
# the one of the longest prefix that is the path, a folder of it, or the
# module's name; empty when none is.
function(vexa_layer_of rel out)
  set(best "")
  set(best_len -1)
  foreach(prefix layer IN ZIP_LISTS VEXA_LAYER_PREFIXES VEXA_LAYER_OF_PREFIX)
    string(FIND "${rel}/" "${prefix}/" as_folder)
    string(FIND "${rel}" "${prefix}." as_module)
    string(LENGTH "${prefix}" len)
    if((as_folder EQUAL 0 OR as_module EQUAL 0) AND len GREATER best_len)
      set(best ${layer})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The highest layer that holds part of a library folder (e.g. libpal, liblog).
function(vexa_top_layer_of_folder folder out)
  set(top "")
  foreach(layer IN LISTS VEXA_LAYERS)
    foreach(prefix owner IN ZIP_LISTS VEXA_LAYER_PREFIXES VEXA_LAYER_OF_PREFIX)
      if(owner STREQUAL layer AND TARGET vexa_${layer} AND "${prefix}/" MATCHES "^lib/${folder}/")
        set(top ${layer})
      endif()
    endforeach()
  endforeach()
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

# Links every object of the layer into target (not only those it uses);
# on a failed link the launcher names the layer under the linker's message.
function(vexa_link_whole_layer target layer)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vexa_${layer}>")
  set_target_properties(${target} PROPERTIES
    RULE_LAUNCH_LINK "sh ${CMAKE_SOURCE_DIR}/cmake/layer_check_link.sh ${layer}")
endfunction()

# A program of every object of the layer, linked against the layers below.
function(vexa_layer_check layer)
  set(main ${CMAKE_BINARY_DIR}/generated/layer_check_main.cc)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "// Links every object of one layer; it is built, never run.\nint main() { return 0; }\n")
  endif()
  add_executable(layer_check_${layer} ${main})
  set_target_properties(layer_check_${layer} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
  vexa_link_whole_layer(layer_check_${layer} ${layer})
endfunction()

vexa_read_layers()
file(GLOB_RECURSE VEXA_LIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/lib/*.cc)
foreach(src IN LISTS VEXA_LIB_SOURCES)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${src})
  vexa_layer_of(${rel} layer)
  if(layer STREQUAL "")
    message(FATAL_ERROR "src/${rel} lies in no layer: add its folder to src/layers.txt")
  endif()
  list(APPEND VEXA_SOURCES_${layer} ${src})
endforeach()

set(below "")
foreach(layer IN LISTS VEXA_LAYERS)
  if(NOT VEXA_SOURCES_${layer})
    continue()  # the program's own layer, built as the executable
  endif()
  if(below)
    vexa_layer_check(${below})
  endif()
  add_library(vexa_${layer} STATIC ${VEXA_SOURCES_${layer}})
  target_include_directories(vexa_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src/lib)
  if(below)
    target_link_libraries(vexa_${layer} PUBLIC vexa_${below})
  endif()
  set(below ${layer})
endforeach()
# The top layer calls hooks that only the daemon supplies: the daemon itself,
# linked with every object of it (vexa_link_whole_layer), is its check.
set(VEXA_TOP_LAYER ${below})

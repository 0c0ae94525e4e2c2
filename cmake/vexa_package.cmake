# The frame as a library for programs built outside this tree: make install
# also puts the static library of every layer into PREFIX/lib, the public
# headers into PREFIX/include/vexa (folders as below src/lib), a CMake package
# (PREFIX/lib/cmake/vexa: find_package(vexa), targets vexa::<layer> and
# vexa::frame) and PREFIX/lib/pkgconfig/vexa.pc.
#
# Included at the end of the top CMakeLists.txt, after the outside libraries
# were linked to their layers: the package's lookups and the pkg-config file's
# Requires and Libs are written from the layers' link interfaces, so a library
# linked to a layer reaches both without an edit here.

set(VEXA_PACKAGE_VERSION 1.0.0)
set(VEXA_INCLUDE_SUBDIR include/vexa)
set(VEXA_PACKAGE_SUBDIR lib/cmake/vexa)

# ---- public headers ----------------------------------------------------------
# Those an application's hooks use, those examples/hello includes, and every
# header they include in turn; the rest stays private to the build.
set(VEXA_PUBLIC_HEADER_SEEDS
  libapp/app_lib.h           # the app_priv_* hooks an application supplies
  libapp/app_main.h          # the frame's entry, called by the application's main
  libpal/tframe/app_frame.h  # g_app and the start-up settings of the profile
  libconf/conf.h             # the configuration hook reads its keys through it
  liblog/log2.h
  libnet/sock_env.h          # the stop hook ends the event engine
  libpal/metric/metric.h)    # an application's own figures on /metrics

# The quoted includes of file, as written.
function(vexa_quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The seeds (paths below src/lib) and every header below src/lib they reach.
function(vexa_public_headers out)
  set(found "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST found)
      continue()
    endif()
    set(path ${CMAKE_SOURCE_DIR}/src/lib/${header})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "public header ${header} is not below src/lib")
    endif()
    list(APPEND found ${header})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    vexa_quoted_includes(${path} names)
    list(APPEND todo ${names})
  endwhile()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(seeds ${VEXA_PUBLIC_HEADER_SEEDS})
file(GLOB hello_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/hello/*.cc ${CMAKE_SOURCE_DIR}/examples/hello/*.h)
foreach(file IN LISTS hello_files)
  vexa_quoted_includes(${file} names)
  foreach(name IN LISTS names)
    if(EXISTS ${CMAKE_SOURCE_DIR}/src/lib/${name})  # not hello's own headers
      list(APPEND seeds ${name})
    endif()
  endforeach()
endforeach()
vexa_public_headers(VEXA_PUBLIC_HEADERS ${seeds})
foreach(header IN LISTS VEXA_PUBLIC_HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES src/lib/${header} DESTINATION ${VEXA_INCLUDE_SUBDIR}/${dir})
endforeach()

# ---- libraries and targets -----------------------------------------------------
# The base layer carries what every layer above inherits: the installed
# include root and C++20. The debug information of what is installed names no
# build directory (source files keep their absolute names, so a debugger
# still finds them).
target_include_directories(vexa_base PUBLIC $<INSTALL_INTERFACE:${VEXA_INCLUDE_SUBDIR}>)
target_compile_features(vexa_base PUBLIC cxx_std_20)
target_compile_options(vexa PRIVATE -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
set(VEXA_LAYER_TARGETS "")
foreach(layer IN LISTS VEXA_LAYERS)
  if(TARGET vexa_${layer})
    list(APPEND VEXA_LAYER_TARGETS vexa_${layer})
    set_target_properties(vexa_${layer} PROPERTIES EXPORT_NAME ${layer})
    target_compile_options(vexa_${layer} PRIVATE -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
  endif()
endforeach()
# The whole frame under one name: the top layer and so every layer below.
add_library(vexa_frame INTERFACE)
target_link_libraries(vexa_frame INTERFACE vexa_${VEXA_TOP_LAYER})
set_target_properties(vexa_frame PROPERTIES EXPORT_NAME frame)

install(TARGETS ${VEXA_LAYER_TARGETS} vexa_frame EXPORT vexaTargets ARCHIVE DESTINATION lib)
install(EXPORT vexaTargets NAMESPACE vexa:: DESTINATION ${VEXA_PACKAGE_SUBDIR})

# ---- outside libraries -----------------------------------------------------------
# The library name of one link item (/usr/lib/x/libre2.so, -ledit, edit), or
# empty for anything else (a flag, a generator expression).
function(vexa_library_name item out)
  set(name "")
  if(item MATCHES "/lib([^/]+)\\.(so|a)[.0-9]*$")
    set(name ${CMAKE_MATCH_1})
  elseif(item MATCHES "^-l(.+)$")
    set(name ${CMAKE_MATCH_1})
  elseif(item MATCHES "^[A-Za-z0-9_+]+$")
    set(name ${item})
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Library names of an imported target's link items, for the lookup when
# pkg-config is missing.
function(vexa_library_names target out)
  get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
  set(names "")
  foreach(item IN LISTS items)
    vexa_library_name("${item}" name)
    if(name)
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# From the layers' link interfaces: VEXA_PACKAGE_LOOKUPS (lines for
# vexaConfig.cmake), VEXA_PC_REQUIRES and VEXA_PC_LIBS (for vexa.pc).
function(vexa_outside_libraries)
  set(lookups "")
  set(requires "")
  set(libs "")
  foreach(target IN LISTS VEXA_LAYER_TARGETS)
    get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
    if(NOT items)
      continue()
    endif()
    set(rewritten "")
    foreach(raw IN LISTS items)
      list(APPEND rewritten "${raw}")
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" item "${raw}")
      if(item MATCHES "^vexa_")
        continue()
      elseif(item STREQUAL "Threads::Threads")
        list(APPEND lookups "find_dependency(Threads)")
        list(APPEND libs "-pthread")
      elseif(item MATCHES "^PkgConfig::(.+)$")
        set(prefix ${CMAKE_MATCH_1})
        set(module ${${prefix}_MODULE_NAME})
        if(NOT module)
          string(TOLOWER ${prefix} module)
        endif()
        vexa_library_names(${item} names)
        list(APPEND lookups "vexa_find_outside(${prefix} ${module} ${names})")
        list(APPEND requires ${module})
      elseif(item MATCHES "^([^:]+)::")
        list(APPEND lookups "find_dependency(${CMAKE_MATCH_1})")
        message(WARNING "vexa.pc: ${item} of ${target} has no pkg-config name; add it to Libs by hand")
      else()
        vexa_library_name("${item}" name)
        if(name)
          list(APPEND libs "-l${name}")
        else()
          list(APPEND libs "${item}")
        endif()
        # A find_library path of this machine: the package looks the library
        # up again where it is used. A plain name (dl) goes to the linker as it is.
        if(name AND IS_ABSOLUTE "${item}")
          list(APPEND lookups "vexa_find_library(${name})")
          string(REPLACE "${item}" "$<BUILD_INTERFACE:${item}>;$<INSTALL_INTERFACE:vexa::lib_${name}>" raw "${raw}")
          list(POP_BACK rewritten)
          list(APPEND rewritten "${raw}")
        endif()
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${rewritten}")
  endforeach()
  list(REMOVE_DUPLICATES lookups)
  list(REMOVE_DUPLICATES requires)
  list(REMOVE_DUPLICATES libs)
  list(JOIN lookups "\n" lookups)
  list(JOIN requires " " requires)
  list(JOIN libs " " libs)
  set(VEXA_PACKAGE_LOOKUPS "${lookups}" PARENT_SCOPE)
  set(VEXA_PC_REQUIRES "${requires}" PARENT_SCOPE)
  set(VEXA_PC_LIBS "${libs}" PARENT_SCOPE)
endfunction()
vexa_outside_libraries()

# ---- the package files --------------------------------------------------------------
include(CMakePackageConfigHelpers)
set(VEXA_PACKAGE_OUT ${CMAKE_BINARY_DIR}/package)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vexaConfig.cmake.in ${VEXA_PACKAGE_OUT}/vexaConfig.cmake @ONLY)
write_basic_package_version_file(${VEXA_PACKAGE_OUT}/vexaConfigVersion.cmake
  VERSION ${VEXA_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${VEXA_PACKAGE_OUT}/vexaConfig.cmake ${VEXA_PACKAGE_OUT}/vexaConfigVersion.cmake
  DESTINATION ${VEXA_PACKAGE_SUBDIR})

# Highest layer first, so that a plain linker resolves each archive from
# those after it.
set(VEXA_PC_LAYER_LIBS "")
foreach(target IN LISTS VEXA_LAYER_TARGETS)
  list(PREPEND VEXA_PC_LAYER_LIBS "-l${target}")
endforeach()
list(JOIN VEXA_PC_LAYER_LIBS " " VEXA_PC_LAYER_LIBS)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vexa.pc.in ${VEXA_PACKAGE_OUT}/vexa.pc @ONLY)
install(FILES ${VEXA_PACKAGE_OUT}/vexa.pc DESTINATION lib/pkgconfig)

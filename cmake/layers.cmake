# The layers of the library, lowest first, and what each may see.
#
# Read by CMakeLists.txt (one OBJECT library per layer, each with an include
# view of its own) and by cmake/check_layers.cmake (the include-graph test),
# so the table below is the one statement of the layer order.
#
# A layer calls a lower one only through the public headers (include/) and
# through the core interface below; a lower layer reaches a higher one only
# through a hook listed in docs/foundation.md ("Layers").

set(TARNWICK_LAYERS core cgi personal accounts mpam web modules store)

# Folders of each layer. A folder nested in another one's folder
# (mpam/modules, accounts/lifecycle) belongs to its own layer only. Folders
# that do not exist yet are skipped.
set(TARNWICK_LAYER_core_FOLDERS foundation)
set(TARNWICK_LAYER_cgi_FOLDERS cgi)
set(TARNWICK_LAYER_personal_FOLDERS personal pages)
set(TARNWICK_LAYER_accounts_FOLDERS accounts domains)
set(TARNWICK_LAYER_mpam_FOLDERS mpam)
set(TARNWICK_LAYER_web_FOLDERS web)
set(TARNWICK_LAYER_modules_FOLDERS mpam/modules)
set(TARNWICK_LAYER_store_FOLDERS mailstore folders accounts/lifecycle)

# The core's internal interface: the house primitives every layer uses, the
# storage layout and the declarations of the upward hooks. Every other
# internal header is seen only by its own layer. A listed header that does
# not exist is skipped.
set(TARNWICK_CORE_INTERFACE
    foundation/host/atomic_file.h
    foundation/host/clock.h
    foundation/host/file_read.h
    foundation/host/io.h
    foundation/host/key_lines.h
    foundation/host/le_bytes.h
    foundation/host/library_check.h
    foundation/host/locked_file.h
    foundation/host/locked_rewrite.h
    foundation/host/merge_sort.h
    foundation/host/secret_text.h
    foundation/host/sha2.h
    foundation/host/text.h
    foundation/host/text_lines.h
    foundation/host/unique_fd.h
    foundation/hooks.h
    foundation/layout.h
    foundation/storage_layout.h)

# Internal headers of another layer that a source includes, as
# "<including file>=<included header>". Each is a registered upward hook,
# not a way around the rule: the built-in module registry (layer 7) defines
# the function the MPAM core (layer 5) declares in mpam/builtin_registry.h
# and calls to find the built-in modules.
set(TARNWICK_LAYER_EXCEPTIONS
    mpam/modules/builtin_registry.cpp=mpam/builtin_registry.h)

# Public headers: tarnwick_<folder>.h belongs to the layer of <folder>,
# tarnwick_api.h to the core. tarnwick_foundation.h includes
# tarnwick_cgi.h so that programs written before the CGI layer had a header
# of its own compile unchanged; that is the one upward include allowed.
set(TARNWICK_PUBLIC_UPWARD tarnwick_foundation.h=tarnwick_cgi.h)

# tarnwick_layer_of_path(<out> <path relative to the source root>)
# The layer whose folders hold path (the longest folder that matches), or
# "" when no layer folder holds it.
function(tarnwick_layer_of_path out path)
  set(best "")
  set(best_len 0)
  foreach(layer IN LISTS TARNWICK_LAYERS)
    foreach(folder IN LISTS TARNWICK_LAYER_${layer}_FOLDERS)
      string(LENGTH "${folder}/" len)
      string(SUBSTRING "${path}" 0 ${len} head)
      if(head STREQUAL "${folder}/" AND len GREATER best_len)
        set(best ${layer})
        set(best_len ${len})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# tarnwick_layer_files(<out> <root> <layer> <glob pattern...>)
# Files of the layer under root (paths relative to root) that match one of
# the patterns (e.g. *.cpp), without those of folders nested in its own that
# belong to another layer.
function(tarnwick_layer_files out root layer)
  set(result "")
  foreach(folder IN LISTS TARNWICK_LAYER_${layer}_FOLDERS)
    if(NOT IS_DIRECTORY ${root}/${folder})
      continue()
    endif()
    set(globs "")
    foreach(pattern IN LISTS ARGN)
      list(APPEND globs ${root}/${folder}/${pattern})
    endforeach()
    # A build re-globs when files come or go; the check script globs once.
    if(CMAKE_SCRIPT_MODE_FILE)
      file(GLOB_RECURSE found RELATIVE ${root} ${globs})
    else()
      file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${root} ${globs})
    endif()
    foreach(f IN LISTS found)
      tarnwick_layer_of_path(owner ${f})
      if(owner STREQUAL layer)
        list(APPEND result ${f})
      endif()
    endforeach()
  endforeach()
  list(SORT result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# tarnwick_layer_index(<out> <layer>): 1 for the lowest layer.
function(tarnwick_layer_index out layer)
  list(FIND TARNWICK_LAYERS ${layer} i)
  math(EXPR i "${i} + 1")
  set(${out} ${i} PARENT_SCOPE)
endfunction()

# Every include points down the layers:
#   app -> ui -> field -> page -> service -> settings -> core
# A layer's target runs this check over its own files before it compiles
# them, so that an include naming a higher layer's folder stops the build with
# the file and the line, rather than waiting for a link to catch it (a static
# library's reach upward links fine as long as the program holds both).
#
# In script mode (cmake -P): LAYER, the layer's name, or ALLOWED, the only
# headers of the program a page module may include; FILES, the sources;
# STAMP, the file touched when every include points down.

set(VANTOREL_LAYERS core settings service page field ui app)

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
    # Lists come joined with '|': a command line keeps no CMake list whole.
    string(REPLACE "|" ";" FILES "${FILES}")
    if(DEFINED ALLOWED)
        string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
    endif()
    if(DEFINED LAYER)
        list(FIND VANTOREL_LAYERS "${LAYER}" own)
        if(own LESS 0)
            message(FATAL_ERROR "unknown layer ${LAYER}")
        endif()
    endif()
    set(faults "")
    foreach(file IN LISTS FILES)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
            if(NOT header MATCHES "^([a-z0-9_]+)/")
                continue() # beside the file, or no layer's
            endif()
            list(FIND VANTOREL_LAYERS "${CMAKE_MATCH_1}" rank)
            if(rank LESS 0)
                continue()
            endif()
            if(DEFINED LAYER AND rank GREATER own)
                string(APPEND faults "\n  ${file}: \"${header}\" is the ${CMAKE_MATCH_1} layer's, above ${LAYER}")
            elseif(DEFINED ALLOWED AND NOT header IN_LIST ALLOWED)
                string(APPEND faults "\n  ${file}: \"${header}\" is not the page's interface")
            endif()
        endforeach()
    endforeach()
    if(faults)
        message(FATAL_ERROR "Includes against the layers (app > ui > field > page > service > settings > core):${faults}")
    endif()
    file(TOUCH "${STAMP}")
    return()
endif()

set(_vantorel_layer_script "${CMAKE_CURRENT_LIST_FILE}")

# The check of one target's own files, which it waits for.
function(_vantorel_include_check target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.(cpp|h|mm|c)$")
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE path)
            list(APPEND files "${path}")
        endif()
    endforeach()
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked")
    list(JOIN files "|" joined)
    add_custom_command(OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" ${ARGN} "-DFILES=${joined}" "-DSTAMP=${stamp}" -P "${_vantorel_layer_script}"
        DEPENDS ${files} "${_vantorel_layer_script}"
        COMMENT "Checking that ${target}'s includes point down"
        VERBATIM)
    add_custom_target(${target}_includes DEPENDS "${stamp}")
    add_dependencies(${target} ${target}_includes)
endfunction()

# A layer's library: its files include only its own layer's and those below.
function(vantorel_layer target layer)
    _vantorel_include_check(${target} "-DLAYER=${layer}")
endfunction()

# A page module: of the program's headers, the page's interface alone.
function(vantorel_page_module_includes target)
    list(JOIN ARGN "|" allowed)
    _vantorel_include_check(${target} "-DALLOWED=${allowed}")
endfunction()
